// Boot counter: this start counted on from the stored count; the unit's base count from the process parameters.
#include "bootcount.h"

#include "appman.h"
#include "nvram_dbs.h"
#include "syslog.h"

uint32_t bootCnt = 0;

namespace {
uint32_t g_base_boot = 0;
}  // namespace

void boot_count_ini() {
  uint32_t stored = 0;
  if (nvram_dbs_read(nvram_BootCnt_Elem, 0, &stored, sizeof stored) != sizeof stored) {
    syslogx(147, "boot_count_ini: could not read boot counter from nvram");
    stored = 0;
  }
  bootCnt = stored + 1;
  if (nvram_dbs_write(nvram_BootCnt_Elem, 0, &bootCnt, sizeof bootCnt) != sizeof bootCnt)
    syslogx(147, "boot_count_ini: could not write boot counter into nvram");
  g_base_boot = AppMan_getBaseBootCounter();
}

uint32_t boot_count_get() { return bootCnt; }
uint32_t base_boot_count_get() { return g_base_boot; }
