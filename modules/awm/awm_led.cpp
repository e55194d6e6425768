// LED channels (0x0B): shift lights stage by stage per gear table, condition patterns laid over them by priority.
#include "awm_led.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "awm_error_toggle.h"
#include "awm_man.h"
#include "syslog.h"

namespace {
// Works out a colour code per LED on every pass by laying patterns over each other, and keeps the
// results in the instance, where measurements point directly. led_ini reads the record, requests
// the inputs and fixes the shift mode. On each pass led_cyclic lets get_shiftlights pick a stage
// from speed and gear, then set_leds merges that pattern with those of the active conditions. The
// gear table, the stage and the counts of invalid passes carry over from one pass to the next.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t SLOT_SPEED = LED_CONDS, SLOT_GEAR = LED_CONDS + 1, SLOTS = LED_CONDS + 2;
// Stages run from 0 to 9. The value 10 means none and is also where a fresh search starts.
constexpr uint8_t NO_STAGE = 10;

enum shift_mode_t : uint8_t { SHIFT_NONE, SHIFT_SPEED, SHIFT_SPEED_GEAR };

struct led_inst_t {
  const vc_cfg_t* rec;
  uint32_t passes;
  vc_input_t slot[SLOTS];
  uint32_t tout_cnt[LED_CONDS];  // passes since the condition's input became invalid
  vc_source_t speed_src;
  uint32_t color_table[LED_COLOURS + 1];
  uint8_t shift_mode, gear_table, stage, leds;
  // outputs
  uint8_t cond_out;
  uint16_t lit;
  uint32_t rgb;
  uint8_t code[LED_MAX];
  uint16_t shift_bits;
};

const uint8_t* bytes(const vc_cfg_t* rec) { return reinterpret_cast<const uint8_t*>(rec); }
// A table takes 40 bytes, ten floats. The limits of table g are k = 1 to 10; k = 0 of table 0
// holds the hysteresis instead.
float threshold(const vc_cfg_t* rec, uint32_t g, uint32_t k) {
  return vc_rec_field<float>(rec, LED_OFF_THRESH + 40 * g + 4 * k);  // k = 10 reads the next table's first
}

void request(led_inst_t* l, uint32_t k, const vc_source_t& src) {
  vc_input_t& s = l->slot[k];
  s.received = NaNf;
  // A type out of range is stored as VC_DT_COUNT, because cutting it to a byte could make it look
  // valid: 257 would become 1.
  s.data_type = static_cast<uint8_t>(src.data_type < VC_DT_COUNT ? src.data_type : uint16_t{VC_DT_COUNT});
  awm_man_init_data(s.raw, src.data_type);
  (void)awm_man_setup_gw_meas(&src, &s, R10ms);
}

void* led_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* l = new (std::nothrow) led_inst_t{};
  if (l == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0B_led_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  l->rec = rec;
  l->leds = bytes(rec)[LED_OFF_COUNT];
  if (l->leds > LED_MAX) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0B_led_ini: VC %u names %u LEDs, using %u", chan, l->leds, LED_MAX);
    l->leds = LED_MAX;
  }
  for (uint32_t i = 0; i < l->leds; i++)
    for (uint32_t st = 0; st < NO_STAGE; st++) {
      const uint8_t code = bytes(rec)[LED_OFF_SHIFT_CODES + 10 * i + st];
      if (code <= LED_TRANSPARENT) continue;
      // The code is only reported here; get_shiftlights replaces it on each pass.
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0B_led_ini: VC %u LED %u stage %u has colour code %u: transparent", chan,
                      i, st, code);
      i = l->leds;  // one line per channel
      break;
    }
  for (uint32_t k = 0; k < LED_CONDS; k++) {
    vc_source_t src{};
    src.addr = vc_rec_field<uint32_t>(rec, LED_OFF_ADDR + 4 * k);
    src.data_type = vc_rec_field<uint16_t>(rec, LED_OFF_DTYPE + 2 * k);
    // Address 0 marks an unused condition, for which nothing is requested.
    if (src.addr != 0) request(l, k, src);
  }
  l->slot[SLOT_SPEED].received = l->slot[SLOT_GEAR].received = NaNf;
  l->speed_src = awm_man_read_source(rec, LED_OFF_SPEED);
  // The gear source is read only when there is a speed source; a gear alone leaves the shift
  // lights off.
  if (l->speed_src.addr != 0) {
    request(l, SLOT_SPEED, l->speed_src);
    l->shift_mode = SHIFT_SPEED;
    const vc_source_t gear = awm_man_read_source(rec, LED_OFF_GEAR);
    if (gear.addr != 0) {
      request(l, SLOT_GEAR, gear);
      l->shift_mode = SHIFT_SPEED_GEAR;
    }
  }
  // The shift drops the word's top byte and puts the three colour bytes in bits 31 to 8, where
  // set_leds tests them. Entry 0 stays 0, which is dark.
  for (uint32_t c = 1; c <= LED_COLOURS; c++) l->color_table[c] = vc_rec_field<uint32_t>(rec, LED_OFF_COLOURS + 4 * (c - 1)) << 8;
  *raster = R10ms;
  return l;
}

