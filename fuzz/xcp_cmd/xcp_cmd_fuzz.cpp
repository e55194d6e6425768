// Fuzz target: sequences of command packets into the XCP slave's connected command processor,
// with DAQ send steps of every event between them; each input is one session from CONNECT to
// DISCONNECT. Input: packets as a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <new>

#include "clock.h"
#include "msgq.h"
#include "syslog.h"
#include "xcp.h"
#include "xcp_proto.h"

namespace {

constexpr uint8_t SET_REQUEST = 0xF9; // a store request ends the process by design: left out
constexpr xcpPeer_t TOOL = {0x7F000001, 40000};

bool slave_once() {
  static bool ok = [] {
    plat_clock_start();
    (void)syslog_queue_init();
    (void)syslog_init();
    if (xcpProtocolLayerInit(&xcpHandle, 0) != 0) return false;
    xcpHandle.transport = new (std::nothrow) XcpEthTransport(); // the record only: nothing is sent
    xcp_pid = 1;
    xcp_cp_num.store(1);
    return xcpHandle.transport != nullptr;
  }();
  return ok;
}

void drain() {
  XcpTxMsg m;
  while (msgQReceive(xcpHandle.txQueue, &m, sizeof m, NO_WAIT) > 0) {
  }
}

void packet(const uint8_t* p, uint32_t n) {
  xcpCommandProcessor(&xcpHandle, n, p, TOOL);
  drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!slave_once()) return 0;
  const uint8_t connect[] = {0xFF, 0};
  packet(connect, sizeof connect);
  uint16_t event = 0;
  for (size_t at = 0; at < size;) {
    uint32_t n = data[at++];
    if (n > size - at) n = static_cast<uint32_t>(size - at);
    if (n > 0 && data[at] != SET_REQUEST) packet(data + at, n);
    at += n;
    xcpSendDAQ(event++ % XCP_MAX_EVENT_CHANNEL);
    drain();
  }
  const uint8_t disconnect[] = {0xFE};
  packet(disconnect, sizeof disconnect);
  return 0;
}
