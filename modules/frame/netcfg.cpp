// Network aliases and the default route; command texts are built from the address bytes alone.
#include "netcfg.h"

#include <cstdio>
#include <mutex>

#include "appman.h"
#include "kfxcall.h"
#include "syslog.h"

namespace {
constexpr int R_ALIAS = 17, R_ROUTE = 18;
constexpr size_t COMMAND_LEN = 64;

// The telemetry and ECU master tasks may add at the same time.
std::mutex g_lock;
uint32_t g_subnets[NETCFG_SUBNETS_MAX];
int g_subnet_count = 0;
bool g_gateway_set = false;
uint32_t g_gateway = 0;

constexpr uint32_t network_of(uint32_t a) { return a & 0xFFFFFF00u; }
int byte_of(uint32_t a, int i) { return static_cast<int>((a >> (24 - 8 * i)) & 0xFF); }
}  // namespace

long add_subnet(uint32_t a) {
  char cmd[COMMAND_LEN];
  {
    std::lock_guard<std::mutex> g(g_lock);
    uint32_t own = AppMan_getIPv4Addr();
    uint32_t net = network_of(a);
    if (net == network_of(own)) return -1;
    for (int i = 0; i < g_subnet_count; i++)
      if (g_subnets[i] == net) return -1;
    if (g_subnet_count >= NETCFG_SUBNETS_MAX) {
      SYSLOGX_LIMITED(147, "add_subnet: too many subnets (ignored): %d.%d.%d.%d", byte_of(a, 0), byte_of(a, 1),
                      byte_of(a, 2), byte_of(a, 3));
      return -1;
    }
    g_subnets[g_subnet_count++] = net;
    // The unit takes its own host number in the other network.
    snprintf(cmd, sizeof cmd, "gem0 inet add %d.%d.%d.%d netmask 255.255.255.0", byte_of(a, 0), byte_of(a, 1),
             byte_of(a, 2), byte_of(own, 3));
  }
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_ALIAS), kfx_addr(cmd));
}

long setDefaultGateway(uint32_t g) {
  char cmd[COMMAND_LEN];
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_gateway_set) {
      SYSLOGX_LIMITED(147, "setStandardGateway: tried to set standard gateway 2nd time: %d.%d.%d.%d", byte_of(g, 0),
                      byte_of(g, 1), byte_of(g, 2), byte_of(g, 3));
      return -1;
    }
    g_gateway_set = true;
    g_gateway = g;
    snprintf(cmd, sizeof cmd, "add default %d.%d.%d.%d", byte_of(g, 0), byte_of(g, 1), byte_of(g, 2), byte_of(g, 3));
  }
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_ROUTE), kfx_addr(cmd));
}
