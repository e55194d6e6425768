// The error manager's constant path and type tables; the numbered runs of paths are generated at compile time.
#include <array>

#include "error_mgr.h"

namespace {

// Builds the path table by appending rows to one work structure during compilation, then pairs
// each code with a pointer to its generated name. The position of a row is the path index callers
// pass, so the order of the appending calls matters as much as the codes. Static assertions check
// the row count and the index of selected codes, and stop the build when an insertion shifts them.
// The type table is written out by hand.
constexpr int NAME_MAX = 32;
using name_t = std::array<char, NAME_MAX>;

// Names and codes are parallel arrays. The row counter is both the next free position while
// building and the final count.
struct path_tables_t {
  std::array<name_t, ERROR_MGR_PATHS> names{};
  std::array<uint32_t, ERROR_MGR_PATHS> codes{};
  int rows = 0;
};

// Joins prefix, two-digit number and suffix, so "ANA" with 7 gives "ANA07". A negative number
// leaves the digits out, and 99 is the largest that fits two digits. A name needs room for its
// terminator; one that is too long fails the build, since an out-of-range write is not allowed in
// constant evaluation.
constexpr void put_text(name_t& out, const char* prefix, int number, const char* suffix) {
  int at = 0;
  for (const char* p = prefix; *p; p++) out[at++] = *p;
  if (number >= 0) {
    out[at++] = static_cast<char>('0' + number / 10);
    out[at++] = static_cast<char>('0' + number % 10);
  }
  for (const char* p = suffix; *p; p++) out[at++] = *p;
  out[at] = 0;
}
// count rows "prefix01".. with codes rising from code; number -1: the name as it stands.
constexpr void run(path_tables_t& t, int count, uint32_t code, const char* prefix, int first = 1,
                   const char* suffix = "") {
  for (int i = 0; i < count; i++, t.rows++) {
    // Name and code go to the same row, because the counter advances only after both are written.
    put_text(t.names[t.rows], prefix, first < 0 ? -1 : first + i, suffix);
    t.codes[t.rows] = code + static_cast<uint32_t>(i);
  }
}
// One row with its own name and code.
constexpr void row(path_tables_t& t, uint32_t code, const char* name) { run(t, 1, code, name, -1); }
// A row whose name is a short prefix, a digit and a suffix ("QS3_ANA01", "HS_ANA_4").
constexpr void row_digit(path_tables_t& t, uint32_t code, const char* prefix, int digit, const char* suffix) {
  name_t& out = t.names[t.rows];
  // Writes the bare prefix first; the digit then overwrites its terminator. The digit is a single
  // character, so it must be 0 to 9.
  put_text(out, prefix, -1, "");
  int at = 0;
  while (out[at]) at++;
  out[at++] = static_cast<char>('0' + digit);
  for (const char* p = suffix; *p; p++) out[at++] = *p;
  out[at] = 0;
  t.codes[t.rows++] = code;
}

constexpr path_tables_t build_paths() {
  path_tables_t t;
  row(t, 0x0000, "No error");
  run(t, 64, 0x0001, "ANA");
  // Each run starts where the previous one ended: 64 codes from 0x0041 reach 0x0080, and the next
  // run begins at 0x0081.
  run(t, 64, 0x0041, "ANA_DIFF");
  run(t, 64, 0x0081, "LVDT");
  run(t, 64, 0x00C1, "REV");
  constexpr const char* QS_ROWS[16] = {"_ANA_DIFF01", "_ANA_DIFF02", "_ANA_DIFF03", "_ANA_DIFF04", "_ANA_DIFF05",
                                       "_ANA_DIFF06", "_ANA01", "_ANA02", "_ANA03", "_ANA04", "_LVDT01", "_LVDT02",
                                       "_REV01", "_REV01_GRADIENT", "_DMY01", "_DMY02"};
  // Six modules of 16 rows share one rising code, so the order of the suffixes fixes the codes.
  // QS3_ANA01 is 2 * 16 + 6 places after the start, which gives 0x0127; the last row, QS6_DMY02,
  // gets 0x0160.
  uint32_t code = 0x0101;
  for (int m = 1; m <= 6; m++)
    for (const char* r : QS_ROWS) row_digit(t, code++, "QS", m, r);
  // The sixth high-speed input continues the run (0x0166): a code shared with HS_ANA_5
  // would make the two paths one entry of the memory.
  for (int i = 1; i <= 6; i++) row_digit(t, 0x0160 + static_cast<uint32_t>(i), "HS_ANA_", i, "");
  run(t, 64, 0x0200, "PWM");
  run(t, 16, 0x0400, "CAN");
  run(t, 16, 0x0410, "PSI5_");
  row(t, 0x0420, "USB_REC");
  row(t, 0x0430, "GPS");
  row(t, 0x0440, "CCA");
  row(t, 0x0450, "IO_PIN");
  run(t, 6, 0x1000, "SENSPWR_5V_");
  run(t, 4, 0x1006, "SENSPWR_5V_10V_");
  run(t, 4, 0x100A, "SENSPWR_10V_");
  run(t, 2, 0x100E, "SENSPWR_UBAT_");
  run(t, 6, 0x1010, "SENSPWR_QS_");
  // These codes have gaps, so each is spelled out. A row inserted here moves the index of every
  // later path.
  constexpr error_mgr_event_t FUNCTIONS[] = {
      {0x2000, "RECORD"},       {0x2001, "SYNC"},       {0x2002, "TELEMETRY"},   {0x2003, "CARDMEM"},
      {0x2005, "FTP"},          {0x2006, "REC_PART_01"}, {0x2007, "REC_PART_02"}, {0x2008, "USB"},
      {0x2009, "GPS_LAPTRIGGER"}, {0x2020, "DISPLAY"},  {0x2040, "AWM"},         {0x2060, "CCPMASTER"},
      {0x2080, "MARSHALLING"},  {0x2090, "CAN-IN"},     {0x20A0, "CAN-OUT"},     {0x20B0, "EVENTSOURCE"},
      {0x20B1, "EVENTLOGGING"}, {0x2100, "SYSTEM"},
      {0x2200, "RVNK_CAMERA_Link"}, {0x2201, "RVNK_CAMERA_CtrlChan"}, {0x2202, "RVNK_CAMERA_Unkown"},
      {0x2203, "RVNK_CAMERA_Locked"}, {0x2204, "RVNK_CAMERA_Stream"}, {0x2205, "RVNK_CAMERA_OverTemp"},
      {0x2208, "RVNK_RADAR_BusErr"}, {0x2209, "RVNK_RADAR_NoData"}, {0x220A, "RVNK_RADAR_IncompleteData"},
      {0x220B, "RVNK_RADAR_EgoConf"}, {0x220C, "RVNK_RADAR_OverTemp"},
  };
  for (const error_mgr_event_t& f : FUNCTIONS) row(t, f.code, f.text);
  // Lands at index 510, which equals ERROR_MGR_RAW_PATH, and its code equals ERROR_MGR_FREE.
  row(t, 0xFFFF, "No error");
  return t;
}

// Needs static storage: the public table keeps pointers into these name arrays.
constexpr path_tables_t PATHS = build_paths();
static_assert(PATHS.rows == ERROR_MGR_PATHS, "the path table has 511 rows");
static_assert(PATHS.codes[ERROR_MGR_PATH_EVENTSOURCE] == 0x20B0 && PATHS.codes[ERROR_MGR_PATH_EVENTLOGGING] == 0x20B1);
// Checks the seams between groups: 1 + 4 * 64 rows precede index 257, and 96 + 6 more lead to 359.
static_assert(PATHS.codes[257] == 0x0101 && PATHS.codes[359] == 0x0200 && PATHS.codes[481] == 0x2000 &&
              PATHS.codes[505] == 0x2208);

constexpr std::array<error_mgr_event_t, ERROR_MGR_PATHS> path_rows() {
  std::array<error_mgr_event_t, ERROR_MGR_PATHS> rows{};
  for (int i = 0; i < ERROR_MGR_PATHS; i++) rows[i] = {PATHS.codes[i], PATHS.names[i].data()};
  return rows;
}
}  // namespace

