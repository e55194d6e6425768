// Condeval channels (0x0C): one value against a threshold, a second value, a ladder or a window, with delays and output shaping.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "awm_cond.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_upn.h"
#include "syslog.h"

namespace {

// Decides every 10 ms whether a network value meets its condition and turns that into a delayed,
// shaped output byte. The start function reads the mode, the sources and the mode's parameters,
// then requests both inputs. A cyclic pass evaluates the condition and hands it to step_delays, or
// lets step_ladder evaluate it for a ladder; these state machines own the flag, which
// awm_cond_shape then turns into the output. Delays count in milliseconds, one pass at a time,
// whereas the shaping times are converted to passes.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t OUT_BYTE = 1, OUT_UNUSED_WORD = 2;
constexpr uint8_t MODE_AB = 0, MODE_THRESHOLD = 1, MODE_LADDER = 2, MODE_WINDOW = 3;
// Eight words less the three delays leave five thresholds, indices 0 to 4.
constexpr uint32_t LADDER_MAX = CONDEVAL_WORDS - CONDEVAL_LADDER_FIRST - 1;  // highest ladder index

// States of the delays (modes 0, 1, 3 use 0, 1, 2, 4, 5; the ladder 0, 1, 2, 3, 6, 7).
enum : uint8_t { ST_OFF, ST_ON, ST_SWITCHING_ON, ST_SWITCHING_OFF, ST_CONFIRM_OFF, ST_OFF_DELAY, ST_STEP_UP, ST_STEP_DOWN };

struct condeval_inst_t {
  const vc_cfg_t* rec;
  vc_source_t src[2];
  vc_input_t slot[2];  // A, B
  awm_cond_shape_t shape;
  uint32_t unused_word;  // output 2: nothing writes it
  uint8_t flag;
  // Remaining delay in milliseconds, lowered by COND_PASS_MS per pass; off_counter serves the
  // off-delay alone, as both can run at once.
  uint32_t counter, off_counter;
  uint32_t on_delay, up_delay, down_delay, off_delay;
  // In ladder mode threshold follows index and is the rung now in force; upper is used by the
  // window only.
  double threshold, upper;
  uint8_t index, max_index;
  uint8_t state;
  uint8_t mode, op;
  uint8_t has_condition;  // 0: a ladder without thresholds or an unknown mode, the flag stays 0
};

uint32_t word(const vc_cfg_t* rec, uint32_t k) { return vc_rec_field<uint32_t>(rec, CONDEVAL_OFF_WORDS + 4 * k); }
uint8_t byte_at(const vc_cfg_t* rec, uint32_t off) { return reinterpret_cast<const uint8_t*>(rec)[off]; }

// Testing for one remaining pass, not for zero, keeps the unsigned subtractions from wrapping when
// a delay is no multiple of the pass time. A delay of three passes is loaded in one pass, lowered
// in the next two and found expired in the third.
bool expired(uint32_t counter) { return counter <= COND_PASS_MS; }

void slot_setup(vc_input_t& s, const vc_source_t& src) {
  s = {};
  s.received = NaNf;  // until the first value arrives
  s.data_type = static_cast<uint8_t>(src.data_type);
  awm_man_init_data(s.raw, src.data_type);
  (void)awm_man_setup_gw_meas(&src, &s, R10ms);
}

// The raw value by its data type, and the same through the source conversion (kept in the slot).
double raw_of(const vc_input_t& s) { return awm_man_conv2double(s.raw, s.data_type); }
// The comparison uses the returned double; the slot only keeps a float copy.
double converted(vc_input_t& s, const vc_source_t& src) {
  const double x = awm_man_source_conv(src.conv, raw_of(s));
  s.value = static_cast<float>(x);
  return x;
}

// The words are read in the raw form of A's data type because they are compared with A's raw
// value, without the source conversion.
double ladder_threshold(const condeval_inst_t& c, uint32_t index) {
  return conv2doubleParam(word(c.rec, CONDEVAL_LADDER_FIRST + index), c.src[0].data_type);
}

// The parameter words by mode, each taken only when the count of used words exceeds its number.
void read_parameters(condeval_inst_t& c, uint16_t chan) {
  const vc_cfg_t* r = c.rec;
  const uint32_t n = byte_at(r, CONDEVAL_OFF_COUNT);
  const uint16_t dt = c.src[0].data_type;
  c.has_condition = 1;
  awm_cond_shape_t& sh = c.shape;
  auto shaping = [&](uint32_t first) {
    // Converted to whole passes, rounded down, because condeval_cyclic calls awm_cond_shape with
    // step 1 and floor 0.
    sh.on_time = word(r, first) / COND_PASS_MS;
    sh.off_time = word(r, first + 1) / COND_PASS_MS;
    sh.mode = static_cast<uint8_t>(word(r, first + 2));
  };
  switch (c.mode) {
    case MODE_AB:
      // Parameters the count does not cover keep the zeros of the fresh instance, which means no
      // delay and a plain following output.
      if (n >= 1) c.on_delay = word(r, 0);
      if (n > 1) c.off_delay = word(r, 1);
      if (n > 4) shaping(2);
      break;
    case MODE_THRESHOLD:
      if (n > 1) {
        c.on_delay = word(r, 0);
        c.threshold = conv2doubleParam(word(r, 1), dt);
      }
      if (n > 2) c.off_delay = word(r, 2);
      if (n > 5) shaping(3);
      break;
    case MODE_LADDER:
      c.on_delay = word(r, 0);
      c.up_delay = word(r, 1);
      c.down_delay = word(r, 2);
      // Only eight words exist: a longer count stops at the last of them.
      if (n <= CONDEVAL_LADDER_FIRST) {
        c.has_condition = 0;
        syslogx(AWM_PRIO_ERROR, "awm_0x0C_condeval_ini: VC %u ladder of %u parameter words has no threshold, output stays 0",
                chan, n);
        break;
      }
      if (n > CONDEVAL_WORDS)
        syslogx(AWM_PRIO_ERROR, "awm_0x0C_condeval_ini: VC %u ladder of %u parameter words, only the %u there are used",
                chan, n, CONDEVAL_WORDS);
      // The count includes the three delay words: 5 words give 5 - 3 - 1 = 1, so rungs 0 and 1
      // exist, and a count of 12 is cut to 8 and gives 4.
      c.max_index = static_cast<uint8_t>((n > CONDEVAL_WORDS ? CONDEVAL_WORDS : n) - CONDEVAL_LADDER_FIRST - 1);
      c.threshold = ladder_threshold(c, 0);
      break;
    case MODE_WINDOW:
      // The window takes its seven words whatever the count says.
      c.on_delay = word(r, 0);
      c.threshold = conv2doubleParam(word(r, 1), dt);
      c.upper = conv2doubleParam(word(r, 2), dt);
      c.off_delay = word(r, 3);
      shaping(4);
      break;
    default:
      c.has_condition = 0;
      syslogx(AWM_PRIO_ERROR, "awm_0x0C_condeval_ini: VC %u unknown mode %u, output stays 0", chan, c.mode);
  }
}
static_assert(LADDER_MAX == 4);

void* condeval_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* c = new (std::nothrow) condeval_inst_t{};
  if (c == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0C_condeval_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  c->rec = rec;
  c->mode = byte_at(rec, CONDEVAL_OFF_MODE);
  c->op = byte_at(rec, CONDEVAL_OFF_OP);
  c->src[0] = awm_man_read_source(rec, CONDEVAL_OFF_SRC_A);
  c->src[1] = awm_man_read_source(rec, CONDEVAL_OFF_SRC_B);
  // Needs the mode and the data type of A, so both must be read before this call.
  read_parameters(*c, chan);
  // B is requested in every mode, although only MODE_AB evaluates it.
  for (int k = 0; k < 2; k++) slot_setup(c->slot[k], c->src[k]);
  *raster = R10ms;
  return c;
}

uint16_t condeval_len() { return CONDEVAL_LEN; }

// The condition holds (or fails) anew: through the on-delay when one is set.
void rise(condeval_inst_t& c) {
  if (c.on_delay != 0) {
    c.counter = c.on_delay;
    c.state = ST_SWITCHING_ON;
  } else {
    c.flag = 1;
    c.state = ST_ON;
  }
}
// Used by the ladder only, which delays switching off by the same on-delay as switching on.
void fall(condeval_inst_t& c) {
  if (c.on_delay != 0) {
    c.counter = c.on_delay;
    c.state = ST_SWITCHING_OFF;
  } else {
    c.flag = 0;
    c.state = ST_OFF;
  }
}
// State 2 (and the ladder's state 3 with the condition inverted): the delay runs while it holds.
void confirm(condeval_inst_t& c, bool holds, uint8_t back, uint8_t flag, uint8_t done) {
  if (!holds) {
    // An interrupted delay is dropped without touching the flag; the next attempt starts again
    // from the full time.
    c.state = back;
  } else if (expired(c.counter)) {
    c.flag = flag;
    c.state = done;
  } else {
    c.counter -= COND_PASS_MS;
  }
}

// Modes 0, 1 and 3: the on-delay, the confirmation of the off and the off-delay.
void step_delays(condeval_inst_t& c, bool b) {
  switch (c.state) {
    case ST_OFF:
      if (b) rise(c);
      break;
    case ST_ON:
      if (b) break;
      // The flag stays 1 while the failure is confirmed for the on-delay and then through the
      // off-delay; either stage is skipped when its time is 0.
      if (c.on_delay != 0) {
        c.counter = c.on_delay;
        c.off_counter = c.off_delay;
        c.state = ST_CONFIRM_OFF;
      } else if (c.off_delay != 0) {
        c.off_counter = c.off_delay;
        // There is no on-delay here, so a condition that returns during the off-delay counts as
        // confirmed at once.
        c.counter = 0;
        c.state = ST_OFF_DELAY;
      } else {
        c.flag = 0;
        c.state = ST_OFF;
      }
      break;
    case ST_SWITCHING_ON: confirm(c, b, ST_OFF, 1, ST_ON); break;
    case ST_CONFIRM_OFF:
      // A condition that returns before its failure is confirmed goes straight back to on.
      if (b) c.state = ST_ON;
      else if (!expired(c.counter)) c.counter -= COND_PASS_MS;
      else if (c.off_delay != 0) {
        c.off_counter = c.off_delay;
        c.counter = c.on_delay;
        c.state = ST_OFF_DELAY;
      } else {
        c.flag = 0;
        c.state = ST_OFF;
      }
      break;
    case ST_OFF_DELAY:
      if (!b) {
        // Each failing pass reloads the on-delay, so the condition must hold without a break for
        // that long to cancel the switching off.
        c.counter = c.on_delay;
      } else if (expired(c.counter)) {
        c.flag = 1;
        c.state = ST_ON;
        break;
      } else {
        c.counter -= COND_PASS_MS;
      }
      if (expired(c.off_counter)) {
        c.flag = 0;
        // If the off-delay ends while the condition is holding again, the output drops, but the
        // on-delay continues from the current counter and the time already served still counts.
        c.state = b ? ST_SWITCHING_ON : ST_OFF;
      } else {
        c.off_counter -= COND_PASS_MS;
      }
      break;
    default: break;
  }
}

// Mode 2: a ladder of thresholds stepped up while the value holds and down while it fails.
void step_ladder(condeval_inst_t& c, double a) {
  const bool g = awm_0x0C_evaluate(a, c.threshold, c.op) != 0;
  switch (c.state) {
    case ST_OFF:
      if (g) rise(c);
      else if (c.down_delay != 0) {
        // Without a down-delay the ladder stays on its rung and only waits for the value to hold
        // again.
        c.counter = c.down_delay;
        c.state = ST_STEP_DOWN;
      }
      break;
    case ST_ON:
      if (!g) fall(c);
      else if (c.up_delay != 0) {
        c.counter = c.up_delay;
        c.state = ST_STEP_UP;
      }
      break;
    case ST_SWITCHING_ON: confirm(c, g, ST_OFF, 1, ST_ON); break;
    case ST_SWITCHING_OFF: confirm(c, !g, ST_ON, 0, ST_OFF); break;
    case ST_STEP_UP:
      if (!g) fall(c);
      else if (!expired(c.counter)) c.counter -= COND_PASS_MS;
      else if (c.index < c.max_index) {
        // On the top rung this branch is not entered, and the state simply waits with the flag at
        // 1.
        c.threshold = ladder_threshold(c, ++c.index);
        if (awm_0x0C_evaluate(a, c.threshold, c.op) != 0) {
          c.state = ST_ON;
        } else {
          // The new rung applies at once, with no delay. With >= and rungs 10 and 20, a value of
          // 15 climbs to 20 when the up-delay ends, fails there and clears the flag.
          c.flag = 0;
          c.state = ST_OFF;
        }
      }
      break;
    case ST_STEP_DOWN:
      if (g) rise(c);
      else if (!expired(c.counter)) c.counter -= COND_PASS_MS;
      else if (c.index > 0 && awm_0x0C_evaluate(a, ladder_threshold(c, c.index - 1u), c.op) == 0) {
        // Reached only when the value fails the lower rung too. In the example above, 15 stays on
        // rung 20 because it would hold at 10, while 8 steps down. Returning to ST_OFF makes each
        // further step wait for a new down-delay.
        c.threshold = ladder_threshold(c, --c.index);
        c.state = ST_OFF;
      }
      break;
    default: break;
  }
}

void condeval_cyclic(void* instance, uint32_t) {
  auto* c = static_cast<condeval_inst_t*>(instance);
  vc_input_t& a = c->slot[0];
  // While A is invalid the delays stand still and the flag keeps its state, but the shaping below
  // goes on, so a blink does not freeze.
  if (a.valid && c->has_condition) {
    bool b = false;
    switch (c->mode) {
      case MODE_AB: {
        vc_input_t& bs = c->slot[1];
        if (!bs.valid) return;  // waits for B: no shaping either
        const double va = converted(a, c->src[0]);
        b = awm_0x0C_evaluate(va, converted(bs, c->src[1]), c->op) != 0;
        break;
      }
      case MODE_THRESHOLD: b = awm_0x0C_evaluate(raw_of(a), c->threshold, c->op) != 0; break;
      // Both bounds belong to the window, and the raw value is compared, as for the single
      // threshold.
      case MODE_WINDOW: b = raw_of(a) >= c->threshold && raw_of(a) <= c->upper; break;
      default: break;
    }
    if (c->mode == MODE_LADDER) step_ladder(*c, raw_of(a));
    else step_delays(*c, b);
  }
  (void)awm_cond_shape(&c->shape, c->flag, 1, 0);
}

void* condeval_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  const uint32_t output = addr & 0xFF;
  if (output != OUT_BYTE && output != OUT_UNUSED_WORD) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0C_condeval_setupmeas: invalid subchannel measurement request (0x%08X)", addr);
    *value = &error_toggle;
    return nullptr;
  }
  auto* c = static_cast<condeval_inst_t*>(e->instance);
  if (c != nullptr) *value = output == OUT_BYTE ? static_cast<void*>(&c->shape.out) : &c->unused_word;
  return nullptr;
}

