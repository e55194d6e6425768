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

// ---- PWM core: 64 channels counting a 50 MHz tick ----------------------------------------
constexpr uint64_t MPWM_BASE = 0x40008000;
constexpr uint32_t MPWM_R_ID = 0x000, MPWM_R_VERSION = 0x004, MPWM_R_CONTROL = 0x008, MPWM_R_TLVL = 0x00C,
                   MPWM_R_TPOK = 0x014;
constexpr uint32_t MPWM_R_HIGH = 0x100;   // + 4 x channel
constexpr uint32_t MPWM_R_PERIOD = 0x200; // + 4 x channel
constexpr uint32_t MPWM_R_TDIAG = 0x300;  // + 4 x channel
constexpr uint32_t MPWM_CONTROL_ENABLE = 1u << 0;
constexpr uint32_t MPWM_CHANNELS = 64;
constexpr uint32_t MPWM_TDIAG_MAX = 0xFFFF;
constexpr uint32_t MPWM_PERIOD_AT_RESET = 16; // ticks, every channel
constexpr ipcore_id_t MPWM_ID = 0x6D50574D; // "mPWM"
constexpr uint32_t MPWM_VERSION_ENTRY = ipcore_entry(1, 0x01, 0x02);
constexpr double MPWM_TICKS_PER_S = 50e6;
// Frequencies a period of 17 .. 2^24 ticks carries: 50 MHz / 2^24 (2.98023224 Hz, exact in
// single precision, so the slowest period is 2^24 ticks and not one below) .. 50 MHz / 17
// (2941176.5 Hz as the nearest single-precision value).
constexpr float MPWM_FREQ_MIN = static_cast<float>(MPWM_TICKS_PER_S / 16777216.0);
constexpr float MPWM_FREQ_MAX = static_cast<float>(MPWM_TICKS_PER_S / 17.0);
static_assert(MPWM_FREQ_MAX == 2941176.5f && static_cast<float>(MPWM_TICKS_PER_S) / MPWM_FREQ_MIN == 16777216.0f);
static_assert(MPWM_R_HIGH + 4 * MPWM_CHANNELS <= MPWM_R_PERIOD && MPWM_R_PERIOD + 4 * MPWM_CHANNELS <= MPWM_R_TDIAG);
static_assert(MPWM_CHANNELS <= 64, "one TLvl and TPok bit per channel in two words at most");

// ---- low-side outputs and their switch -------------------------------------------------
constexpr uint32_t PWM_LS_OUTPUTS = 4; // PWM channels 0..3
static_assert(PWM_LS_OUTPUTS <= 32 && PWM_LS_OUTPUTS <= MPWM_CHANNELS, "TLvl and TPok bits of the first word");
constexpr uint32_t TLE6232_DEVICES = 1;
constexpr uint8_t TLE6232_CS = 2;
constexpr uint32_t TLE6232_SPI_SETTING = 1;
constexpr uint8_t TLE6232_CMD_DIAG = 0x80, TLE6232_CMD_CHECK = 0x94, TLE6232_CHECK_OK = 0xFF;
constexpr uint8_t TLE6232_OT_BIT = 1u << 4; // first answer byte, 0 = overtemperature
static_assert(2 * PWM_LS_OUTPUTS <= 8, "a 2-bit diagnosis code per output in one answer byte");
constexpr float PWMDIAG_TDIAG_S = 0.00024f;

// ---- revolution input core: four channels counting a 50 MHz tick --------------------------
constexpr uint64_t REVC_BASE = 0x4000A000;
constexpr uint32_t REVC_R_ID = 0x000, REVC_R_VERSION = 0x004, REVC_R_CONTROL = 0x008;
constexpr uint32_t REVC_R_CONFIG = 0x014;  // + 4 x channel
constexpr uint32_t REVC_R_TIMING1 = 0x080; // + 16 x channel: Zmin, Tmin
constexpr uint32_t REVC_R_TIMING2 = 0x084; // + 16 x channel: Tmax
constexpr uint32_t REVC_R_MEAS = 0x088;    // + 16 x channel: period count, sum of periods
constexpr uint32_t REVC_CHANNELS = 4;
constexpr uint32_t REVC_CORES = 1;
constexpr uint32_t REVC_TICKS_MAX = 0xFFFFFF; // 24-bit time fields
constexpr uint32_t REVC_FILTER_MAX = 63;      // 6-bit filter threshold and hysteresis
constexpr float REVC_TMIN_MAX_S = 0.5f;
constexpr double REVC_TICKS_PER_S = 50e6;
constexpr ipcore_id_t REVC_ID = 0x52657643; // "RevC"
constexpr uint32_t REVC_VERSION_ENTRY = ipcore_entry(1, 0x04, 0x1B);
static_assert(REVC_R_CONFIG + 4 * REVC_CHANNELS <= REVC_R_TIMING1);

