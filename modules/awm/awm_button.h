// The button-driven module types: group adjustment (0x13), toggle switch (0x15) and timer (0x16), with their shared button input.
#pragma once

#include <cstdint>

#include "awm_config.h"
#include "awm_net.h"
#include "awm_tab.h"

// ---- record layouts (offsets from the record's start) ----------------------------------------
constexpr uint16_t GRPADJ_LEN = 116, TOGGLE_LEN = 160, TIMER_LEN = 164;
constexpr uint32_t GRPADJ_CHANNELS = 16;
constexpr uint32_t GRPADJ_OFF_TRIGGER = 40, GRPADJ_OFF_CHANNELS = 76, GRPADJ_OFF_EDGE = 108;
constexpr uint16_t GRPADJ_UNUSED = 0xFFFF;
constexpr uint32_t TOGGLE_OFF_UP = 40, TOGGLE_OFF_DOWN = 76, TOGGLE_OFF_COUNT = 112, TOGGLE_OFF_POSITIONS = 148,
                   TOGGLE_OFF_WRAP = 149, TOGGLE_OFF_EDGE_UP = 150, TOGGLE_OFF_EDGE_DOWN = 151,
                   TOGGLE_OFF_INSTANCE = 152;
constexpr uint32_t TIMER_OFF_START = 40, TIMER_OFF_STOP = 76, TIMER_OFF_RESET = 112, TIMER_OFF_PRESET = 148,
                   TIMER_OFF_MODE = 152, TIMER_OFF_EDGE_START = 153, TIMER_OFF_EDGE_STOP = 154,
                   TIMER_OFF_EDGE_RESET = 155;
static_assert(GRPADJ_OFF_CHANNELS + 2 * GRPADJ_CHANNELS == GRPADJ_OFF_EDGE &&
              GRPADJ_OFF_EDGE + 2 + 4 + VC_CFG_FOOTER_SIZE == GRPADJ_LEN);
static_assert(TOGGLE_OFF_COUNT + VC_SOURCE_SIZE == TOGGLE_OFF_POSITIONS &&
              TOGGLE_OFF_INSTANCE + 2 + 4 + VC_CFG_FOOTER_SIZE == TOGGLE_LEN);
static_assert(TIMER_OFF_RESET + VC_SOURCE_SIZE == TIMER_OFF_PRESET &&
              TIMER_OFF_EDGE_RESET + 1 + 6 + VC_CFG_FOOTER_SIZE == TIMER_LEN);

// ---- behaviour --------------------------------------------------------------------------------
constexpr int64_t GRPADJ_AFTER_MS = 5000;    // a trigger before this much application time is dropped
constexpr int64_t BUTTON_QUIET_MS = 2000;    // toggles and timers act only after this much
constexpr uint32_t TOGGLE_INSTANCES = 4;     // records of the positions' persistent element
constexpr uint32_t TOGGLE_MAX_POSITIONS = 255;
constexpr uint32_t TIMER_INSTANCES = 10;     // records of the timers' persistent element
constexpr uint32_t TIMER_NV_SIZE = 20;
constexpr uint16_t TIMER_STOPWATCH_MAX = 60000;  // hundredths: 600.00 s
constexpr uint8_t TIMER_END_PASSES = 5;
constexpr uint8_t TIMER_MODE_STOPWATCH = 1;
constexpr uint32_t TOGGLE_OUT_POSITION = 0, TOGGLE_OUT_UP = 1, TOGGLE_OUT_DOWN = 2;
constexpr uint32_t TIMER_OUT_VALUE = 0, TIMER_OUT_END = 1;

// The timer's persistent record (element 262, little-endian).
struct timer_nv_t {
  uint32_t changed_s, changed_ns;  // wall clock of the last change
  uint32_t end_s, end_ns;          // wall clock at which the timer reaches its end
  uint16_t value;                  // hundredths
  uint8_t running;
  uint8_t mode;
};
static_assert(sizeof(timer_nv_t) == TIMER_NV_SIZE);

extern const awm_entry_t entry_0x13_grpadj2;
extern const awm_entry_t entry_0x15_toggle;
extern const awm_entry_t entry_0x16_time;

// ---- the button input the three types share ----------------------------------------------------
struct button_t {
  vc_source_t src;
  vc_input_t slot;
  vc_linear_t lin;
  uint8_t previous;  // pressed state of the last valid pass
  uint8_t armed;     // a valid value was seen: edges count from the next one
  uint8_t pressed;   // output: the state of the last valid pass
};
// button_open: the source at record offset off requested on raster 3 (nothing for address 0).
void button_open(button_t* b, const vc_cfg_t* rec, uint32_t off);
void button_close(button_t* b);
// button_is_pressed → 1 when the received value, through the linear part of the source
// conversion and rounded half away from zero, is not 0.
uint8_t button_is_pressed(const button_t* b);
// button_edge → true when the armed input went up (rise) or down (fall) this pass; a valid pass
// arms the input and keeps its state, an invalid one changes nothing.
bool button_edge(button_t* b, bool rise, bool fall);
// button_value → the received value through the linear part of its source conversion.
double button_value(const button_t* b);
// button_app_ms → the application's run time in ms.
int64_t button_app_ms();

// ---- test and benchmark interface -------------------------------------------------
// The receive slots of an instance: the trigger; k 0..2 up, down, count; k 0..2 start, stop,
// reset. nullptr for none.
vc_input_t* awm_0x13_test_slot(void* instance);
vc_input_t* awm_0x15_test_slot(void* instance, uint32_t k);
vc_input_t* awm_0x16_test_slot(void* instance, uint32_t k);
