// The shell commands "lof_set", "lof_laptrig", "lof_outtrig", "lof_fratrig" and "lof_get" of the recording position.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kfx_shell.h"
#include "lapoutfra.h"

namespace {

// Prints from a copy, so the lock is not held during the output. If the lock could not be taken,
// all values show as 0.
void print_position() {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  printf("Valid: \t\t\t%d\n", s.valid);
  printf("Lap counter: \t\t%d\n", s.lap);
  printf("Outing counter: \t%d\n", s.outing);
  printf("Fragment counter: \t%d\n", s.fragment);
  printf("Timestamp: \t\t%d\n", int(s.timestamp));
  printf("Absolute lap counter: \t%d (0x%X)\n", s.abslap, unsigned(s.abslap));
}

// A counter argument: decimal digits only, 0..65535.
bool counter_arg(const char* text, uint16_t* out) {
  // strtoul itself would accept leading blanks and a sign, so the first character must already be
  // a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  // "12x" fails on the rest of the text and "65536" on the range; the output is written only after
  // all checks.
  if (errno != 0 || *end != '\0' || v > 0xFFFF) return false;
  *out = uint16_t(v);
  return true;
}

constexpr struct {
  const char* name;
  int (*fn)(int, char**);
} LOF_COMMANDS[] = {
    {"lof_set", LapOutFra_cmd_set},         {"lof_laptrig", LapOutFra_cmd_laptrig},
    {"lof_outtrig", LapOutFra_cmd_outtrig}, {"lof_fratrig", LapOutFra_cmd_fratrig},
    {"lof_get", LapOutFra_cmd_get},
};

} // namespace

int LapOutFra_cmd_set(int argc, char** argv) {
  uint16_t lap = 0, outing = 0;
  if (argc != 3) {
    printf("usage: lof_set lapcnt outcnt\n");
  } else if (!counter_arg(argv[1], &lap) || !counter_arg(argv[2], &outing)) {
    // Both arguments are checked before the position is touched, so a bad second one does not
    // leave a new lap behind.
    printf("lof_set: lapcnt and outcnt must be decimal numbers 0..65535, nothing changed\n");
  } else {
    LapOutFra_initLapOutCnt(lap, outing);
  }
  print_position();
  return 0;
}

int LapOutFra_cmd_laptrig(int, char**) {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  // The cast wraps lap 65535 to 0; the outing is passed on unchanged, so the lap stack is not
  // marked for reset.
  LapOutFra_setLapOutCnt(uint16_t(s.lap + 1), s.outing, time_getTimestamp());
  print_position();
  return 0;
}

int LapOutFra_cmd_outtrig(int, char**) {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  // The lap number stays, and the changed outing marks the lap stack for reset.
  LapOutFra_setLapOutCnt(s.lap, uint16_t(s.outing + 1), time_getTimestamp());
  print_position();
  return 0;
}

int LapOutFra_cmd_fratrig(int, char**) {
  LapOutFra_setFragmentTrig(time_getTimestamp());
  print_position();
  return 0;
}

int LapOutFra_cmd_get(int, char**) {
  print_position();
  return 0;
}

int LapOutFra_cmds_init() {
  for (const auto& c : LOF_COMMANDS)
    if (kfx_shellAddCommand(c.name, c.fn) != 1) return -1;
  return 0;
}
