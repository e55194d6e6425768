// The board's 1-wire identity (ROM id).
#pragma once

#include <cstdint>

constexpr int OW_ROM_ID_LEN = 8;

// ow_readRomID → the kernel's result (-1 failed: logged, and rom holds zeros).
long ow_readRomID(uint8_t rom[OW_ROM_ID_LEN]);
