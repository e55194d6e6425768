// "sync [none|signal|full]" and "sync jump SECONDS" on the board socket, through the time-sync core's stimulus interface.
#include "tsyn_cmd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board_sock.h"
#include "tsyn_model.h"

namespace {
constexpr double TS_PER_S = 10000.0;
// One day either way, which is 864,000,000 timestamp units and so fits the 32-bit timestamp's
// range.
constexpr double JUMP_MAX_S = 86400.0;

bool sync_command(int argc, const char* const* argv, std::string* out) {
  char t[96];
  if (argc == 1) {
    snprintf(t, sizeof t, "timestamp %u", tsyn_model_timestamp());
    *out = t;
    return true;
  }
  if (argc == 3 && std::strcmp(argv[1], "jump") == 0) {
    double s = 0;
    if (!board_sock_parse_double(argv[2], &s) || s < -JUMP_MAX_S || s > JUMP_MAX_S) {
      snprintf(t, sizeof t, "seconds are not a number from %g to %g", -JUMP_MAX_S, JUMP_MAX_S);
      *out = t;
      return false;
    }
    // The detour through int64_t keeps negative jumps defined, and the unsigned sum then wraps
    // modulo 2^32. For -1 s, -10000 becomes 4294957296, and adding that moves the timestamp back
    // by 10000 units.
    tsyn_model_set_timestamp(tsyn_model_timestamp() + static_cast<uint32_t>(static_cast<int64_t>(s * TS_PER_S)));
    return true;
  }
  // Starts from the defaults, so each of the three words also clears the error counts, qualities
  // and flags of an earlier signal.
  TsynSignal sig;
  if (argc == 2 && std::strcmp(argv[1], "none") == 0) {
    sig.state = 1;
  } else if (argc == 2 && std::strcmp(argv[1], "signal") == 0) {
    sig.state = 2;
    sig.signal = true;
  } else if (argc == 2 && std::strcmp(argv[1], "full") == 0) {
    // State 3 makes the model drop its timestamp offset, so an earlier jump is undone.
    sig.state = 3;
    sig.signal = true;
  } else {
    *out = "usage: sync [none | signal | full | jump SECONDS]";
    return false;
  }
  tsyn_model_set_signal(sig);
  return true;
}
}  // namespace

void tsyn_cmd_attach() {
  // Needs no once-guard of its own, as tsyn_model_attach calls it from inside its call_once.
  board_sock_add_command("sync", sync_command,
                         "sync [none|signal|full|jump SECONDS]: the core's timestamp, what its sync line sees, or a "
                         "jump of its time");
}
