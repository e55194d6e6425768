// Memory access, calibration pages and the store request of the XCP slave.
//
// Every operation gives XCP_OK (255) or an XCP error code and runs in the transport's receive
// task; a refused access leaves the MTA where it was.
#pragma once

#include <cstdint>

#include "xcp.h"

constexpr uint8_t XCP_PID_ANY = 10;               // PID byte every tool address may carry
constexpr uint8_t XCP_SHORT_UPLOAD_MAX = 254;     // below MAX_CTO (the answer's PID byte)
constexpr uint8_t XCP_SHORT_DOWNLOAD_MAX = 247;   // MAX_CTO minus the request's 8-byte head
constexpr uint8_t XCP_CHECKSUM_CRC_16_CITT = 8;
constexpr uint8_t XCP_SESSION_STORE_CAL_REQ = 0x01;
constexpr uint8_t XCP_SET_REQUEST_STORE_CAL = 0x01;
// A store the platform could not make: the SYSTEM path raises "Media error".
constexpr uint32_t XCP_ERR_PATH_SYSTEM = 498;
constexpr uint32_t XCP_ERR_TYPE_MEDIA = 36;

// xcpPagInit: fills the paging tables of segment 0 from the calibration memory's layout.
void xcpPagInit(xcpHandle_t* ctx);
// xcpAddressConv: checks a tool address (extension 0, PID byte own or 10) and translates it:
// an address inside segment 0 moves to the same offset of the ECU page.
uint8_t xcpAddressConv(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t* out);
// xcpSetMTA: the MTA without translation, extension 0.
void xcpSetMTA(xcpHandle_t* ctx, uint32_t addr);
// xcpReadMem / xcpWriteMem: n bytes at the MTA (a diagnostic buffer or the calibration memory);
// the MTA advances by n on success.
uint8_t xcpReadMem(xcpHandle_t* ctx, uint32_t n, uint8_t* dst);
uint8_t xcpWriteMem(xcpHandle_t* ctx, uint32_t n, const uint8_t* src);
uint8_t xcpShortUpload(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t n, uint8_t* dst);
uint8_t xcpShortDownload(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t n, const uint8_t* src);
// xcpBuildChksum: CRC-16/CCITT-FALSE of the block at the MTA into *crc; the MTA advances.
uint8_t xcpBuildChksum(xcpHandle_t* ctx, uint32_t size, uint16_t* crc);
uint8_t xcpGetCalPage(xcpHandle_t* ctx, uint8_t segment, uint8_t mode, uint8_t* page);
uint8_t xcpSetCalPage(xcpHandle_t* ctx, uint8_t segment, uint8_t page, uint8_t mode);
uint8_t xcpCopyCalPage(xcpHandle_t* ctx, uint8_t srcSeg, uint8_t srcPage, uint8_t dstSeg, uint8_t dstPage);
// xcpStoreCalReq: the working page becomes the reference page and is stored; the process
// restarts once the store has ended well.
uint8_t xcpStoreCalReq(xcpHandle_t* ctx);
// xcpStoreCalReqCallback: completion of the store (result 0 stored, -1 failed), ctx as user.
void xcpStoreCalReqCallback(int result, void* user);
// xcpConLocalToGlobal → the virtual address with the application's PID in the high byte.
uint32_t xcpConLocalToGlobal(uint32_t addr);
