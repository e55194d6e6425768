// Register maps of the FPGA cores the board drivers use, and the sizes of the drivers' tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipcore.h"

// ---- identification core -------------------------------------------------------
constexpr uint64_t ECFV_BASE = 0x40000000;
constexpr uint32_t ECFV_R_ID = 0x0, ECFV_R_VERSION = 0x4, ECFV_R_IDENT_NUMBER = 0x8;
constexpr ipcore_id_t ECFV_ID = 0x71333220; // "q32 "
constexpr uint32_t ECFV_VERSION_ENTRY = ipcore_entry(1, 0x00, 0);

// ---- analog input core ------------------------------------------------------------
constexpr uint64_t MADC_BASE = 0x40006000;
constexpr uint32_t MADC_R_ID = 0x000, MADC_R_VERSION = 0x004, MADC_R_CONTROL = 0x008;
constexpr uint32_t MADC_R_FILTERED = 0x100;   // + 4 x channel
constexpr uint32_t MADC_R_UNFILTERED = 0x200; // + 4 x channel
constexpr uint32_t MADC_CONTROL_ENABLE = 1u << 0;
constexpr uint32_t MADC_CHANNELS = 32;
constexpr ipcore_id_t MADC_ID = 0x4D616463; // "Madc"
constexpr uint32_t MADC_VERSION_ENTRY = ipcore_entry(1, 0x03, 0x0D);
// Counts of 5/4096 V, signed 16-bit in the low half of a value register.
constexpr float MADC_VOLTS_PER_COUNT = 5.0f / 4096.0f;
static_assert(MADC_R_FILTERED + 4 * MADC_CHANNELS <= MADC_R_UNFILTERED);
static_assert(MADC_R_CONTROL < MADC_R_FILTERED);

// The board's analog inputs 1..26 are channels 0..25; the others are internal measurements.
constexpr uint32_t ANA_INPUTS = 26;
static_assert(ANA_INPUTS <= MADC_CHANNELS);

// ---- sensor pull-ups: two banks of 16 expander ports ----------------------------
constexpr uint32_t PULLUP_BANKS = 2; // banks 1 and 2
constexpr uint32_t PULLUP_PORTS = 16;
static_assert(PULLUP_PORTS <= 32, "one image word per bank");
constexpr uint32_t PULLUP_WRITE_ATTEMPTS = 3;

// ---- AXI Quad SPI core -------------------------------------------------------------
constexpr uint32_t AXISPI_MODULES = 1;
constexpr uint64_t AXISPI_BASE = 0x40007000;
constexpr uint32_t AXISPI_CHIP_SELECTS = 3;
constexpr int AXISPI_IRQ = 65;
constexpr uint32_t AXISPI_R_DGIER = 0x1C, AXISPI_R_IPISR = 0x20, AXISPI_R_IPIER = 0x28, AXISPI_R_SRR = 0x40,
                   AXISPI_R_SPICR = 0x60, AXISPI_R_SPISR = 0x64, AXISPI_R_DTR = 0x68, AXISPI_R_DRR = 0x6C,
                   AXISPI_R_SPISSR = 0x70, AXISPI_R_RX_OCCUPANCY = 0x78;
constexpr uint32_t AXISPI_FRAMES_MAX = 16; // depth of the core's FIFOs
constexpr uint32_t AXISPI_SETTINGS = 4;    // phase/polarity settings 0..3
// Longest wait for a completion: 16 frames take microseconds at any clock the chips accept, so
// this only ends a transfer whose interrupt was lost or whose interrupt task is gone. It leaves
// room for the interrupt task being scheduled late on a busy host without real-time priorities.
constexpr int AXISPI_COMPLETION_WAIT_MS = 20;
static_assert(AXISPI_CHIP_SELECTS <= 16, "one slave-select bit per chip in the low half");

// ---- start-up chain -------------------------------------------------------------
constexpr int APAL_ERR_CODES = 36;

// ---- digital I/O on the processor's GPIO block -------------------------------------
constexpr uint16_t GPIO_DEVICE_ID = 1;
constexpr uint64_t GPIO_BASE = 0xE000A000;
constexpr uint32_t DIO_INPUTS = 14;  // dio_in_t 0..13
constexpr uint32_t DIO_OUTPUTS = 12; // dio_out_t 0..11
constexpr uint8_t DIO_NO_PIN = 0xFF; // a logical output without a pin
constexpr uint32_t DIO_BINARY_INPUTS = 4; // B_rev1..B_rev4 from inputs 10..13

// ---- wiring diagnosis and range monitor of the analog inputs -------------------------
constexpr uint32_t ADC_SUPERVISED_ROWS = 34;  // rows of both tables
constexpr uint32_t ADC_RANGE_ANA_BITS = 32;   // channels with a bit in the analog masks
constexpr uint32_t ADC_RANGE_SMALL_BITS = 8;  // ... in the differential and LVDT masks
constexpr uint32_t ADC_DIAG_READINGS = 10;    // readings averaged per pull-up state
constexpr int ADC_DIAG_TASK_PRIORITY = 140;
constexpr size_t ADC_DIAG_TASK_STACK = 10000;
// Error paths (rows ANA01.., the differential and the LVDT rows) and types of both supervisions.
constexpr uint32_t ADC_ERR_PATH_ANA = 1, ADC_ERR_PATH_DIFF = 65, ADC_ERR_PATH_LVDT = 129;
constexpr uint32_t ADC_ERR_SHORT_BAT = 5, ADC_ERR_SHORT_GND = 6, ADC_ERR_OPEN = 7, ADC_ERR_BELOW = 10,
                   ADC_ERR_ABOVE = 11;
// Windows of the verdict, mV, both ends inclusive.
constexpr float ADC_DIAG_NEAR_0_MV = 100.0f, ADC_DIAG_5V_LOW_MV = 4900.0f, ADC_DIAG_5V_HIGH_MV = 5100.0f;
static_assert(ADC_RANGE_ANA_BITS <= 32 && ADC_RANGE_SMALL_BITS <= 8, "one mask word per class");