void condeval_meas(void*, uint32_t) {}
uint16_t condeval_latency(void*) { return 0; }
int condeval_shutdown_measure(void*) { return 0; }

int condeval_shutdown(void* instance, vc_data_entry_t*) {
  auto* c = static_cast<condeval_inst_t*>(instance);
  if (c == nullptr) return 0;
  // Ends the requests while the slots they refer to still exist.
  for (vc_input_t& s : c->slot) awm_man_stop_gw_meas(&s);
  delete c;
  return 1;
}
}  // namespace

uint8_t awm_0x0C_evaluate(double value, double threshold, uint8_t op) {
  switch (op) {
    // Equality is exact, with no tolerance. A NaN on either side fails every comparison except
    // COND_NE, which then holds.
    case COND_EQ: return value == threshold;
    case COND_NE: return value != threshold;
    case COND_GE: return value >= threshold;
    case COND_LE: return value <= threshold;
    case COND_GT: return value > threshold;
    case COND_LT: return value < threshold;
    case COND_MASK: {
      const auto m = static_cast<uint32_t>(awm_upn_sat(threshold, 0, UINT32_MAX));
      const auto v = static_cast<uint32_t>(awm_upn_sat(value, 0, UINT32_MAX));
      // Threshold 6 holds for value 7, since 7 & 6 is 6, but not for 5, where 5 & 6 is 4. A
      // threshold of 0 asks for no bits and holds for any value.
      return (v & m) == m;
    }
    default: return 0;
  }
}

