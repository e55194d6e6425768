// CAN input's run-time structures: extraction commands, multiplex tree nodes and message records, built once by CanIn_init.
#pragma once

#include <cstdint>

#include "can_config.h"

// Takes (payload[byte] AND mask) into accumulator byte pos; the last command of a signal
// carries its number plus one and the final right shift.
struct canin_cmd_t {
  canin_cmd_t* next;
  uint16_t signal_plus1;  // 0 on all but a signal's last command
  uint8_t mask;
  uint8_t byte;
  uint8_t pos;
  uint8_t shift;
};

// One row value of a message's multiplexed signals (AVL tree keyed by the row value).
struct canin_node_t {
  canin_node_t* left;
  canin_node_t* right;
  canin_node_t* parent;
  uint32_t key;
  int8_t balance;  // height(right) - height(left)
  canin_cmd_t* cmds;
};

// One run of signals of one mailbox; the user context of its receive registration.
struct canin_msg_t {
  canin_node_t* root;
  canin_cmd_t* plain;
  canin_cmd_t* row;
  uint16_t mailbox;
};

// Per signal: the sign-bit mask and the extension mask (both 0 for a signal that is not signed),
// and the time-out counter (CANIN_NO_TIMEOUT: not supervised).
extern uint32_t canin_sign_mask[CANIN_SIGNALS];
extern uint32_t canin_ext_mask[CANIN_SIGNALS];
extern uint16_t canin_timeout_cnt[CANIN_SIGNALS];

// canin_write_width: writes value into the signal's slot with the width its length needs
// (1 byte up to 8 bits, 2 up to 16, else 4); the rest of the slot keeps its bytes.
void canin_write_width(uint32_t signal, uint32_t value);
