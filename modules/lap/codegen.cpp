// The hook table of the model partitions and the start-up step that fills it.
#include "codegen.h"

#include <cstdio>
#include <cstring>

#include "syslog.h"

namespace {
constexpr int NAME_LEN = 32;

struct partition_row_t {
  char name[NAME_LEN];
  codegen_hook_t hook;
};

// The partitions this program carries, found by their hook names (in place of a symbol
// lookup, whose 32-bit result cannot hold an address here).
partition_row_t g_partitions[CODEGEN_PARTITIONS] = {
    {"codegen_hookPartition_P1", codegen_hookPartition_P1},
    {"", nullptr},
    {"", nullptr},
};

bool slot_ok(int slot, int index) {
  return slot >= 0 && slot < CODEGEN_SLOTS && index >= 0 && index < CODEGEN_PARTITIONS;
}
}  // namespace

codegen_entry_t simulinkFuncs[CODEGEN_PARTITIONS][CODEGEN_SLOTS];

// Partition n lives in row n - 1, so 2 fills the second row. n = 1 is refused, which keeps the
// built-in hook from being replaced; a repeated n overwrites the earlier hook.
bool codegen_addPartition(int n, codegen_hook_t hook) {
  if (n < 2 || n > CODEGEN_PARTITIONS || !hook) return false;
  partition_row_t& row = g_partitions[n - 1];
  (void)snprintf(row.name, sizeof row.name, "codegen_hookPartition_P%d", n);
  row.hook = hook;
  return true;
}

codegen_hook_t codegen_findPartition(const char* name) {
  for (const partition_row_t& row : g_partitions)
    if (row.hook && std::strcmp(row.name, name) == 0) return row.hook;
  return nullptr;
}

// Partitions initialise in ascending order, and one without a hook is skipped. The first failure
// returns at once, so later partitions stay uninitialised and no raster slot runs.
int simulink_initialize() {
  for (int n = 1; n <= CODEGEN_PARTITIONS; n++) {
    char name[NAME_LEN];
    (void)snprintf(name, sizeof name, "codegen_hookPartition_P%d", n);
    codegen_hook_t hook = codegen_findPartition(name);
    if (!hook) continue;
    if (!codegen_wrapperInit(hook, n - 1)) {
      syslogx(LAP_PRIO_ERROR, "codegen_wrapperInit(): Init failed for Partition %d", n);
      return 0;
    }
  }
  // Goes from slot 9 down to slot 0, so the slowest rasters run first and the 1 ms step last. A
  // separate loop is needed because every partition found must be initialised before any step
  // runs.
  for (int slot = CODEGEN_SLOT_R1000MS; slot >= CODEGEN_SLOT_R1MS; slot--)
    for (int index = 0; index < CODEGEN_PARTITIONS; index++) callSimulinkFunc(slot, index);
  return 1;
}

int codegen_wrapperInit(codegen_hook_t hook, int index) {
  if (!hook || index < 0 || index >= CODEGEN_PARTITIONS) return 0;
  for (int slot = 0; slot < CODEGEN_SLOTS; slot++) simulinkFuncs[index][slot] = hook(slot);
  // A missing initialise function is only logged and the sequence goes on, whereas a refused
  // conversion table ends it before the event initialisation.
  if (codegen_entry_t e = hook(CODEGEN_SLOT_INITIALIZE); e.init)
    e.init(1);
  else
    syslogx(LAP_PRIO_ERROR, "codegen_wrapperInit(): No model initialize!");
  if (codegen_entry_t e = hook(CODEGEN_SLOT_CONV_TABLE); e.table) {
    if (!convRegisterVirtualMeasTable(static_cast<uint32_t>(index), e.table)) {
      syslogx(LAP_PRIO_ERROR, "convRegisterVirtualMeasTable(): Registering virtual conversion table failed for partition %d",
              index);
      return 0;
    }
  }
  if (codegen_entry_t e = hook(CODEGEN_SLOT_EVENT_INIT); e.fn) e.fn();
  return 1;
}

void callSimulinkFunc(int slot, int index) {
  if (!slot_ok(slot, index)) return;
  // Looks at the fn member alone: empty slots and those holding an init or table, such as 22 and
  // 23 of partition 1, do nothing here.
  if (void (*fn)() = simulinkFuncs[index][slot].fn) fn();
}

void codegen_rasterSlot(int slot) {
  for (int index = 0; index < CODEGEN_RASTER_PARTITIONS; index++) callSimulinkFunc(slot, index);
}