uint16_t led_len() { return LED_LEN; }

// The gear value as a byte: whole gears, beyond a byte's range wrapped as a byte keeps them.
uint8_t gear_byte(float v) {
  // The range is tested first because converting a float that does not fit the integer type is
  // undefined. Fractions are cut: 3.9 gives 3, 257 gives 1 and -1 gives 255.
  if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0f) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(v));
}

// A condition's value as an unsigned whole number: NaN and negative values count as 0.
uint32_t cond_value(float v) {
  if (!(v > 0.0f)) return 0;
  // A condition counts as active from 0.5 up, while 0.4 rounds to 0. The limit is the largest
  // float below 2^32, so the cast cannot overflow.
  const float r = std::round(v);
  return r >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(r);
}

// → true with shift[] filled when the shift lights give a pattern this pass.
bool get_shiftlights(led_inst_t* l, uint8_t shift[LED_MAX]) {
  l->shift_bits = 0;
  if (l->shift_mode == SHIFT_NONE) return false;
  const vc_cfg_t* rec = l->rec;
  // The last table stays in use while the gear is invalid or matches no entry.
  uint8_t g = l->gear_table;
  const vc_input_t& gear = l->slot[SLOT_GEAR];
  if (l->shift_mode == SHIFT_SPEED_GEAR && gear.valid) {
    const uint8_t value = gear_byte(gear.received);
    for (uint32_t k = 0; k < LED_GEARS; k++) {
      const uint8_t want = bytes(rec)[LED_OFF_GEAR_VALUES + k];
      // A 0 ends the list, so a gear value of 0 never selects a table.
      if (want == 0) break;
      if (want == value) {
        g = static_cast<uint8_t>(k + 1);
        break;
      }
    }
  }
  const vc_input_t& sp = l->slot[SLOT_SPEED];
  const float v = sp.valid ? static_cast<float>(awm_man_source_conv(l->speed_src.conv, sp.received)) : 0.0f;
  // The old stage was found with the old table's limits, so a change of table searches again from
  // NO_STAGE.
  uint8_t s = g == l->gear_table ? l->stage : NO_STAGE;
  while (s > 0 && v > threshold(rec, g, s)) s--;
  // Stage 0 is the fastest, and stage s has limit s + 1 as its lower bound. With limits 1 to 3 at
  // 7000, 6500 and 6000 and a hysteresis of 100, stage 1 holds at 6450, since leaving it downwards
  // takes less than 6400. At 6390 it becomes stage 2, and at 7001 stage 0. Going up uses the bare
  // limit, so 6450 does not bring stage 2 back to 1.
  const float h = threshold(rec, 0, 0);
  while (s < 9 && v < threshold(rec, g, s + 1u) - h) s++;
  // Stage 9 has no stage below it, so falling under its bound ends in NO_STAGE.
  if (v < threshold(rec, g, s + 1u) - h) s = NO_STAGE;
  l->gear_table = g;
  l->stage = s;
  // A lower limit of 0 marks an unused stage, which shows nothing of its own.
  const bool blank = s == NO_STAGE || threshold(rec, g, s + 1u) == 0.0f;
  for (uint32_t i = 0; i < l->leds; i++) {
    uint8_t code = blank ? LED_TRANSPARENT : bytes(rec)[LED_OFF_SHIFT_CODES + 10 * i + s];
    if (code > LED_TRANSPARENT) code = LED_TRANSPARENT;  // no colour beyond the table
    shift[i] = code;
    if (code != 0 && code != LED_TRANSPARENT) l->shift_bits = static_cast<uint16_t>(l->shift_bits | 1u << i);
  }
  return true;
}

