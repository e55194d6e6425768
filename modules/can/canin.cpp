// CAN input set-up: the configuration tables, their checks, and compiling every signal into extraction commands.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "can_drv.h"
#include "canin.h"
#include "canin_internal.h"
#include "error_mgr.h"
#include "pin_config.h"
#include "syslog.h"

// Turns the mailbox and signal tables into the command lists and row-value trees that CanInRx_msg
// walks. CanIn_init makes two passes over the signals in index order: check_and_count validates
// and counts, then build fills pools of exactly the counted size, held in g_built. Both passes
// must split the signals into the same runs, or the counts no longer fit. Registration comes last,
// so a receive callback meets only finished records. The tables have to be filled after
// CanIn_initConfig and before CanIn_init.
CanInMailBoxConf_t CanInMailBoxConf[CANIN_MAILBOXES];
CanInSignalConf_t CanInSignalConf[CANIN_SIGNALS];

namespace {
// What the first pass counts; the build takes exactly this much (plus one spare zeroed entry each).
struct counts_t {
  uint32_t msgs = 0, cmds = 0, nodes = 0, not_configured = 0;
};

// The allocation of the last CanIn_init: it lives for the process.
struct built_t {
  canin_msg_t* msgs = nullptr;
  canin_cmd_t* cmds = nullptr;
  canin_node_t* nodes = nullptr;
  counts_t cap;
  counts_t used;
  bool overflow = false;
};
built_t g_built;
// Every allocation stays reachable for the life of the process, failed set-ups' as well.
std::vector<void*> g_keep;

enum class skip_t { use, skip, not_configured };

// With enabled = 1, a signal on interface 0 is used and one on interface 1 is not_configured.
skip_t classify(const CanInSignalConf_t& s, uint32_t enabled) {
  if (s.mailbox == CANIN_MAILBOX_FREE || s.mailbox >= CANIN_MAILBOXES) return skip_t::skip;
  uint8_t intf = CanInMailBoxConf[s.mailbox].intf;
  if (intf >= CAN_INTERFACES) return skip_t::skip;
  return intf >= enabled ? skip_t::not_configured : skip_t::use;
}

bool makes_commands(const CanInSignalConf_t& s) { return s.rc_type <= CANIN_MULTIPLEXED; }

// Needs a length of at least 1: with start bit 0 and length 0 the subtraction would wrap. Start
// bit 12 with length 10 ends at bit 21, so it spans bytes 1 and 2 and gives 2.
uint32_t bytes_touched(const CanInSignalConf_t& s) {
  return (s.start_bit + s.length - 1u) / 8u - s.start_bit / 8u + 1u;
}

// The layout must fit the 64-bit accumulator and the mailbox's payload. → the refusal, or nullptr.
const char* layout_error(const CanInSignalConf_t& s) {
  if (s.length == 0 || s.length > CANIN_SIGNAL_BITS_MAX) return "signal length not 1..64";
  // A 64-bit signal fits only from a byte boundary; from start bit 4 it would touch 9 bytes.
  if (bytes_touched(s) > CANIN_ACCU_BYTES) return "signal touches more than 8 payload bytes";
  uint32_t payload = CanInMailBoxConf[s.mailbox].fdf ? CANIN_FD_PAYLOAD : CANIN_CLASSIC_PAYLOAD;
  if ((s.start_bit + s.length - 1u) / 8u >= payload) return "signal reaches beyond the message's payload";
  return nullptr;
}

// State of the checks within one mailbox, and of node counting within one run.
struct check_t {
  int mailbox = -1;
  bool rc = false, mux = false;
  uint32_t last_row = 0;
};

bool config_error(const char* what, uint32_t signal) {
  syslogx(CAN_LOG_ERR, "CanIn_Init: Config Error: %s (%d)", what, static_cast<int>(signal));
  return false;
}

// First pass: checks in index order and counts. → false on the first configuration error (logged).
bool check_and_count(uint32_t enabled, counts_t* c) {
  check_t st;
  bool in_run = false, run_mux = false;
  uint32_t run_row = 0;
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    const CanInSignalConf_t& s = CanInSignalConf[i];
    skip_t k = classify(s, enabled);
    if (k != skip_t::use) {
      if (k == skip_t::not_configured) c->not_configured++;
      in_run = false;  // the build ends a run at every signal it skips
      continue;
    }
    if (static_cast<int>(s.mailbox) < st.mailbox) return config_error("mailbox index not up counting", i);
    if (static_cast<int>(s.mailbox) != st.mailbox) {
      // The row counter and multiplex state restarts per mailbox, yet survives a skipped signal
      // within it, unlike the run state.
      st = check_t{};
      st.mailbox = s.mailbox;
      in_run = false;
    }
    if (!in_run) {
      c->msgs++;
      in_run = true;
      run_mux = false;
    }
    if (s.rc_type == CANIN_PLAIN && st.rc) return config_error("not multiplexed signal config after row counter config", i);
    if (s.rc_type == CANIN_ROW_COUNTER) {
      if (st.rc) return config_error("two row counter for one msg", i);
      st.rc = true;
    }
    if (s.rc_type == CANIN_MULTIPLEXED) {
      // insert_rightmost relies on this order. Equal values may follow each other: within a run
      // they share a node.
      if (st.mux && s.row_value < st.last_row) return config_error("row counter values not sorted per message", i);
      if (!st.rc) return config_error("multiplexed signal config before row counter config", i);
      st.mux = true;
      st.last_row = s.row_value;
      // Row values 0, 0, 3 in one run count two nodes; run_mux makes the first one count although
      // run_row also starts at 0.
      if (!run_mux || s.row_value != run_row) c->nodes++;
      run_mux = true;
      run_row = s.row_value;
    }
    if (!makes_commands(s)) continue;
    if (const char* why = layout_error(s)) return config_error(why, i);
    c->cmds += bytes_touched(s);
  }
  return true;
}

