// Dispatch by command code to the handlers of the components, and the reply tables of the command interface.
#include <algorithm>
#include <array>

#include "comint.h"
#include "routing_cmd.h"

namespace {
struct ci_code_row_t {
  uint16_t code;
  ci_handler_t own; // handled here; nullptr: the component above registers its handler at its start
};

// Every command code of the system, in ascending order; any other code is unknown.
constexpr ci_code_row_t CI_CODES[] = {
    {CI_CMD_ROUTE_RANGE, routing_set_table_entries_cmd},
    {CI_CMD_ROUTE_LIST, routing_set_table_entries_by_list_cmd},
    {CI_CMD_ROUTE_RESET, routing_initialize_routing_table_cmd},
    {CI_CMD_RETURN_TRUE, routing_return_cmd},
    {CI_CMD_RETURN_FALSE, routing_return_false_cmd},
    {CI_CMD_BOUNCE, routing_bounce_cmd},
    {CI_CMD_BOUNCE_RETURN, routing_bounce_return_cmd},
    {CI_CMD_RETURN_FUNC, routing_return_func},
    {0x0300, nullptr}, {0x0301, nullptr}, // data paths
    {0x0500, nullptr}, {0x0501, nullptr}, {0x0502, nullptr}, {0x0503, nullptr}, // lists by address
    {0x0504, nullptr}, {0x0505, nullptr}, {0x0506, nullptr},
    {0x0510, nullptr}, {0x0511, nullptr}, {0x0512, nullptr}, {0x0513, nullptr}, // lists by name
    {0x0514, nullptr}, {0x0515, nullptr}, {0x0516, nullptr}, {0x0517, nullptr}, {0x0518, nullptr},
    {0x0600, nullptr}, {0x0602, nullptr}, {0x0603, nullptr}, // time service
    {0x0F00, nullptr}, {0x0F01, nullptr}, {0x0F04, nullptr}, // version and lap-stack information
    {0x1100, nullptr}, // data-path notice
    {0x1200, nullptr}, {0x1201, nullptr}, {0x1202, nullptr}, {0x1203, nullptr}, // lap trigger
    {0x1204, nullptr}, {0x1205, nullptr}, {0x1206, nullptr}, {0x1207, nullptr},
    {0x1208, nullptr}, {0x1209, nullptr}, {0x120A, nullptr}, {0x120B, nullptr},
    {0x1500, nullptr}, // event
};
constexpr size_t CI_CODE_COUNT = std::size(CI_CODES);
static_assert(CI_CODE_COUNT == 46);
static_assert(std::is_sorted(std::begin(CI_CODES), std::end(CI_CODES),
                             [](const ci_code_row_t& a, const ci_code_row_t& b) { return a.code < b.code; }) &&
                  std::adjacent_find(std::begin(CI_CODES), std::end(CI_CODES),
                                     [](const ci_code_row_t& a, const ci_code_row_t& b) {
                                       return a.code == b.code;
                                     }) == std::end(CI_CODES),
              "codes are found by binary search");

// Written at start-up, read by the command task.
std::array<std::atomic<ci_handler_t>, CI_CODE_COUNT> g_handlers{};
std::array<std::atomic<ci_reply_op_t>, CI_REPLY_OP_COUNT> g_reply_ops{};
std::atomic<ci_reply_flag_setter_t> g_reply_flags{nullptr};

// row_of → the row index of a code, -1 when the system does not know it.
int row_of(uint16_t code) {
  const ci_code_row_t* r = std::lower_bound(std::begin(CI_CODES), std::end(CI_CODES), code,
                                            [](const ci_code_row_t& a, uint16_t c) { return a.code < c; });
  return r != std::end(CI_CODES) && r->code == code ? static_cast<int>(r - std::begin(CI_CODES)) : -1;
}
} // namespace

int ci_register_handler(uint16_t code, ci_handler_t handler) {
  int i = row_of(code);
  if (i < 0 || CI_CODES[i].own != nullptr) return 0;
  g_handlers[i].store(handler, std::memory_order_release);
  return 1;
}

void ci_serve_command(ci_msg_t* msg, const ci_arrival_t* arrival) {
  int i = row_of(ci_cmd(*msg));
  ci_handler_t h = i < 0 ? nullptr : CI_CODES[i].own != nullptr ? CI_CODES[i].own : g_handlers[i].load(std::memory_order_acquire);
  if (h == nullptr) {
    (void)comint_error(CI_ERR_UNKNOWN, msg);
    return;
  }
  ci_arrival_t local{};
  h(msg, arrival != nullptr ? arrival : &local);
}

int ci_register_reply_op(uint32_t op, ci_reply_op_t fn) {
  if (op < CI_REPLY_OP_FIRST || op - CI_REPLY_OP_FIRST >= CI_REPLY_OP_COUNT) return 0;
  g_reply_ops[op - CI_REPLY_OP_FIRST].store(fn, std::memory_order_release);
  return 1;
}

ci_reply_op_t ci_reply_op(uint32_t handle) {
  if (handle < CI_REPLY_OP_FIRST || handle - CI_REPLY_OP_FIRST >= CI_REPLY_OP_COUNT) return nullptr;
  return g_reply_ops[handle - CI_REPLY_OP_FIRST].load(std::memory_order_acquire);
}

void ci_register_reply_flags(ci_reply_flag_setter_t setter) { g_reply_flags.store(setter, std::memory_order_release); }

bool ci_set_reply_flag(uint32_t handle, uint16_t value) {
  ci_reply_flag_setter_t s = g_reply_flags.load(std::memory_order_acquire);
  return handle != 0 && s != nullptr && s(handle, value);
}