void apply(uint8_t* code, uint32_t leds, const uint8_t* pattern, bool high) {
  for (uint32_t i = 0; i < leds; i++) {
    // A pattern byte holds two codes, the low half for the first blink phase and the high half for
    // the second. Code 0 switches the LED off, whereas LED_TRANSPARENT keeps the colour
    // underneath.
    const uint8_t c = high ? pattern[i] >> 4 : pattern[i] & 0x0F;
    if (c != LED_TRANSPARENT) code[i] = c;
  }
}

// Appends " cond:count" to the debug text, logging full lines as they fill.
void note_return(char* text, size_t* len, bool* first_line, uint32_t cond, uint32_t count) {
  char pair[24];
  const int n = snprintf(pair, sizeof pair, " %u:%X", cond, count);
  // Flushing before the text passes LED_DEBUG_TEXT keeps the copy inside the caller's buffer,
  // which has 24 spare bytes for this. The count is in hex: " 7:1F" is condition 7 after 31
  // invalid passes.
  if (*len + static_cast<size_t>(n) > LED_DEBUG_TEXT) {
    if (*first_line) syslogx(AWM_PRIO_DEBUG, "awm_0x0B_led_setLED: cond:hexcnt %s ", text);
    else syslogx(AWM_PRIO_DEBUG, " %s", text);
    *first_line = false;
    *len = 0;
    text[0] = '\0';
  }
  memcpy(text + *len, pair, static_cast<size_t>(n) + 1);
  *len += static_cast<size_t>(n);
}

void set_leds(led_inst_t* l, const uint8_t* shift, bool has_shift) {
  const vc_cfg_t* rec = l->rec;
  uint8_t code[LED_MAX] = {};
  uint8_t candidate = 0;
  const uint32_t p = bytes(rec)[LED_OFF_PRIO];
  char text[LED_DEBUG_TEXT + 24] = "";
  size_t len = 0;
  bool first_line = true, returned = false;
  // Later layers overwrite earlier ones, so lower condition numbers win. The shift pattern goes on
  // after condition p + 1: with p = 4 it covers conditions 32 to 5, and conditions 4 to 1 cover
  // it. candidate ends as the lowest number applied, even if that pattern was transparent.
  for (uint32_t c = LED_CONDS; c >= 1; c--) {
    vc_input_t& s = l->slot[c - 1];
    if (s.valid) {
      if (l->tout_cnt[c - 1] != 0) {
        note_return(text, &len, &first_line, c, l->tout_cnt[c - 1]);
        returned = true;
        l->tout_cnt[c - 1] = 0;
      }
      if (cond_value(s.received) != 0) {
        const uint8_t* pattern = bytes(rec) + LED_OFF_PATTERNS + LED_MAX * (c - 1);
        uint8_t mode = bytes(rec)[LED_OFF_BLINK + c - 1];
        if (mode > 2) {
          SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0B_led_setLED: unknown mode, using solid");
          mode = 0;
        }
        // The first half of a period shows the low codes and the second half the high ones. Solid
        // mode stays on the low codes.
        const bool high = (mode == 1 && l->passes % LED_SLOW_PERIOD >= LED_SLOW_PERIOD / 2) ||
                          (mode == 2 && l->passes % LED_FAST_PERIOD >= LED_FAST_PERIOD / 2);
        apply(code, l->leds, pattern, high);
        candidate = static_cast<uint8_t>(c);
      }
    } else {
      l->tout_cnt[c - 1]++;
    }
    if (c == p + 1 && has_shift) {
      apply(code, l->leds, shift, false);
      candidate = static_cast<uint8_t>(c);
    }
  }
  l->cond_out = candidate;
  if (returned) {
    if (first_line) syslogx(AWM_PRIO_DEBUG, "awm_0x0B_led_setLED: cond:hexcnt %s ", text);
    else syslogx(AWM_PRIO_DEBUG, " %s", text);
  }
  l->lit = 0;
  l->rgb = 0;
  for (uint32_t i = 0; i < LED_MAX; i++) {
    l->code[i] = code[i];
    if (i >= l->leds) continue;
    if (code[i] != 0) l->lit = static_cast<uint16_t>(l->lit | 1u << i);
    const uint32_t word = code[i] <= LED_COLOURS ? l->color_table[code[i]] : 0;
    if (word == 0) continue;
    // Each LED gets three bits, one for each non-zero colour byte. A record colour of 0xFF8000
    // gives 6, which for LED 2, counted from 0, lands in bits 6 to 8.
    const uint32_t bits = ((word >> 24 & 0xFF) ? 4u : 0u) | ((word >> 16 & 0xFF) ? 2u : 0u) | ((word >> 8 & 0xFF) ? 1u : 0u);
    l->rgb |= bits << (3 * i);
  }
}