template <class T>
T* take(T* pool, uint32_t* used, uint32_t cap) {
  if (*used >= cap) {
    g_built.overflow = true;
    return nullptr;
  }
  return &pool[(*used)++];
}

// Compiles signal i into a chain of commands appended behind *tail. → false when out of room.
bool compile(uint32_t i, canin_cmd_t*** tail) {
  const CanInSignalConf_t& s = CanInSignalConf[i];
  uint32_t start = s.start_bit, n = s.length, h = start % 8u, t = bytes_touched(s);
  bool big = s.byte_order != 0;
  uint32_t end_bits = (start + n) % 8u;
  // Example with start bit 12, length 10: little-endian takes byte 1 with mask 0xF0, then byte 2
  // with 0x3F, and shifts right by 4; big-endian takes byte 2 with 0xFC, then byte 1 with 0x0F,
  // and shifts by 2. Accumulator byte 0 gets the least significant part, hence the descending
  // payload bytes for big-endian.
  uint32_t shift = big ? (8u - end_bits) % 8u : h;
  for (uint32_t k = 0; k < t; k++) {
    canin_cmd_t* c = take(g_built.cmds, &g_built.used.cmds, g_built.cap.cmds);
    if (!c) return false;
    uint32_t mask = 0xFF;
    if (!big) {
      c->byte = static_cast<uint8_t>(start / 8u + k);
      // A signal within one byte is first and last at once, so both of its masks are ANDed.
      if (k == 0) mask &= 0xFFu << h;
      if (k == t - 1 && end_bits != 0) mask &= (1u << end_bits) - 1u;
    } else {
      c->byte = static_cast<uint8_t>((start + n - 1u) / 8u - k);
      if (k == 0) mask &= 0xFFu << shift;
      if (k == t - 1 && h != 0) mask &= (1u << (8u - h)) - 1u;
    }
    c->mask = static_cast<uint8_t>(mask);
    c->pos = static_cast<uint8_t>(k);
    // A nonzero signal_plus1 makes run() store the value and clear its accumulator, so several
    // signals can share one list.
    if (k == t - 1) {
      c->signal_plus1 = static_cast<uint16_t>(i + 1);
      c->shift = static_cast<uint8_t>(shift);
    }
    **tail = c;
    *tail = &c->next;
  }
  bool is_signed = s.format == CANIN_SIGNED;
  // run() adds the extension mask when the sign bit is set: an 8-bit 0xFF with masks 0x80 and
  // 0xFFFFFF00 becomes 0xFFFFFFFF, that is -1. The length guards avoid shifts by 32 or more, which
  // are undefined for 32-bit operands; a signed 32-bit signal needs no extension.
  canin_sign_mask[i] = is_signed && n - 1u < 32u ? 1u << (n - 1u) : 0;
  canin_ext_mask[i] = is_signed && n < 32u ? ~0u << n : 0;
  return true;
}

