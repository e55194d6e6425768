// Register model of the FPGA PWM core: 64 channels of high time, period and diagnosis time with a write log, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t MPWM_MODEL_BASE = 0x40008000;
constexpr uint32_t MPWM_MODEL_SIZE = 0x1000;
constexpr uint32_t MPWM_MODEL_ID = 0x6D50574D; // "mPWM"
// Version 1.01.02 of healthy sources (hash 0x5A5).
constexpr uint32_t MPWM_MODEL_VERSION = (1u << 28) | (1u << 20) | (2u << 12) | 0x5A5u;
constexpr int MPWM_MODEL_CHANNELS = 64;
constexpr uint32_t MPWM_MODEL_PERIOD_AT_RESET = 16;
constexpr int MPWM_MODEL_LOG_DEPTH = 256; // writes kept, newest last

// mpwm_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int mpwm_model_attach();

// ---- test interface -------------------------------------------------------
void mpwm_model_set_id(uint32_t id);
void mpwm_model_set_version(uint32_t version);
// TLvl and TPok as the core reports them (bit c for channel c, channels 0..31).
void mpwm_model_set_tlvl(uint32_t bits);
void mpwm_model_set_tpok(uint32_t bits);
struct MpwmChannel {
  uint32_t high, period, tdiag;
};
// The registers of channel c (zeros for another channel).
MpwmChannel mpwm_model_channel(int c);
uint32_t mpwm_model_control();
enum class MpwmReg : uint8_t { High, Period, Tdiag };
struct MpwmWrite {
  uint64_t seq; // running number of channel writes since the process started
  int channel;
  MpwmReg reg;
  uint32_t value;
};
// The channel writes from seq on still in the log, oldest first (at most max copied) → how many.
int mpwm_model_writes_since(uint64_t seq, MpwmWrite* out, int max);
// The running number the next channel write will get.
uint64_t mpwm_model_write_mark();
// Writes that left a channel with its high time above its period (also recorded as board faults),
// and diagnosis times above 0xFFFF, since the process started.
uint64_t mpwm_model_order_faults();
// Back to reset: healthy identifier and version, control 0, every channel high 0 / period 16 /
// diagnosis 0, TLvl and TPok 0 (the log and the fault count go on).
void mpwm_model_reset();
