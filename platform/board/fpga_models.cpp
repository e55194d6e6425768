// Attaches the FPGA core models and applies the unit's board-fault keys through each model's stimulus interface.
#include "fpga_models.h"

#include <cstdio>
#include <cstdlib>

#include "board_sock.h"
#include "ident_model.h"
#include "madc_model.h"
#include "mpwm_model.h"
#include "revc_model.h"
#include "tle6232_model.h"
#include "tsyn_model.h"
#include "xadc_model.h"

namespace {
// One configuration key and the setter its number goes to. All setters share one signature, so a
// single loop serves the table; the lambdas adapt the two that take other arguments.
struct FaultKey {
  const char* key;
  void (*apply)(uint32_t);
};
constexpr FaultKey FAULT_KEYS[] = {
    {"board.ident.id", ident_model_set_id},     {"board.ident.version", ident_model_set_version},
    {"board.ident.number", ident_model_set_number}, {"board.tsyn.id", tsyn_model_set_id},
    {"board.tsyn.version", tsyn_model_set_version}, {"board.ana.id", madc_model_set_id},
    {"board.ana.version", madc_model_set_version},
    {"board.pwm.id", mpwm_model_set_id},         {"board.pwm.version", mpwm_model_set_version},
    {"board.rev.id", revc_model_set_id},         {"board.rev.version", revc_model_set_version},
    {"board.tle.check", [](uint32_t v) { tle6232_model_set_check_answer(static_cast<uint8_t>(v)); }},
    {"board.tle.fail", [](uint32_t v) { tle6232_model_fail_transfers(v ? -1 : 0); }},
};

// A 32-bit number in C notation → true and the value.
bool parse_u32(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  // A partly read value such as "12abc" leaves end short of the terminator. The sign is tested
  // because strtoull wraps negative numbers instead of refusing them; on overflow it returns its
  // maximum, which the range test catches.
  if (!end || *end != 0 || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

int fpga_models_attach(board_conf_fn conf) {
  // Stops at the first failure: cores already attached stay so, and no key is applied.
  if (ident_model_attach() != 0 || madc_model_attach() != 0 || mpwm_model_attach() != 0 || revc_model_attach() != 0 ||
      xadc_model_attach() != 0)
    return -1;
  for (const FaultKey& k : FAULT_KEYS) {
    std::string v = conf ? conf(k.key) : std::string();
    // An absent key leaves the model's own default in place.
    if (v.empty()) continue;
    uint32_t n = 0;
    if (parse_u32(v, &n)) k.apply(n);
    else fprintf(stderr, "board: %s = '%s' is not a 32-bit number, ignored\n", k.key, v.c_str());
  }
  // Steady analog inputs: the stimulus line the socket takes, so both check alike.
  for (int ch = 0; ch < MADC_MODEL_CHANNELS; ch++) {
    std::string key = "board.ana." + std::to_string(ch);
    std::string v = conf ? conf(key.c_str()) : std::string();
    if (v.empty()) continue;
    // "board.ana.3" set to "2.5" runs as "ana 3 2.5". This needs madc_model_attach to have run,
    // since that registers the "ana" command.
    std::string r = board_sock_exec(("ana " + std::to_string(ch) + " " + v).c_str());
    if (r != "ok") fprintf(stderr, "board: %s = '%s' ignored: %s\n", key.c_str(), v.c_str(), r.c_str());
  }
  // Refused values are only reported; they do not fail the attach.
  return 0;
}
