// Builds virtual-channel records and places them, with their board channels, into a data-set image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record as the data set holds it; every field defaults to a well-formed record.
struct vc_record_spec_t {
  uint16_t type = 0;
  uint16_t length = 78;          // whole record; the body is zero-filled
  uint16_t tag = 0x4453;
  uint16_t footer = 0x4542;
  uint16_t out_type = 6;         // float32
  float conv[6] = {0, 1, 0, 0, 0, 1};
  uint32_t source_addr = 0;      // 0: the board input
  uint16_t board_channel = 0;    // CfgMat_Board_Channel of the record's channel
  std::vector<uint8_t> body;     // from offset 76, at most length - 78 bytes
  std::vector<uint8_t> bytes;    // when not empty: the whole record as it stands (from vc_math_record ...)
};

// One instruction of a reverse-Polish program.
struct vc_instr_t {
  uint8_t op;
  uint32_t operand = 0;
};
// vc_program → a record's 100-byte program: the instructions (at most 20), then 0xFF.
std::vector<uint8_t> vc_program(const std::vector<vc_instr_t>& instructions);

// A network input: source address (PID in bits 31..24), source conversion, data type.
struct vc_source_def_t {
  uint32_t addr = 0;
  float conv[6] = {0, 1, 0, 0, 0, 1};
  uint16_t data_type = 6;
};
// A calculation channel (math 0x10 or condfunc 0x11).
struct vc_calc_def_t {
  uint16_t out_type = 6;
  float out_conv[6] = {0, 1, 0, 0, 0, 1};
  vc_source_def_t in[4];
  float lower = -1e30f, upper = 1e30f;
  std::vector<uint8_t> prog = vc_program({});       // math, or the condition of condfunc
  std::vector<uint8_t> then_prog = vc_program({});  // condfunc only
  std::vector<uint8_t> else_prog = vc_program({});
  float default_result = 0;                         // condfunc only
  uint16_t raster = 3;                              // 0xFFFF: math per measurement, condfunc raster 0
};
// vc_math_record / vc_condfunc_record → the 300- / 504-byte record of the channel.
vc_record_spec_t vc_math_record(const vc_calc_def_t& c);
vc_record_spec_t vc_condfunc_record(const vc_calc_def_t& c);

// vc_record_bytes → the record's bytes (length bytes, at least the tag).
std::vector<uint8_t> vc_record_bytes(const vc_record_spec_t& spec);
// vc_place_records → true when the records fit the virtual-channel array of page (a data page
// image, reference-page layout): they are written back to back, the rest of the array zeroed,
// and each record's board channel set by position. The CRC is not touched.
bool vc_place_records(uint8_t* page, const std::vector<vc_record_spec_t>& records);

// A condeval channel (0x0C): input A, input B (mode 0), eight parameter words and their count,
// operator and mode. Its output byte is output 1.
struct vc_condeval_def_t {
  vc_source_def_t a, b;
  uint32_t words[8] = {};
  uint8_t count = 8;
  uint8_t op = 4;    // >
  uint8_t mode = 1;  // against the threshold in word 1
};
// A condcomb channel (0x0D): source address and data type of condition 4g + c, inversion mask,
// on- and off-time in ms and output mode.
struct vc_condcomb_def_t {
  uint32_t addr[16] = {};
  uint16_t data_type[16] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  uint16_t invert = 0;
  uint16_t on_ms = 0, off_ms = 0;
  uint8_t out_mode = 0;
};
// A gearlookup channel (0x0E): keys, their result bytes, the default result and the key count.
struct vc_gearlookup_def_t {
  vc_source_def_t src;
  float keys[16] = {};
  uint8_t results[16] = {};
  uint8_t default_result = 0;
  uint8_t count = 0;
};
// A hysteresis channel (0x0F): thresholds, the levels of states 1 and 0, times in ms and the
// initial state, with the output type and conversion of the record head.
struct vc_hysteresis_def_t {
  vc_source_def_t src;
  uint16_t out_type = 6;
  float out_conv[6] = {0, 1, 0, 0, 0, 1};
  float on_threshold = 0, level1 = 1, off_threshold = 0, level0 = 0;
  uint16_t blocking_ms = 0, on_delay_ms = 0, off_delay_ms = 0;
  uint8_t initial = 0;
};
// → the 152-, 532-, 164- and 104-byte records of the channels.
vc_record_spec_t vc_condeval_record(const vc_condeval_def_t& c);
vc_record_spec_t vc_condcomb_record(const vc_condcomb_def_t& c);
vc_record_spec_t vc_gearlookup_record(const vc_gearlookup_def_t& c);
vc_record_spec_t vc_hysteresis_record(const vc_hysteresis_def_t& c);