// The initialiser is a constant expression, so the table is ready before any dynamic
// initialisation runs.
const std::array<error_mgr_event_t, ERROR_MGR_PATHS> error_mgr_path_event = path_rows();

// Index and code agree only for the first 16 rows; row 16 has code 0x0040 and row 25 has 0x0110.
// Keep the two apart when looking up a type.
const std::array<error_mgr_event_t, ERROR_MGR_TYPES> error_mgr_type_event = {{
    {0x0000, "No error"},
    {0x0001, "reserved"},
    {0x0002, "Minimum error"},
    {0x0003, "Maximum error"},
    {0x0004, "Not plausible"},
    {0x0005, "Shortcut to battery"},
    {0x0006, "Shortcut to GND"},
    {0x0007, "Open line"},
    {0x0008, "Force off"},
    {0x0009, "Defect"},
    {0x000A, "Below threshold"},
    {0x000B, "Above threshold"},
    {0x000C, "Current limit"},
    {0x000D, "Overtemperature"},
    {0x000E, "Timeout"},
    {0x000F, "Channel not configured"},
    {0x0040, "Firewall active"},
    {0x0043, "Logging channel limit"},
    {0x0044, "Logging rate limit"},
    {0x0045, "reserved"},
    {0x0050, "laptrigger master"},
    {0x0051, "Page channel timeout"},
    {0x0052, "Brightness channel timeout"},
    {0x0053, "GPS laptrigger invalid speed error"},
    {0x0054, "GPS laptrigger invalid direction error"},
    {0x0110, "Warning"},
    {0x0111, "Error / CAN passive"},
    {0x0112, "Busoff"},
    {0x0113, "RxOverrun"},
    {0x0114, "CANID(Rx) maximum reached"},
    {0x0120, "Sync undervoltage"},
    {0x0121, "Eclk error"},
    {0x0130, "Logging sync"},
    {0x0131, "Multiple time master"},
    {0x0132, "Invalid external request"},
    {0x0141, "HW not compatible"},
    {0x0142, "Media error"},
    {0x0143, "Media handling error"},
    {0x0144, "Media timing error"},
    {0x0150, "Positive input shortcut to battery"},
    {0x0151, "Positive input shortcut to gnd"},
    {0x0152, "Positive input open line"},
    {0x0153, "Negative input shortcut to battery"},
    {0x0154, "Negative input shortcut to gnd"},
    {0x0155, "Negative input open line"},
    {0x0160, "Load high"},
    {0x0170, "Event(s) discarded due to overload"},
    {0xFFFF, "No error"},
}};
