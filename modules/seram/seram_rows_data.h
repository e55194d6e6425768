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

// Describes the data page as one macro that declares nothing itself: whoever expands it passes a
// macro as X, and the preprocessor calls that once per row, in the order written. Name, offset,
// type, count and value therefore stay together in every expansion, and an edit to one row reaches
// all of them. Nothing separates the rows, so X has to bring its own semicolon or comma. The
// element types and limits such as INT32_MIN are looked up where the list is expanded, so the
// fixed-width integer definitions must be visible there.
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
  X(CfgMat_CcpMr_CHAN_ADR, 0x19498, uint32_t, 200, 0)                         \
  X(CfgMat_CcpMr_CHAN_TIMEOUT, 0x197B8, int32_t, 200, -1)                     \
  X(CfgMat_CcpMr_CHAN_DEFAULT, 0x19AD8, int32_t, 200, 0)                      \
  X(CfgMat_CcpMr_DAQ_CANID, 0x19DF8, uint32_t, 20, 0)                         \
  X(CfgMat_CcpMr_CMD_CANID, 0x19E48, uint32_t, 2, 0)                          \
  X(CfgMat_CcpMr_CMDRET_CANID, 0x19E50, uint32_t, 2, 0)                       \
  X(CfgMat_CcpMr_Cond1_Adr, 0x19E58, int32_t, 2, -1)                          \
  X(CfgMat_CcpMr_Cond2_Adr, 0x19E60, int32_t, 2, -1)                          \
  X(CfgMat_CcpMr_Cond1_Val, 0x19E68, uint32_t, 2, 0)                          \
  X(CfgMat_CcpMr_Cond2_Val, 0x19E70, uint32_t, 2, 0)                          \
  X(CfgMat_CcpMr_DAQ_EVT_PRESC, 0x19E78, uint16_t, 20, 1)                     \
  X(CfgMat_CcpMr_STATIONADDRESS, 0x19EA0, uint16_t, 2, 65535)                 \
  X(CfgMat_CcpMr_STARTDELAY, 0x19EA4, uint16_t, 2, 65535)                     \
  X(CfgMat_CcpMr_CHAN_ADEXTR, 0x19EA8, uint8_t, 200, 0)                       \
  X(CfgMat_CcpMr_CHAN_SIZE, 0x19F70, uint8_t, 200, 0)                         \
  X(CfgMat_CcpMr_CHAN_DAQ, 0x1A038, uint8_t, 200, 0)                          \
  X(CfgMat_CcpMr_DAQ_MRID, 0x1A100, uint8_t, 20, 255)                         \
  X(CfgMat_CcpMr_DAQ_ID, 0x1A114, uint8_t, 20, 0)                             \
  X(CfgMat_CcpMr_DAQ_ODT_NUM, 0x1A128, uint8_t, 20, 0)                        \
  X(CfgMat_CcpMr_DAQ_EVT_CHAN, 0x1A13C, uint8_t, 20, 0)                       \
  X(CfgMat_CcpMr_CANINT, 0x1A150, uint8_t, 2, 255)                            \
  X(CfgMat_CcpMr_ACTIVE, 0x1A152, uint8_t, 2, 1)                              \
  X(CfgMat_CcpMr_MODE, 0x1A154, uint8_t, 2, 15)                               \
  X(CfgMat_CcpMr_BIGENDIAN, 0x1A156, uint8_t, 2, 1)                           \
  X(CfgMat_CcpMr_Cond1_size, 0x1A158, int8_t, 2, 0)                           \
  X(CfgMat_CcpMr_Cond2_size, 0x1A15A, int8_t, 2, 0)                           \
  X(CfgMat_CcpMr_Cond1_Op, 0x1A15C, uint8_t, 2, 0)                            \
  X(CfgMat_CcpMr_Cond2_Op, 0x1A15E, uint8_t, 2, 0)                            \
  X(CfgMat_CcpMr_CondComb_Op, 0x1A160, uint8_t, 2, 0)                         \
  X(CfgMat_XcpMr_TC_RELATE_TOTICKS, 0x1A162, uint8_t, 8, 0)                   \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_1, 0x1A16A, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_2, 0x1A172, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_3, 0x1A17A, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_4, 0x1A182, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_5, 0x1A18A, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_6, 0x1A192, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_7, 0x1A19A, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_UUID_8, 0x1A1A2, uint8_t, 8, 0)                     \
  X(CfgMat_XcpMr_TC_CLOCK_RELATED, 0x1A1AA, uint8_t, 8, 0)                    \
  X(CfgMat_XcpMr_TC_CLOCK_READABLE, 0x1A1B2, uint8_t, 8, 0)                   \
  X(CfgMat_XcpMr_TC_CLOCK_SYN, 0x1A1BA, uint8_t, 8, 0)                        \
  X(CfgMat_XcpMr_TC_TIMESTAMP_TICKS, 0x1A1C2, uint8_t, 8, 0)                  \
  X(CfgMat_XcpMr_TC_TIMESTAMP_RESOLUTION, 0x1A1CA, uint8_t, 8, 0)             \
  X(CfgMat_XcpMr_TC_TIMESTAMP_SIZE, 0x1A1D2, uint8_t, 8, 0)                   \
  X(CfgMat_XcpMr_TC_EPOCH, 0x1A1DA, uint8_t, 8, 0)                            \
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
  X(MEAS_MAXFILECNT_PART1, 0x1A398, uint32_t, 1, 679)                          \
  X(FILEFRAGMENTATION_TIME, 0x1A39C, uint16_t, 1, 300)                         \
  X(PCODE, 0x1A3A0, uint16_t, 1, 0x564B)                                       \
  X(FILEFRAGMENTATION_SIZE, 0x1A3A2, uint8_t, 1, 5)                            \
  X(MEAS_MAXFILECNT_PART2, 0x1A3A4, uint32_t, 1, 679)                          \
  X(MEAS_APP_DEBUG, 0x1A3AA, uint8_t, 1, 0)                                    \
  X(LOGGING2_TARGET_PARTITION, 0x1A3AB, uint8_t, 1, 0)                         \
  X(CfgMat_XcpMr_CHAN_ADR, 0x1A3AC, uint32_t, 1000, 0)                        \
  X(CfgMat_XcpMr_CHAN_TIMEOUT, 0x1B34C, int32_t, 1000, -1)                    \
  X(CfgMat_XcpMr_CHAN_DEFAULT, 0x1C2EC, int32_t, 1000, 0)                     \
  X(CfgMat_XcpMr_DAQ_CANID, 0x1D28C, uint32_t, 32, 0)                         \
  X(CfgMat_XcpMr_CMD_CANID, 0x1D30C, uint32_t, 8, 0)                          \
  X(CfgMat_XcpMr_CMDRET_CANID, 0x1D32C, uint32_t, 8, 0)                       \
  X(CfgMat_XcpMr_UDP_ADDRESS, 0x1D34C, uint32_t, 8, 0)                        \
  X(CfgMat_XcpMr_TIMESTAMP_TICKS, 0x1D36C, uint32_t, 8, 1)                    \
  X(CfgMat_XcpMr_Cond_Adr, 0x1D38C, int32_t, 8, -1)                           \
  X(CfgMat_XcpMr_Cond_Val, 0x1D3AC, uint32_t, 8, 0)                           \
  X(CfgMat_XcpMr_TC_TIMESTAMP_WRAP, 0x1D3CC, uint32_t, 8, 0)                  \
  X(CfgMat_XcpMr_DAQ_EVT_PRESC, 0x1D3EC, uint16_t, 32, 1)                     \
  X(CfgMat_XcpMr_UDP_PORT, 0x1D42C, uint16_t, 8, 0)                           \
  X(CfgMat_XcpMr_STARTDELAY, 0x1D43C, uint16_t, 8, 65535)                     \
  X(CfgMat_XcpMr_CHAN_ADEXTR, 0x1D44C, uint8_t, 1000, 0)                      \
  X(CfgMat_XcpMr_CHAN_SIZE, 0x1D834, uint8_t, 1000, 0)                        \
  X(CfgMat_XcpMr_CHAN_DAQ, 0x1DC1C, uint8_t, 1000, 0)                         \
  X(CfgMat_XcpMr_DAQ_MRID, 0x1E004, uint8_t, 32, 255)                         \
  X(CfgMat_XcpMr_DAQ_ID, 0x1E024, uint8_t, 32, 0)                             \
  X(CfgMat_XcpMr_DAQ_ODT_NUM, 0x1E044, uint8_t, 32, 0)                        \
  X(CfgMat_XcpMr_DAQ_EVT_CHAN, 0x1E064, uint8_t, 32, 0)                       \
  X(CfgMat_XcpMr_ACTIVE, 0x1E084, uint8_t, 8, 255)                            \
  X(CfgMat_XcpMr_TransportLayer, 0x1E08C, uint8_t, 8, 0)                      \
  X(CfgMat_XcpMr_CANINTF, 0x1E094, uint8_t, 8, 0)                             \
  X(CfgMat_XcpMr_BIGENDIAN, 0x1E09C, uint8_t, 8, 0)                           \
  X(CfgMat_XcpMr_TIMESTAMP_SIZE, 0x1E0A4, uint8_t, 8, 1)                      \
  X(CfgMat_XcpMr_TIMESTAMP_RESOLUTION, 0x1E0AC, uint8_t, 8, 1)                \
  X(CfgMat_XcpMr_Cond_size, 0x1E0B4, int8_t, 8, 0)                            \
  X(CfgMat_XcpMr_Cond_Op, 0x1E0BC, uint8_t, 8, 0)                             \
  X(seram_crc_cell, 0x1E110, uint16_t, 2, 0)