// An LED channel (0x0B): condition inputs with their patterns (per condition one byte per LED:
// low nibble solid, high nibble blink colour) and blink modes, speed and gear inputs (address 0:
// none), colour words of codes 1..14, shift thresholds [table][stage], shift codes [LED][stage],
// gear values, the shift lights' priority position and the LED count.
struct vc_led_def_t {
  uint32_t cond_addr[32] = {};
  uint16_t cond_type[32] = {};
  uint8_t pattern[32][10] = {};
  uint8_t blink[32] = {};
  vc_source_def_t speed, gear;
  uint32_t colour[14] = {};
  float threshold[9][10] = {};
  uint8_t shift_code[10][10] = {};
  uint8_t gear_value[8] = {};
  uint8_t priority = 0;
  uint8_t leds = 10;
};
// vc_led_record → the 1968-byte record of the channel.
vc_record_spec_t vc_led_record(const vc_led_def_t& l);

// A sensor channel (0x01, 0x02, 0x03, 0x05, 0x06, 0x12, 0x14) on board input board_channel, or on
// the network source src (0x01, 0x02, 0x14).
struct vc_sensor_def_t {
  uint16_t type = 0x01;
  uint16_t board_channel = 0;
  uint16_t out_type = 6;
  float out_conv[6] = {0, 1, 0, 0, 0, 1};
  float adj_target = 0;
  vc_source_def_t src;
  float p[3] = {0, 1, 0};     // 0x01 input offset, divisor; 0x05 P, O, F; 0x06 divisor
  uint16_t n = 0;             // curve length (0x02, 0x12) or point count (0x03) as stored
  std::vector<float> x, y;    // the curve's points (0x02, 0x12: at most 16 stored), the y table (0x03)
  float lower = -1e30f, upper = 1e30f;
};
// vc_sensor_record → the record of the channel (its type's length; the head alone for a type
// that is no sensor).
vc_record_spec_t vc_sensor_record(const vc_sensor_def_t& s);
// vc_sensor_parse → true with *s from "key=value,..." (type, code, out, conv=a/b/c/d/e/f, target,
// src, srctype, srcconv, p=a/b/c, n, x=..., y=..., lower, upper); false with *why.
bool vc_sensor_parse(const char* spec, vc_sensor_def_t* s, std::string* why);

// A lap function channel (0x08); source address 0 of the trigger: the board input board_channel,
// 0xFFFFFFFF: the GPS position; speed source address 0: none. Times in ms as the record keeps them.
struct vc_lapfunc_def_t {
  uint16_t board_channel = 0x0301;  // the lap-trigger input
  vc_source_def_t trigger, speed, gps_lat, gps_lon, gps_speed, gps_heading, outing;
  float track_len = 0, speed_min_kmh = 0, dist_min_pct = 0, dist_max_pct = 0;
  float main_trig_ms = 0, im_trig_ms = 0, main_lock_ms = 0, im_lock_ms = 0;
  float lapseg[100] = {}, lapsegpred[100] = {};
  float laptimepred = 0, best_pl = 0, best_set = 0, trig_threshold = 0, countdown_s = 0;
  uint16_t act_level = 1, lap_preset = 1, out_preset = 1, segtime_mode = 0, countdown_mode = 0;
  uint16_t macro[6] = {};  // reset lap, reset outing, reset lap distance, lap increment, set best lap, reset segments
  float gps_lon_deg = 0, gps_lat_deg = 0, gps_radius = 0;
  uint16_t outing_edge = 1, seg_percent = 0, trackdet = 0, gpsseg1 = 0, gpsseg2 = 0;
};
// A fuel consumption channel (0x0A); fuel source address 0: none.
struct vc_fuelcons_def_t {
  uint16_t board_channel = 0;
  vc_source_def_t reset, fuel;
  float adaption = 1, correction = 1, tank = 0, target_lap = 0, reset_threshold = 0;
  uint16_t act_level = 1, laprem_mode = 0, reset_mode = 0, input_mode = 1, macro_total = 0, macro_cons = 0;
};
// → the 1196- and 148-byte records of the channels.
vc_record_spec_t vc_lapfunc_record(const vc_lapfunc_def_t& l);
vc_record_spec_t vc_fuelcons_record(const vc_fuelcons_def_t& f);
