// Hooks between the application frame and the generated model partitions: the hook table,
// the start-up step that fills it, and the call through which the raster bodies run the steps.
#pragma once

#include <cstdint>

#include "conv_pages.h"
#include "lap_config.h"

// The slots of a partition's hook table.
enum codegen_slot_t : int {
  CODEGEN_SLOT_R1MS = 0,     // 0..9: the step of raster 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000 ms
  CODEGEN_SLOT_R1000MS = 9,
  CODEGEN_SLOT_LAP = 16,     // the lap-raster step
  CODEGEN_SLOT_EVENT_INIT = 21,
  CODEGEN_SLOT_CONV_TABLE = 22,
  CODEGEN_SLOT_INITIALIZE = 23,
  CODEGEN_SLOT_TERMINATE = 24,
};

// One slot: a step without arguments, the initialise function (its one argument is passed 1)
// or the partition's conversion table; at most one member is set, none for an empty slot.
struct codegen_entry_t {
  void (*fn)();
  void (*init)(int);
  const conv_page_desc_t* table;
};

// What a partition's hook function gives for each slot.
using codegen_hook_t = codegen_entry_t (*)(int slot);

// Filled once at start-up, by partition index (partition number − 1) and slot.
extern codegen_entry_t simulinkFuncs[CODEGEN_PARTITIONS][CODEGEN_SLOTS];

// The hook of partition 1, the lap and fuel model.
codegen_entry_t codegen_hookPartition_P1(int slot);

// codegen_addPartition → true when partition n (2 or 3) is registered under its hook name
// "codegen_hookPartition_P%d"; partition 1 is built in. Only before simulink_initialize.
[[nodiscard]] bool codegen_addPartition(int n, codegen_hook_t hook);
// codegen_findPartition → the hook registered under name, or nullptr.
codegen_hook_t codegen_findPartition(const char* name);

// simulink_initialize → 1: partitions 1..3 found were initialised and every raster slot ran
// once; 0: a partition failed (logged).
[[nodiscard]] int simulink_initialize();
// codegen_wrapperInit → 1: the partition's slots are filled, it is initialised, its conversion
// page registered and its event initialisation run; 0: the registration failed (logged).
[[nodiscard]] int codegen_wrapperInit(codegen_hook_t hook, int index);
// callSimulinkFunc: runs the slot's step when the slot holds one; nothing otherwise.
void callSimulinkFunc(int slot, int index);
// The raster bodies' call: slot s of partition indexes 0 and 1.
void codegen_rasterSlot(int slot);
