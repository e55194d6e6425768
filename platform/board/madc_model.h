// Register model of the FPGA analog input core: 32 channels of filtered and unfiltered counts, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t MADC_MODEL_BASE = 0x40006000;
constexpr uint32_t MADC_MODEL_SIZE = 0x1000;
constexpr uint32_t MADC_MODEL_ID = 0x4D616463; // "Madc"
// Version 1.03.0D of healthy sources (hash 0x5A5).
constexpr uint32_t MADC_MODEL_VERSION = (1u << 28) | (3u << 20) | (0x0Du << 12) | 0x5A5u;
constexpr int MADC_MODEL_CHANNELS = 32;
constexpr uint32_t MADC_MODEL_COUNTS_PER_5V = 4096;
// The unused high half of a value register carries changing noise unless a fixed half is set.
constexpr int32_t MADC_MODEL_HIGH_NOISE = -1;

// madc_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int madc_model_attach();

// ---- test interface -------------------------------------------------------
void madc_model_set_id(uint32_t id);
void madc_model_set_version(uint32_t version);
// The signed 16-bit values the core converts for channel ch (0..31; others are ignored).
void madc_model_set_counts(int ch, int16_t filtered, int16_t unfiltered);
// A steady input of v volts on channel ch: both values, rounded to counts and
// limited to the 16-bit range.
void madc_model_set_volts(int ch, double v);
// The high half of every value register: a fixed 16-bit value, or MADC_MODEL_HIGH_NOISE.
void madc_model_set_high_half(int32_t half);
// The control register as last written (bit 0: conversion enabled).
uint32_t madc_model_control();
// Back to reset: healthy identifier and version, all inputs 0, noise, control 0.
void madc_model_reset();
