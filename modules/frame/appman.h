// Process identity handed over by the application manager: index, PID and own address.
#pragma once

#include <cstdint>

extern uint32_t RtpIndex;        // application index (measurable)
extern uint8_t ApplMan_PID;
extern uint16_t app_pid;         // the PID every subsystem uses
extern char device_ip_addr[20];  // own address as dotted text

// RtpManUsr_setIndex → 1.
int RtpManUsr_setIndex(uint32_t index);
// RtpManUsr_getIndex → the application index.
uint32_t RtpManUsr_getIndex();
