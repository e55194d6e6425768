// Status blocks: the record "StateData V" that ends every measurement file and that a periodic
// refresh writes into a running file, and the task "r_sblk_task" that collects and writes it.
#pragma once

#include <cstdint>

#include "tsyn.h"

struct Mblk;
struct MeasAppStore_SbRequest;

// ---- layout (offsets in the record; "from 20" fields count from offset 20) -----------------
constexpr uint32_t SB_AREA = 4212;
constexpr uint32_t SB_HDR_LEN = 96;            // L of the header alone
constexpr uint32_t SB_OFF_L = 20;
constexpr uint32_t SB_OFF_DEVICE = 22;
constexpr uint32_t SB_OFF_RESERVED = 24;
constexpr uint32_t SB_OFF_PCODE = 32;
constexpr uint32_t SB_OFF_LAPSTK_PTR = 68;
constexpr uint32_t SB_OFF_PAGE01_PTR = 86;
constexpr uint32_t SB_OFF_LAPSTK_PTR2 = 90;
constexpr uint32_t SB_OFF_ITEMS = 116;
constexpr uint32_t SB_ITEM_NAME = 8;           // "PAGE_01" and its NUL
constexpr uint32_t SB_PAGE01_SIZE = 1056;
constexpr uint16_t SB_DEVICE_DEFAULT = 0x0C4A; // device id of a unit with ECU id 0
constexpr uint32_t SB_LEN_EMPTY_STACK = 1186;  // L with an empty lap stack
constexpr uint32_t SB_SIZE_EMPTY_STACK = 1206;
static_assert(SB_OFF_ITEMS + SB_ITEM_NAME + SB_PAGE01_SIZE + 3 * SB_ITEM_NAME + 2 == SB_SIZE_EMPTY_STACK);
static_assert(SB_SIZE_EMPTY_STACK - SB_OFF_L == SB_LEN_EMPTY_STACK);
// PAGE_01
constexpr uint32_t SB_P1_CREATED = 0;
constexpr uint32_t SB_P1_REQUESTED = 6;
constexpr uint32_t SB_P1_VERSIONS = 32;
constexpr uint32_t SB_P1_ECU_NAME = 416;
constexpr uint32_t SB_P1_FILE = 448;
constexpr uint32_t SB_P1_PROJECT = 528;
constexpr uint32_t SB_P1_LOG = 608;
constexpr uint32_t SB_P1_USER = 688;
constexpr uint32_t SB_P1_ANNOTATION = 768;
constexpr uint32_t SB_P1_EPK = 1024;
static_assert(SB_P1_EPK + 32 == SB_PAGE01_SIZE);

constexpr uint32_t SB_TIMEOUT = 5000;          // 0.5 s in timestamp units
constexpr uint32_t SB_BUFFER_EXTRA = 132;      // per-block buffer: record length + this
constexpr int SB_KIND_LAP = 0;
constexpr int SB_KIND_PER = 1;
constexpr uint16_t SB_DYN_PER = 0x8000;        // periodic status block in progress
constexpr uint16_t SB_DYN_LAP = 0x4000;        // lap status block in progress
constexpr uint16_t SB_DYN_INCOMPLETE = 0x0001;

constexpr const char* SBLK_TASK_NAME = "r_sblk_task";
constexpr int SBLK_TASK_PRIORITY = 130;
constexpr int SBLK_TASK_STACK = 0x3000;

// sblk_task_init → 1 once the task runs (also on a second call), 0 when it cannot be made.
int sblk_task_init(const char* name, int priority, int stack);
void sblk_task_laptrigger(uint16_t lap, uint16_t outing, tsyn_timestamp_t lapTs, uint32_t lapTime);
void sblk_task_trigger_slow();
void sblk_task_trigger_fast();
// sb_per_buffer_request → a zeroed buffer of length bytes, or none (logged).
uint8_t* sb_per_buffer_request(uint32_t length);
void sb_per_buffer_release(uint8_t* buffer);
void sb_store_block_dyn(Mblk* blk, const uint8_t* record);
// sb_create → 0 written, 2 in progress, 3 busy (the caller closes the file itself).
int sb_create(const MeasAppStore_SbRequest* req, int kind, int measType);
// sb_create_write → 0 written, 2 in progress, -1 busy.
int sb_create_write(const MeasAppStore_SbRequest* req, int kind, int measType);
void sblk_power_down();
void kqs_system_sd_data_changed(int filesDeleted);
// sb_get_project_code → PCODE in the low 16 bits, its complement in the high 16 bits.
uint32_t sb_get_project_code();
// sb_in_progress → true while a status block of either logging is being collected.
bool sb_in_progress();
// sblk_run_check: one pass of the task's work (the task runs it when woken; tests step it).
void sblk_run_check();
// sb_pages_put_versions: the version texts of the ten slots into PAGE_01 of both pages.
void sb_pages_put_versions();
// sblk_fast_mode → true while lap status blocks make the task run every 5 ms.
bool sblk_fast_mode();
// sblk_switched_off → true from the shutdown on.
bool sblk_switched_off();
