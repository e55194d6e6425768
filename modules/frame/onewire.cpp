// Reads the board's 1-wire ROM id through the kernel side; a failed read leaves no stale id behind.
#include "onewire.h"

#include <cstring>

#include "kfxcall.h"
#include "syslog.h"

long ow_readRomID(uint8_t rom[OW_ROM_ID_LEN]) {
  if (!rom) return -1;
  long rc = kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, 10), kfx_addr(rom));
  if (rc == -1) {
    memset(rom, 0, OW_ROM_ID_LEN);
    SYSLOGX_LIMITED(147, "Reading OWID failed");
  }
  return rc;
}
