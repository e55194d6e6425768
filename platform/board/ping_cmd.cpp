// "ping HOST [answer|silent]" on the board socket, over the platform ping's host table.
#include "ping_cmd.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board_sock.h"
#include "net.h"
#include "ping.h"

namespace {
std::once_flag g_once;

// Whether a host answers is kept only for the hosts told so; any other host is silent.
bool ping_command(int argc, const char* const* argv, std::string* out) {
  uint32_t host = 0;
  if (argc < 2 || argc > 3 || net_parse_ipv4(argv[1], &host) != 0) {
    *out = "usage: ping HOST [answer|silent] (HOST an IPv4 address a.b.c.d)";
    return false;
  }
  if (argc == 3) {
    const bool answer = std::strcmp(argv[2], "answer") == 0;
    if (!answer && std::strcmp(argv[2], "silent") != 0) {
      *out = "a host is set to answer or to stay silent, not \"" + std::string(argv[2]) + "\"";
      return false;
    }
    ping_set_answering(host, answer);
    return true;
  }
  char t[64];
  snprintf(t, sizeof t, "%s pings %u", ping_answering(host) ? "answering" : "silent", ping_count(host));
  *out = t;
  return true;
}
}  // namespace

void ping_cmd_attach() {
  std::call_once(g_once, [] {
    board_sock_add_command("ping", ping_command,
                           "ping HOST [answer|silent]: whether HOST answers the unit's pings and how often it was "
                           "pinged, or makes it answer or stay silent");
  });
}