// Lifts p's right child q above p; q's left subtree, whose keys lie between the two, moves under
// p. Setting both balances to 0 is right only for a right-heavy q, the case insert_rightmost
// produces.
void rotate_left(canin_msg_t* m, canin_node_t* p) {
  canin_node_t* q = p->right;
  p->right = q->left;
  if (q->left) q->left->parent = p;
  q->parent = p->parent;
  if (!p->parent) m->root = q;
  else if (p->parent->left == p) p->parent->left = q;
  else p->parent->right = q;
  q->left = p;
  p->parent = q;
  p->balance = 0;
  q->balance = 0;
}

// Keys arrive in ascending order: the new node becomes the right child of the rightmost node,
// and a single left rotation rebalances on the way up.
void insert_rightmost(canin_msg_t* m, canin_node_t* n) {
  if (!m->root) {
    m->root = n;
    return;
  }
  canin_node_t* r = m->root;
  while (r->right) r = r->right;
  r->right = n;
  n->parent = r;
  for (canin_node_t* p = r; p != nullptr; p = p->parent) {
    if (++p->balance == 0) return;
    if (p->balance == 2) {
      // The rotation restores the height from before the insertion, so the ancestors need no
      // update. Keys 1, 2, 3 end with 2 at the root.
      rotate_left(m, p);
      return;
    }
  }
}

// Second pass: one message record per run, its three kinds of lists and its tree.
bool build(uint32_t enabled) {
  canin_msg_t* m = nullptr;
  canin_cmd_t** plain_tail = nullptr;
  canin_cmd_t** row_tail = nullptr;
  canin_cmd_t** mux_tail = nullptr;
  canin_node_t* node = nullptr;
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    const CanInSignalConf_t& s = CanInSignalConf[i];
    if (classify(s, enabled) != skip_t::use) {
      // Ends the run, so a later signal of the same mailbox gets a record of its own, as
      // check_and_count counted it.
      m = nullptr;
      continue;
    }
    if (!m || m->mailbox != s.mailbox) {
      m = take(g_built.msgs, &g_built.used.msgs, g_built.cap.msgs);
      if (!m) return false;
      m->mailbox = s.mailbox;
      plain_tail = &m->plain;
      row_tail = &m->row;
      node = nullptr;
    }
    if (s.rc_type == CANIN_PLAIN && !compile(i, &plain_tail)) return false;
    if (s.rc_type == CANIN_ROW_COUNTER && !compile(i, &row_tail)) return false;
    if (s.rc_type != CANIN_MULTIPLEXED) continue;
    if (!node || node->key != s.row_value) {
      node = take(g_built.nodes, &g_built.used.nodes, g_built.cap.nodes);
      if (!node) return false;
      node->key = s.row_value;
      mux_tail = &node->cmds;
      insert_rightmost(m, node);
    }
    if (!compile(i, &mux_tail)) return false;
  }
  return true;
}

template <class T>
bool spare_clean(const T* pool, uint32_t cap) {
  static const T zero{};
  return memcmp(&pool[cap], &zero, sizeof zero) == 0;
}
}  // namespace

void CanIn_initConfig() {
  for (CanInMailBoxConf_t& b : CanInMailBoxConf) b = {CAN_INTF_FREE, CAN_ID_FREE, 0};
  for (CanInSignalConf_t& s : CanInSignalConf) {
    s = CanInSignalConf_t{};
    s.mailbox = CANIN_MAILBOX_FREE;
    s.timeout_ms = CANIN_NO_TIMEOUT;
  }
}

