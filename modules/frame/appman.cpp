// Process identity and the application manager's parameter block, read once at start-up.
#include "appman.h"

#include <cstdio>
#include <cstring>

#include "kfxcall.h"
#include "syslog.h"

// Until the process parameters are read the identity is that of PID 0 on no address.
uint8_t ApplMan_PID = 0;
uint16_t app_pid = 0;
// The longest dotted form, four three-digit numbers, takes 15 characters and a terminator, so it
// fits these 20 bytes uncut.
char device_ip_addr[DEVICE_IP_ADDR_LEN] = "0.0.0.0";

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;
enum AppManOp : kfx_word_t { OP_READ_PARAM = 0, OP_SYMBOL = 4 };

// Offsets in the parameter block.
constexpr size_t OFF_PID = 0, OFF_AFFINITY = 1, OFF_BASE_BOOT = 4, OFF_IPV4 = 8, OFF_MASK = 12, OFF_XCP = 16,
                 OFF_PORT_OFFSET = 18, OFF_CCP = 20, OFF_HOME = 21, OFF_NVRAM = 149;
static_assert(OFF_HOME + APP_PARAM_HOME_LEN == OFF_NVRAM);
static_assert(OFF_NVRAM + APP_PARAM_NVRAM_LEN + 2 == APP_PARAM_SIZE); // two bytes of the PID list follow

// The defaults are what the getters return until AppMan_init succeeds.
struct AppParams {
  uint8_t pid = 0, affinity = 0, ccp = 0;
  uint32_t base_boot = 0, ipv4 = 0, mask = 0;
  uint16_t xcp_port = 0, port_offset = 0;
  char home[APP_PARAM_HOME_LEN] = "";
  char nvram[APP_PARAM_NVRAM_LEN] = "";
};
// Replaced as a whole after both checks of AppMan_init, so a failed read leaves the earlier values
// in place. It has no lock.
AppParams g_params;

// Built byte by byte, so neither the host's byte order nor an odd offset matters: bytes 0x34, 0x12
// give 0x1234.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// A folder text of the block; one the kernel side left unterminated is cut at its field's end.
void get_text(char* out, const uint8_t* p, size_t len) {
  memcpy(out, p, len);
  // The last byte is overwritten even when it held text, so a field of 128 bytes yields at most
  // 127 characters. len must be at least 1.
  out[len - 1] = 0;
}

AppParams decode(const uint8_t* b) {
  AppParams a;
  a.pid = b[OFF_PID];
  a.affinity = b[OFF_AFFINITY];
  a.base_boot = get_u32(b + OFF_BASE_BOOT);
  a.ipv4 = get_u32(b + OFF_IPV4);
  a.mask = get_u32(b + OFF_MASK);
  a.xcp_port = get_u16(b + OFF_XCP);
  a.port_offset = get_u16(b + OFF_PORT_OFFSET);
  a.ccp = b[OFF_CCP];
  get_text(a.home, b + OFF_HOME, APP_PARAM_HOME_LEN);
  get_text(a.nvram, b + OFF_NVRAM, APP_PARAM_NVRAM_LEN);
  return a;
}
}  // namespace

int RtpManUsr_setIndex(uint32_t index) {
  RtpIndex = static_cast<int32_t>(index);
  return 1;
}

uint32_t RtpManUsr_getIndex() { return static_cast<uint32_t>(RtpIndex); }

// Nothing global changes until the group check, the call and the load result have all passed.
int AppMan_init() {
  if (kfxcall_check(KFX_GROUP_APPMAN) == -1) {
    syslogx(PRIO_ERROR, "AppMan_init %d: compatibility check failed", static_cast<int>(RtpIndex));
    return 0;
  }
  uint8_t block[APP_PARAM_SIZE] = {};
  int32_t loaded = 0;
  if (kfxcall_mux(KFX_GROUP_APPMAN, 1, OP_READ_PARAM, &loaded, {kfx_addr(block)}) == -1) {
    syslogx(PRIO_ERROR, "AppMan_init %d: ReadParam: SysCall failed", static_cast<int>(RtpIndex));
    return 0;
  }
  // The call's own return value tells only whether the call failed; whether the parameters were
  // loaded comes separately in this result word.
  if (loaded != 1) {
    syslogx(PRIO_ERROR, "AppMan_init %d: ReadParam: load failed", static_cast<int>(RtpIndex));
    return 0;
  }
  g_params = decode(block);
  ApplMan_PID = g_params.pid;
  app_pid = g_params.pid;
  // Block bytes 4, 3, 2, 1 decode to 0x01020304, and shifting from the top prints 1, 2, 3, 4 in
  // that order.
  uint32_t a = g_params.ipv4;
  snprintf(device_ip_addr, sizeof device_ip_addr, "%d.%d.%d.%d", static_cast<int>(a >> 24),
           static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
  return 1;
}

uint8_t AppMan_getPID() { return g_params.pid; }
uint32_t AppMan_getBaseBootCounter() { return g_params.base_boot; }
uint32_t AppMan_getIPv4Addr() { return g_params.ipv4; }
uint32_t AppMan_getIPv4Mask() { return g_params.mask; }
uint16_t AppMan_getXCPPort() { return g_params.xcp_port; }
uint16_t AppMan_getBC2PortOffset() { return g_params.port_offset; }
uint8_t AppMan_getCoreAffinity() { return g_params.affinity; }
uint8_t AppMan_getCCPEnable() { return g_params.ccp; }
// This and the next getter return pointers into g_params, so a later successful AppMan_init
// changes the text behind them.
const char* AppMan_getHomeDir() { return g_params.home; }
const char* AppMan_getNvRAMDir() { return g_params.nvram; }

uintptr_t AppMan_getSymbolTableValue(const char* name) {
  if (!name) return 0;
  // The result word holds 32 bits; the whole address comes in the second argument.
  int32_t low = 0;
  uintptr_t value = 0;
  // Any non-zero result counts as failure here, whereas AppMan_init tests for -1 alone.
  if (kfxcall_mux(KFX_GROUP_APPMAN, 1, OP_SYMBOL, &low, {kfx_addr(name), kfx_addr(&value)}) != 0) {
    SYSLOGX_LIMITED(PRIO_ERROR, "AppMan_getSymbolTableValue(%d): SysCall failed", static_cast<int>(RtpIndex));
    return 0;
  }
  return value;
}
