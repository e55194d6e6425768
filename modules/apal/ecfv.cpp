// Identification core: single register loads and the compatibility check of start-up.
#include "ecfv.h"

#include "apal_config.h"
#include "board.h"

ipcore_id_t ecfv_getID() { return board_read32(ECFV_BASE + ECFV_R_ID); }
ipcore_version_t ecfv_getVersion() { return board_read32(ECFV_BASE + ECFV_R_VERSION); }
uint32_t ecfv_getIdentNumber() { return board_read32(ECFV_BASE + ECFV_R_IDENT_NUMBER); }

bool ecfv_init() {
  ipcore_id_t id = ecfv_getID();
  return fpga_IPCoreCompatibilityCheck(id, ECFV_ID, ecfv_getVersion(), ECFV_VERSION_ENTRY);
}
