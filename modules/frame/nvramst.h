// Device-information store of the unit: part and serial number, life time, temperatures and counters.
#pragma once

#include <cstdint>

constexpr int NVRAMST_TEXT_LEN = 16; // part and serial number, revision dates: 16 characters, not terminated
constexpr int NVRAMST_MAC_LEN = 6;

// nvramst_init → 1 when the kernel side offers the store, 0 otherwise (logged).
[[nodiscard]] int nvramst_init();

// Getters and setters → the kernel's result (-1 failed); each takes the caller's buffer.
long nvramst_get_mac(uint8_t* mac);
long nvramst_get_lifeTime(uint32_t* seconds);
long nvramst_get_maxTECU(float* degC);
long nvramst_get_partNumber(char* text);
long nvramst_get_serialNumber(char* text);
long nvramst_get_revisionID(uint32_t* id);
long nvramst_get_revDates(char* text);
long nvramst_get_crashCounter(uint32_t* n);
long nvramst_get_brickCounter(uint32_t* n);
long nvramst_get_maxTDisp(float* degC);
long nvramst_set_mac(uint8_t* mac);
long nvramst_set_lifeTime(uint32_t* seconds);
long nvramst_set_maxTECU(float* degC);
long nvramst_set_partNumber(char* text);
long nvramst_set_serialNumber(char* text);
long nvramst_set_revisionID(uint32_t* id);
long nvramst_set_revDates(char* text);
long nvramst_set_crashCounter(uint32_t* n);
long nvramst_set_brickCounter(uint8_t* n);
long nvramst_set_maxTDisp(float* degC);
