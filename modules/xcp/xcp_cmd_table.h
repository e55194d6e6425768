// The command table's row type and the handlers of the memory, paging and diagnostic commands.
#pragma once

#include <cstdint>

#include "xcp.h"

// A handler gets a packet at least as long as its row says. → XCP_OK when it answered (or, as
// CONNECT may, chose not to), else the error code to answer.
using xcpCmdHandler_t = uint8_t (*)(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
struct xcpCmdRow {
  uint8_t code;
  uint8_t minLen; // bytes of the request layout, command code included
  xcpCmdHandler_t fn;
};

uint8_t xcpCmdSetRequest(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdSetMta(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdUpload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdShortUpload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdBuildChecksum(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdUserCmd(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdDownload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdShortDownload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdSetCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetPagProcessorInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetSegmentInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetPageInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdSetSegmentMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetSegmentMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdCopyCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
// Dynamic DAQ (xcp_cmd_daq.cpp).
uint8_t xcpCmdSetDaqPtr(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdWriteDaq(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdSetDaqListMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdStartStopDaqList(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdStartStopSynch(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetDaqClock(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetDaqProcessorInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetDaqResolutionInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetDaqListInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdGetDaqEventInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdFreeDaq(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdAllocDaq(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdAllocOdt(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
uint8_t xcpCmdAllocOdtEntry(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t from);
