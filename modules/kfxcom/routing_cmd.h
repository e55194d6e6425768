// Command handlers of the routing commands and the generic replies 0x0100..0x0107.
#pragma once

#include "ci_msg.h"

void routing_set_table_entries_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);         // 0x0100
void routing_set_table_entries_by_list_cmd(ci_msg_t* msg, const ci_arrival_t* arrival); // 0x0101
void routing_initialize_routing_table_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);  // 0x0102
void routing_return_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);                    // 0x0103
void routing_return_false_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);              // 0x0104
void routing_bounce_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);                    // 0x0105
void routing_bounce_return_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);             // 0x0106
void routing_return_func(ci_msg_t* msg, const ci_arrival_t* arrival);                   // 0x0107