void led_cyclic(void* instance, uint32_t) {
  auto* l = static_cast<led_inst_t*>(instance);
  uint8_t shift[LED_MAX] = {};
  const bool has_shift = get_shiftlights(l, shift);
  set_leds(l, shift, has_shift);
  l->passes++;
}

void* led_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* l = static_cast<led_inst_t*>(e->instance);
  const uint32_t out = addr & 0xFF;
  void* p = nullptr;
  if (l != nullptr) {
    if (out == LED_OUT_COND) p = &l->cond_out;
    else if (out == LED_OUT_LIT) p = &l->lit;
    else if (out == LED_OUT_RGB) p = &l->rgb;
    else if (out >= LED_OUT_CODE0 && out < LED_OUT_CODE0 + LED_MAX) p = &l->code[out - LED_OUT_CODE0];
    else if (out == LED_OUT_SHIFT) p = &l->shift_bits;
  }
  // Only numbers that no output has get error_toggle. A valid number on a channel without an
  // instance leaves *value null, and the manager refuses it.
  if (p == nullptr && (out < LED_OUT_COND || (out >= LED_OUT_CODE0 + LED_MAX && out != LED_OUT_SHIFT))) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0B_led_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  if (p != nullptr) *value = p;
  return nullptr;
}

void led_meas(void*, uint32_t) {}
uint16_t led_latency(void*) { return 0; }
int led_shutdown_measure(void*) { return 0; }

int led_shutdown(void* instance, vc_data_entry_t*) {
  auto* l = static_cast<led_inst_t*>(instance);
  if (l == nullptr) return 0;
  // The slots are part of the instance, so their requests must end before the delete.
  for (vc_input_t& s : l->slot) awm_man_stop_gw_meas(&s);
  delete l;
  return 1;
}
}  // namespace

void awm_0x0B_led_adjust_brightness(void*, uint32_t) {}
void awm_0x0B_led_overwrite(void*, uint32_t) {}

vc_input_t* awm_0x0B_test_slot(void* instance, uint32_t k) {
  return instance != nullptr && k < SLOTS ? &static_cast<led_inst_t*>(instance)->slot[k] : nullptr;
}

const awm_entry_t entry_0x0B_led = {led_ini,  led_len,     led_cyclic,           led_setupmeas, led_meas,
                                    led_latency, led_shutdown_measure, nullptr, nullptr,       led_shutdown,
                                    nullptr};
