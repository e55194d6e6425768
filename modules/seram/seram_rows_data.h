// The data page: every calibration parameter and configuration table at its fixed offset, with its built-in value.
//
// This list is the only definition of the data page. From it come the page structure (one
// member per row), the global name of each parameter, the built-in default data set and the
// rows of the label registry; seram_layout.cpp checks at compile time that rows lie inside
// the page, do not overlap and keep the offsets that data sets and tools rely on.
//
// X(name, virtual address, element type, element count, built-in value)
//   - rows in rising address order; a text row (char) takes a string, the others a number
//     that every element starts with;
//   - a component adds its parameters by adding rows; the bytes between rows read as zero.
#pragma once

#define SERAM_REFPAGE_ROWS(X)                                                  \
  X(seram_start_text, 0x00000, char, 32, "SERAM_START_AREA_DUMMY")             \
  X(EPK, 0x00020, char, 33, "Q47_BASE_0637")                                   \
  X(ADC_DIAGNOSTIC, 0x00044, uint8_t, 1, 0)                                    \
  X(CfgMat_VC_config, 0x00048, uint8_t, 65532, 0)                              \
  X(CfgMat_Board_Channel, 0x10044, uint16_t, 256, 0)                           \
  X(CfgMat_AdjIndex, 0x10244, uint16_t, 256, 0xFFFF)                           \
  X(CfgMat_HWTindex, 0x10444, uint16_t, 34, 0)                                 \
  X(CfgMat_HWTRangeMonLower, 0x10488, int32_t, 34, INT32_MIN)                  \
  X(CfgMat_HWTRangeMonUpper, 0x10510, int32_t, 34, INT32_MAX)                  \
  X(CAN_BAUDRATES, 0x105A0, uint32_t, 2, 1000)                                 \
  X(CAN_SAMPLEPOINT, 0x105A8, float, 2, 75.0f)                                 \
  X(CAN_SJW, 0x105B0, uint8_t, 2, 1)                                           \
  X(CARID_VKT, 0x1A1E4, char, 32, "")                                         \
  X(ECU_ANNOTATION, 0x1A204, char, 256, "")                                   \
  X(CARID_VKT_WRITE, 0x1A304, uint8_t, 1, 0)                                   \
  X(ECU_ANNOTATION_WRITE, 0x1A305, uint8_t, 1, 0)                             \
  X(SIMU8_1, 0x1A306, uint8_t, 1, 0)                                          \
  X(SIMU8_2, 0x1A307, uint8_t, 1, 0)                                          \
  X(SIMU8_3, 0x1A308, uint8_t, 1, 0)                                          \
  X(SIMU8_4, 0x1A309, uint8_t, 1, 0)                                          \
  X(SIMU8_5, 0x1A30A, uint8_t, 1, 0)                                          \
  X(SIMU16_1, 0x1A30C, uint16_t, 1, 0)                                        \
  X(SIMU16_2, 0x1A30E, uint16_t, 1, 0)                                        \
  X(SIMU16_3, 0x1A310, uint16_t, 1, 0)                                        \
  X(SIMU16_4, 0x1A312, uint16_t, 1, 0)                                        \
  X(SIMU16_5, 0x1A314, uint16_t, 1, 0)                                        \
  X(DEFAULT_GATEWAY_DEVICE_IP, 0x1A316, uint8_t, 4, 0)                        \
  X(DATADELAY, 0x1A394, uint32_t, 1, 300)                                      \
  X(PCODE, 0x1A3A0, uint16_t, 1, 0x564B)                                       \
  X(MEAS_APP_DEBUG, 0x1A3AA, uint8_t, 1, 0)                                    \
  X(seram_crc_cell, 0x1E110, uint16_t, 2, 0)
