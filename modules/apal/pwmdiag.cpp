// Low-side output diagnosis: the 100 ms step and the readers of its result.
#include "pwmdiag.h"

#include <atomic>

#include "mpwm.h"
#include "seram_layout.h"
#include "syslog.h"

// Each step builds the four flag words in a local array: the two core flags are refreshed from the
// PWM core, the array goes to the TLE6232 driver with the expected level, and only then is each
// word stored and its fault bits split into the measurable variables. pwmdiag_LS_getDiag reads the
// same stored words. pwmdiag_ini has to set the diagnosis times for the core's flags to refer to
// them.
ls_diag_flags_t pwm_LS_diagFlags[PWM_LS_OUTPUTS] = {};

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;
constexpr uint32_t EXPECTED_LEVEL = 0;

struct DiagVars {
  uint8_t *scb, *scg, *ol, *ot;
};
const DiagVars VARS[PWM_LS_OUTPUTS] = {
    {&pwm_err_ls_out_01_SCB, &pwm_err_ls_out_01_SCG, &pwm_err_ls_out_01_OL, &pwm_err_ls_out_01_OT},
    {&pwm_err_ls_out_02_SCB, &pwm_err_ls_out_02_SCG, &pwm_err_ls_out_02_OL, &pwm_err_ls_out_02_OT},
    {&pwm_err_ls_out_03_SCB, &pwm_err_ls_out_03_SCG, &pwm_err_ls_out_03_OL, &pwm_err_ls_out_03_OT},
    {&pwm_err_ls_out_04_SCB, &pwm_err_ls_out_04_SCG, &pwm_err_ls_out_04_OL, &pwm_err_ls_out_04_OT},
};

uint8_t bit(ls_diag_flags_t f, ls_diag_flags_t b) { return (f & b) ? 1 : 0; }
// The PWM output module reads a word while the raster may write it: one atomic access each.
ls_diag_flags_t load(uint32_t k) { return std::atomic_ref<ls_diag_flags_t>(pwm_LS_diagFlags[k]).load(std::memory_order_relaxed); }
void store(uint32_t k, ls_diag_flags_t f) {
  std::atomic_ref<ls_diag_flags_t>(pwm_LS_diagFlags[k]).store(f, std::memory_order_relaxed);
}
}  // namespace

// 240 us at 50 MHz come to about 12000 ticks per register, well inside the 0xFFFF limit.
void pwmdiag_ini() {
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) (void)mpwm_PwmOutSetTdiag(k, PWMDIAG_TDIAG_S);
}

void pwmdiag_100ms() {
  const uint32_t tpok = mpwm_PwmOutGetTPok(), tlvl = mpwm_PwmOutGetTLvl();
  ls_diag_flags_t flags[PWM_LS_OUTPUTS];
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) {
    // The other bits carry over from the last step, so the driver gets the earlier fault bits
    // along with the fresh core flags.
    ls_diag_flags_t f = load(k) & ~(LS_DIAG_TPOK | LS_DIAG_TLVL);
    if ((tpok >> k) & 1u) f |= LS_DIAG_TPOK;
    if ((tlvl >> k) & 1u) f |= LS_DIAG_TLVL;
    flags[k] = f;
  }
  (void)tle6232_getDiagState(0, flags, EXPECTED_LEVEL);
  // Storing after the merge means a reader gets the previous word or the finished one, not a
  // half-updated one.
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) {
    const ls_diag_flags_t f = flags[k];
    store(k, f);
    *VARS[k].scb = bit(f, LS_DIAG_SCB);
    *VARS[k].scg = bit(f, LS_DIAG_SCG);
    *VARS[k].ol = bit(f, LS_DIAG_OL);
    *VARS[k].ot = bit(f, LS_DIAG_OT);
  }
}

void pwmdiag_LS_getDiag(uint32_t output, uint8_t* scb, uint8_t* scg, uint8_t* ol, uint8_t* ot) {
  ls_diag_flags_t f = 0;
  if (output < PWM_LS_OUTPUTS) {
    f = load(output);
  } else {
    SYSLOGX_LIMITED(PRIO_ERROR, "PWM_OUT channel no %i doesn't exist on this target!", static_cast<int>(output));
  }
  // A null pointer skips that bit, so a caller may ask for just some faults.
  if (scb) *scb = bit(f, LS_DIAG_SCB);
  if (scg) *scg = bit(f, LS_DIAG_SCG);
  if (ol) *ol = bit(f, LS_DIAG_OL);
  if (ot) *ot = bit(f, LS_DIAG_OT);
}
