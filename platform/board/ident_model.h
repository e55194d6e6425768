// Register model of the FPGA's identification core at the top of the FPGA bus, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t IDENT_MODEL_BASE = 0x40000000;
constexpr uint32_t IDENT_MODEL_SIZE = 0x1000;
constexpr uint32_t IDENT_MODEL_ID = 0x71333220; // "q32 "
// Version 1.00.3 of healthy sources (hash 0x5A5).
constexpr uint32_t IDENT_MODEL_VERSION = (1u << 28) | (0u << 20) | (3u << 12) | 0x5A5u;
constexpr uint32_t IDENT_MODEL_NUMBER = 0x00010001;

// ident_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int ident_model_attach();

// ---- test interface -------------------------------------------------------
void ident_model_set_id(uint32_t id);
void ident_model_set_version(uint32_t version);
void ident_model_set_number(uint32_t number);
// Back to the healthy identifier, version and number.
void ident_model_reset();
