// Diagnostic services over XCP: device information, the error memory and the clock, answered
// through the upload buffer and parameterised through the download buffer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t DIAG_UPLOAD_SIZE = 1024;
constexpr uint32_t DIAG_DOWNLOAD_SIZE = 256;
// Pseudo-addresses of the two buffers for the MTA: above the 24 bits of a tool address, so
// only USER_CMD can put the MTA on them and the calibration memory refuses them.
constexpr uint32_t DIAG_UPLOAD_ADDR = 0x01000000;
constexpr uint32_t DIAG_DOWNLOAD_ADDR = 0x01100000;
static_assert(DIAG_UPLOAD_ADDR > 0xFFFFFF && uint64_t{DIAG_UPLOAD_ADDR} + DIAG_UPLOAD_SIZE <= DIAG_DOWNLOAD_ADDR);
constexpr uint8_t DIAG_SUB_COMMAND = 0x20;
constexpr uint32_t DIAG_CARID_TEXT_MAX = 255; // program identifier, line feed and car identification
constexpr const char* DIAG_PRODUCT_NAME = "QRD8";
constexpr const char* DIAG_INTERFACE_VERSION = "1.8";

extern uint8_t diagUploadBuffer[DIAG_UPLOAD_SIZE];
extern uint8_t diagDownloadBuffer[DIAG_DOWNLOAD_SIZE];
extern uint16_t diagWriteCMDActive; // the service whose parameters the download buffer awaits, 0 none

// diagService → 0 success, 1 failure (unsupported or failed). On success *uplAddr / *dwnAddr
// are the pseudo-address of the buffer the tool reads or writes next (0 none) and b1, b2 the
// answer bytes.
int diagService(uint16_t number, const uint8_t* params, uint32_t* uplAddr, uint8_t* b1, uint8_t* b2,
                uint32_t* dwnAddr);
// diagService_write → 1 when the pending write was executed from buf, 0 otherwise.
int diagService_write(const uint8_t* buf);
// diagService_GetCarId: the car identification text, NUL-terminated within size bytes.
void diagService_GetCarId(char* buf, size_t size);
void diagService_GetProductName(char* buf, size_t size);
// diagService_addrInUplBuf / _addrInDwnBuf → whether the size bytes at addr lie inside that buffer.
bool diagService_addrInUplBuf(uint32_t addr, uint32_t size);
bool diagService_addrInDwnBuf(uint32_t addr, uint32_t size);
// The memory behind a pseudo-address the range test accepted.
uint8_t* diagService_uplPtr(uint32_t addr);
uint8_t* diagService_dwnPtr(uint32_t addr);
