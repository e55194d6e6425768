// Ping of a host by the unit: on this platform the answers are given by the kernel side's host table.
//
// No packet leaves the machine: a host answers when it is marked answering (tests and the
// board socket mark hosts); every other loopback host stays silent until the time-out. An
// address the unit may not send to (outside 127.0.0.0/8, where every unit of this platform
// lives) is refused at once and nothing is sent.
#pragma once

#include <cstdint>

// ping → 0 when the host answered; -1 with errno ETIMEDOUT when it did not answer within
// timeout_ms, ENETUNREACH for an address the unit may not send to.
int ping(uint32_t ipv4_host_order, int timeout_ms);

// ---- test interface -------------------------------------------------------------------------
// ping_set_answering: the host answers pings (or stops answering).
void ping_set_answering(uint32_t ipv4_host_order, bool answering);
// ping_answering → whether the host answers (a host never set does not).
bool ping_answering(uint32_t ipv4_host_order);
// ping_count → the pings sent to the host so far.
uint32_t ping_count(uint32_t ipv4_host_order);
