// The unit's two simulated CAN buses as the kernel side's CAN driver and its bridge share them.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "kfx_can.h"

namespace kern {

constexpr int CAN_SOURCE_UNIT = 0;   // the process's controller
constexpr int CAN_SOURCE_TEST = 1;   // the test interface
constexpr int CAN_REGISTRATIONS_MAX = 800;
constexpr int CAN_OBSERVED_MAX = 4096;  // frames the test interface keeps per bus
constexpr int CAN_TX_FIFO = 32;         // frames a controller holds before its transmits are refused
constexpr long CAN_BRIDGE_PORT_DEFAULT = 29536;

// A node attached to a bus (a bridge client): called for every frame another node puts on the
// bus, in bus order, with the bus's lock held; it must only queue the frame.
using can_listener_t = void (*)(void* ctx, int bus, const KernelCanFrame& f, int64_t t_ns);

// can_frame_valid → true for an identifier inside its format and a DLC code the frame type allows.
bool can_frame_valid(const KernelCanFrame& f);
// can_bus_carry: puts a valid frame of source on the bus, where every other node gets it. paced
// waits until the bus has carried the frames before it at the bus's bit rate. → 0, -1 bad bus or frame.
int can_bus_carry(int bus, const KernelCanFrame& f, int source, bool paced);
// can_bus_attach → the new node's source number (2 and up).
int can_bus_attach(int bus, can_listener_t fn, void* ctx);
// can_bus_detach: the node gets no frame once this returns.
void can_bus_detach(int bus, int source);

// The bridge on the unit's address (unit.conf can_bridge_port, 0 off). → 0 or -1 (logged).
int can_bridge_start();

}  // namespace kern