int CanIn_init() {
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    canin_timeout_cnt[i] = CANIN_NO_TIMEOUT;
    if (CanInSignalConf[i].timeout_ms == CANIN_NO_TIMEOUT) continue;
    // A supervised signal starts out with its substitute and has its full time-out for the first
    // frame to arrive.
    canin_timeout_cnt[i] = 0;
    canin_write_width(i, CanInSignalConf[i].substitute);
  }
  uint32_t in_use = 0;
  for (const CanInMailBoxConf_t& b : CanInMailBoxConf) in_use += b.intf != CAN_INTF_FREE;
  if (in_use == 0) {
    syslogx(CAN_LOG_INFO, "CanIn_Init: empty configuration");
    canin_initialized.store(true, std::memory_order_release);
    return 0;
  }

  uint32_t enabled = pinConfig_getCANmaxIntf();
  counts_t c;
  if (!check_and_count(enabled, &c)) return 1;

  // Zeroed, with one spare entry each that must still be zero after the build.
  g_built = built_t{};
  g_built.cap = c;
  // calloc also supplies the null list ends, null tree links and zero balances that build takes
  // for granted.
  g_built.msgs = static_cast<canin_msg_t*>(calloc(c.msgs + 1, sizeof(canin_msg_t)));
  g_built.cmds = static_cast<canin_cmd_t*>(calloc(c.cmds + 1, sizeof(canin_cmd_t)));
  g_built.nodes = static_cast<canin_node_t*>(calloc(c.nodes + 1, sizeof(canin_node_t)));
  for (void* p : {static_cast<void*>(g_built.msgs), static_cast<void*>(g_built.cmds), static_cast<void*>(g_built.nodes)})
    if (p) g_keep.push_back(p);
  if (!g_built.msgs || !g_built.cmds || !g_built.nodes) {
    syslogx(CAN_LOG_ERR, "CanIn_Init: not enough memory for CanIn");
    return 1;
  }
  bool built = build(enabled);

  // Signals on an interface that is not enabled are reported but do not fail the set-up; the
  // others still run.
  if (c.not_configured > 0) {
    (void)error_mgr_set(CAN_ERR_PATH_CANIN, CAN_ERR_TYPE_NOT_CONFIGURED, 0);
    syslogx(CAN_LOG_ERR, "CanIn_Init: CanIn configured %d signals on CANs that are not configured (Pins)!!(%d)",
            static_cast<int>(c.not_configured), static_cast<int>(enabled));
  } else {
    (void)error_mgr_clear(CAN_ERR_PATH_CANIN);
  }
  if (!built || g_built.overflow || !spare_clean(g_built.msgs, c.msgs) || !spare_clean(g_built.cmds, c.cmds) ||
      !spare_clean(g_built.nodes, c.nodes)) {
    syslogx(CAN_LOG_ERR, "CanIn_Init: more memory used than allocated");
    return 1;
  }

  for (uint32_t k = 0; k < g_built.used.msgs; k++) {
    canin_msg_t* m = &g_built.msgs[k];
    const CanInMailBoxConf_t& b = CanInMailBoxConf[m->mailbox];
    bool ext = can_id_extended(b.can_id);
    // m becomes the context of CanInRx_msg, which does not test canin_initialized: frames may be
    // decoded as soon as this call succeeds, so lists and sign masks must be complete by now.
    if (canRegisterRxFunc(b.intf, ext ? CAN_FORMAT_EXT_RX : CAN_FORMAT_STD, can_id_masked(b.can_id), CanInRx_msg, m) != 0) {
      (void)error_mgr_set(CAN_ERR_PATH_CAN01 + b.intf, CAN_ERR_TYPE_RXID_EXHAUSTED, 0);
      syslogx(CAN_LOG_ERR, "CanIn_Init: could not bind CAN message");
      return 1;
    }
  }
  syslogx(CAN_LOG_INFO, "CanIn_Init: CanIn successfully started (%d messages)", static_cast<int>(g_built.used.msgs));
  canin_initialized.store(true, std::memory_order_release);
  return 0;
}
