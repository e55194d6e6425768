// CAN input at run time: decoding a received frame through its message's command lists, and the time-out supervision.
#include <cstring>

#include "canin.h"
#include "canin_internal.h"
#include "seram_layout.h"

static_assert(sizeof(memory_canin) == CANIN_SIGNALS * sizeof(uint32_t));

uint32_t canin_sign_mask[CANIN_SIGNALS];
uint32_t canin_ext_mask[CANIN_SIGNALS];
uint16_t canin_timeout_cnt[CANIN_SIGNALS];
std::atomic<bool> canin_initialized{false};

namespace {
// Runs one command list over the payload. → the value of the list's last signal (row: the row counter).
uint32_t run(const canin_cmd_t* c, const uint8_t* data) {
  uint64_t acc = 0;
  uint32_t last = 0;
  for (; c != nullptr; c = c->next) {
    acc |= static_cast<uint64_t>(data[c->byte] & c->mask) << (8 * c->pos);
    if (c->signal_plus1 == 0) continue;
    uint32_t sig = c->signal_plus1 - 1u;
    auto v = static_cast<uint32_t>(acc >> c->shift);
    if (v & canin_sign_mask[sig]) v += canin_ext_mask[sig];
    memory_canin[sig] = v;
    if (canin_timeout_cnt[sig] != CANIN_NO_TIMEOUT) canin_timeout_cnt[sig] = 0;
    last = v;
    acc = 0;
  }
  return last;
}

const canin_node_t* find(const canin_node_t* n, uint32_t key) {
  while (n != nullptr && n->key != key) n = key < n->key ? n->left : n->right;
  return n;
}
}  // namespace

void canin_write_width(uint32_t signal, uint32_t value) {
  uint32_t len = CanInSignalConf[signal].length;
  size_t width = len <= 8 ? 1 : len <= 16 ? 2 : 4;
  memcpy(&memory_canin[signal], &value, width);  // little-endian: the low bytes at the slot's start
}

int CanInRx_msg(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data) {
  const auto* m = static_cast<const canin_msg_t*>(context);
  if (dlc == 0 || m == nullptr) return 0;
  (void)run(m->plain, data);
  uint32_t row = m->row != nullptr ? run(m->row, data) : UINT32_MAX;
  if (const canin_node_t* n = find(m->root, row)) (void)run(n->cmds, data);
  return 0;
}

void CanIn_supervisor_1ms() {
  if (!canin_initialized.load(std::memory_order_acquire)) return;
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    uint16_t& cnt = canin_timeout_cnt[i];
    if (cnt == CANIN_NO_TIMEOUT || cnt >= CanInSignalConf[i].timeout_ms) continue;
    if (++cnt == CanInSignalConf[i].timeout_ms) canin_write_width(i, CanInSignalConf[i].substitute);
  }
}