// ---- measurement status LED: bits of the status word, set and cleared by the recording ---------
constexpr uint32_t LED_DRIVES_READY = 0x00008000;
constexpr uint32_t LED_CONDITIONS = 0x00010000;
constexpr uint32_t LED_DATA = 0x00020000;
constexpr uint32_t LED_LISTS = 0x00040000;
constexpr uint32_t LED_RUNNING = 0x00400000;
constexpr uint32_t LED_INITIALISED = 0x00800000;
constexpr uint32_t LED_REMOTE_FLASH = 0x01000000;
constexpr uint32_t LED_REMOTE_PHASE1 = 0x02000000;
constexpr uint32_t LED_REMOTE_PHASE2 = 0x04000000;
constexpr uint32_t LED_STATUS_AT_START = 0x00B80000; // the three fixed bits and "initialised"
constexpr uint32_t LED_STATECTRL_SHIFT = 16;          // statectrl_ok: bits 16..23

// ---- supply supervision and self-measurements ----------------------------------------------
constexpr uint32_t POWER_ON_DEBOUNCE_MS = 80; // high milliseconds before power counts as good again
constexpr uint32_t POWER_REINIT_AT = 10;      // counter value of the restart: the 70th high millisecond
static_assert(POWER_REINIT_AT < POWER_ON_DEBOUNCE_MS);
constexpr uint16_t POWER_CH_BATTERY = 29, POWER_CH_CURRENT = 30, POWER_CH_PTC = 31;
static_assert(POWER_CH_PTC < MADC_CHANNELS && POWER_CH_BATTERY >= ANA_INPUTS);
constexpr float POWER_BATTERY_DIVIDER = 5.2074f;
constexpr uint32_t POWER_SENSOR_SUPPLIES = 6; // 5 V x 4, 10 V, 12 V
constexpr uint8_t POWER_USB_UNKNOWN = 0xFF;
constexpr const char* POWER_RESTORE_TASK = "tPwrRestore";
constexpr int POWER_RESTORE_PRIORITY = 120; // below every raster
constexpr int POWER_RESTORE_STACK = 16384;
constexpr float TECU_SENSOR_MIN_V = 0.1f, TECU_SENSOR_MAX_V = 4.9f, TECU_FAULT_DEGC = 20.0f;
constexpr float TECU_OFFSET = 40.0f;
constexpr uint32_t LTECU_S_PER_UNIT = 360; // 0.1 h
constexpr uint32_t PTC_POINTS = 20;

// ---- XADC of the FPGA (AXI map): 16-bit codes in the low half of each register ----------------
constexpr uint64_t XADC_BASE = 0x40004000;
constexpr uint32_t XADC_R_TEMP = 0x200, XADC_R_VCCINT = 0x204, XADC_R_VCCAUX = 0x208, XADC_R_VCCPINT = 0x234,
                   XADC_R_VCCPAUX = 0x238, XADC_R_VCCDDR = 0x23C;
constexpr uint32_t XADC_R_TEMP_MAX = 0x280, XADC_R_VCCINT_MAX = 0x284, XADC_R_VCCAUX_MAX = 0x288,
                   XADC_R_VCCPINT_MAX = 0x2A0, XADC_R_VCCPAUX_MAX = 0x2A4;
constexpr uint32_t XADC_R_TEMP_MIN = 0x290, XADC_R_VCCINT_MIN = 0x294, XADC_R_VCCAUX_MIN = 0x298,
                   XADC_R_VCCPINT_MIN = 0x2B0, XADC_R_VCCPAUX_MIN = 0x2B4;
constexpr float XADC_DEGC_PER_CODE = 0.0076900483f, XADC_KELVIN = 273.15f;