double conv2doubleParam(uint32_t w, uint16_t data_type) {
  switch (data_type) {
    // Filling the upper bits extends the sign: 0xFE becomes 0xFFFFFFFE, which is -2, while 0x7F
    // stays 127.
    case VC_DT_INT8: return (w & 0x80u) != 0 ? static_cast<int32_t>(w | 0xFFFFFF00u) : static_cast<double>(w);
    case VC_DT_INT16: return (w & 0x8000u) != 0 ? static_cast<int32_t>(w | 0xFFFF0000u) : static_cast<double>(w);
    case VC_DT_UINT8: case VC_DT_UINT16: case VC_DT_UINT32: case VC_DT_BOOL: return w;
    case VC_DT_INT32: return static_cast<int32_t>(w);
    case VC_DT_FLOAT32: {
      float f;
      // Copies the bit pattern; a cast would convert the integer's value instead.
      memcpy(&f, &w, sizeof f);
      return f;
    }
    default: return 0.0;
  }
}

uint8_t awm_cond_shape(awm_cond_shape_t* s, uint8_t flag, uint32_t step, uint32_t floor) {
  const bool rising = flag != 0 && s->prev == 0;
  switch (s->mode) {
    case COND_OUT_TOGGLE:
      // Only a rising flag flips the output; a falling one leaves it as it is.
      if (rising) s->out = s->out != 0 ? 0 : 1;
      break;
    case COND_OUT_BLINK:
      if (flag == 0) {
        s->out = 0;
      } else if (rising) {
        s->out = 1;
        s->counter = s->on_time;
      } else if (s->counter > floor) {
        // The caller must choose step and floor so that a counter above floor is at least step, or
        // the unsigned value wraps. Both callers do: step 1 with floor 0, and one pass time for
        // both.
        s->counter -= step;
      } else {
        s->out = s->out != 0 ? 0 : 1;
        // An on-time worth two passes lasts three passes with step 1 and floor 0 (counter 2, 1, 0,
        // then the switch), and two passes when step and floor are both the pass time.
        s->counter = s->out != 0 ? s->on_time : s->off_time;
      }
      break;
    case COND_OUT_PULSE:
      if (rising) {
        s->out = 1;
        // A new rising flag during a pulse restarts the full on-time.
        s->counter = s->on_time;
      } else if (s->counter > floor) {
        s->counter -= step;
      } else {
        s->out = 0;
      }
      break;
    default: s->out = flag != 0 ? 1 : 0;
  }
  // Kept in all modes, as the next pass needs it to recognise a rising flag.
  s->prev = flag != 0 ? 1 : 0;
  return s->out;
}

vc_input_t* awm_0x0C_test_slot(void* instance, uint32_t k) {
  return instance != nullptr && k < 2 ? &static_cast<condeval_inst_t*>(instance)->slot[k] : nullptr;
}
uint32_t awm_0x0C_test_state(const void* instance) {
  const auto* c = static_cast<const condeval_inst_t*>(instance);
  // State 6 with the flag set on rung 2 gives 0x00020106.
  return c == nullptr ? 0 : c->state | static_cast<uint32_t>(c->flag) << 8 | static_cast<uint32_t>(c->index) << 16;
}

const awm_entry_t entry_0x0C_condeval = {condeval_ini,  condeval_len,     condeval_cyclic, condeval_setupmeas,
                                         condeval_meas, condeval_latency, condeval_shutdown_measure, nullptr,
                                         nullptr,       condeval_shutdown, nullptr};
