// Process identity and parameters handed over by the application manager: index, PID, addresses, ports, folders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seram_layout.h" // RtpIndex, the application index, lives in the signal page

// The parameter block the application manager fills (little-endian).
constexpr size_t APP_PARAM_SIZE = 280;
constexpr size_t APP_PARAM_HOME_LEN = 128;
constexpr size_t APP_PARAM_NVRAM_LEN = 129;
constexpr size_t DEVICE_IP_ADDR_LEN = 20;

extern uint8_t ApplMan_PID;
extern uint16_t app_pid;         // the PID every component uses
extern char device_ip_addr[DEVICE_IP_ADDR_LEN]; // own address as dotted text

// RtpManUsr_setIndex → 1.
int RtpManUsr_setIndex(uint32_t index);
// RtpManUsr_getIndex → the application index.
uint32_t RtpManUsr_getIndex();

// AppMan_init → 1 when the parameters were read, 0 otherwise (logged; the
// identity stays as it was).
[[nodiscard]] int AppMan_init();
// Getters of the parameter block (0 or "" before AppMan_init succeeded).
uint8_t AppMan_getPID();
uint32_t AppMan_getBaseBootCounter();
uint32_t AppMan_getIPv4Addr(); // most significant byte = first of the dotted form
uint32_t AppMan_getIPv4Mask();
uint16_t AppMan_getXCPPort();
uint16_t AppMan_getBC2PortOffset();
uint8_t AppMan_getCoreAffinity();
uint8_t AppMan_getCCPEnable();
const char* AppMan_getHomeDir();
const char* AppMan_getNvRAMDir();

// AppMan_getSymbolTableValue → the value of the named symbol of this process as
// the kernel side's symbol table gives it; 0 when unknown or when the call fails.
// Pointer-wide: a symbol is an address, and host addresses need 64 bits.
uintptr_t AppMan_getSymbolTableValue(const char* name);
