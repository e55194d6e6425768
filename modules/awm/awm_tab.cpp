// Dispatch of a type code to its module's operations.
#include "awm_tab.h"

namespace {
// Module types a test or benchmark brings along, for codes the program has no module for.
const awm_entry_t* test_types[AWM_TAB_ROWS];
}  // namespace

const awm_entry_t* awm_tab_entry(uint32_t code) {
  if (code >= AWM_TAB_ROWS) return nullptr;
  return AWM_Tab[code].kind == awm_row_t::present ? AWM_Tab[code].entry : test_types[code];
}

int awm_tab_register_test_type(uint16_t code, const awm_entry_t* entry) {
  if (code >= AWM_TAB_ROWS || AWM_Tab[code].kind == awm_row_t::present) return 0;
  test_types[code] = entry;
  return 1;
}
