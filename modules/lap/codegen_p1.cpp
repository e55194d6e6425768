// The hook of partition 1: which function of the lap and fuel model fills which slot.
#include "application_vkt.h"
#include "codegen.h"

codegen_entry_t codegen_hookPartition_P1(int slot) {
  switch (slot) {
    case 0: return {application_vkt_step0, nullptr, nullptr};
    case 3: return {application_vkt_step1, nullptr, nullptr};
    case 6: return {application_vkt_step2, nullptr, nullptr};
    case CODEGEN_SLOT_EVENT_INIT: return {event_init_func_P1, nullptr, nullptr};
    case CODEGEN_SLOT_CONV_TABLE: return {nullptr, nullptr, &ConvInitTab_P1};
    case CODEGEN_SLOT_INITIALIZE: return {nullptr, application_vkt_initialize, nullptr};
    case CODEGEN_SLOT_TERMINATE: return {application_vkt_terminate, nullptr, nullptr};
    default: return {};
  }
}
