// The store interface: how the measurement application and the event logger hand frames,
// records, file opens, closes, flushes and copies to a measurement's recording store, whose
// handle is its Pretrigger. A null handle does nothing and gives 0 or false.
#pragma once

#include <cstdint>

#include "action.h"
#include "meas_app_store.h"

namespace measure::store {
class Pretrigger;
}
using measure::store::CopyFile_t;
using PreTrigHandle = measure::store::Pretrigger*;

// meas_app_PreTrigInit → the store of measurement measIdx (backend, pretrigger, drive writers),
// or none. seconds: the pretrigger time (0 or less, or not finite: none).
PreTrigHandle meas_app_PreTrigInit(int32_t measIdx, float seconds);
void meas_app_PreTrigDelete(PreTrigHandle pt);
void meas_app_PreTrigArm(PreTrigHandle pt);
void meas_app_PreTrigTrigger(PreTrigHandle pt);
// meas_app_PreTrigOpenFile: a failed open leaves info->vfIdx at -1 (and info its caller's).
void meas_app_PreTrigOpenFile(PreTrigHandle pt, MeasAppStore_FileInfo_s* info);
// meas_app_PreTrigPutMeasFrame: takes ownership of frame (malloc).
void meas_app_PreTrigPutMeasFrame(PreTrigHandle pt, int32_t vfIdx, uint8_t* frame, uint32_t length,
                                  uint32_t firstTs, uint32_t ts);
void meas_app_PreTrigPutMeasFrameCopy(PreTrigHandle pt, int32_t vfIdx, const uint8_t* frame, uint32_t length,
                                      uint32_t firstTs, uint32_t ts);
// meas_app_PreTrigPutMetaDataCopy: for the live file that covers ts.
void meas_app_PreTrigPutMetaDataCopy(PreTrigHandle pt, const uint8_t* data, uint32_t length, uint32_t ts,
                                     uint8_t hdrType);
void meas_app_PreTrigPutMetaDataVfCopy(PreTrigHandle pt, int32_t vfIdx, const uint8_t* data, uint32_t length,
                                       uint8_t hdrType);
void meas_app_PreTrigCloseFile(PreTrigHandle pt, int32_t vfIdx);
void meas_app_PreTrigCopyFile(PreTrigHandle pt, const CopyFile_t& copy);
void meas_app_PreTrigFlushFile(PreTrigHandle pt, int32_t vfIdx);
void meas_app_PreTrigFlushDir(PreTrigHandle pt);
// meas_app_PreTrigMeasStop: every measurement with a store (telemetry left out when asked).
void meas_app_PreTrigMeasStop(bool skipTelemetry);
bool meas_app_PreTrigMeasRunning(PreTrigHandle pt);
// meas_app_PreTrigCheckFragment → 0, 1 (size reached) or 2 (age reached).
int meas_app_PreTrigCheckFragment(PreTrigHandle pt);
void meas_app_PreTrigTriggerFragment(PreTrigHandle pt);
// The flushed queries → true when every flash (and USB) writer of every store has executed
// its last queued action.
bool meas_app_PreTrigIsInternalDataFlushed();
bool meas_app_PreTrigIsOfflineDataFlushed();
void meas_app_PreTrigGetMeasVarsPT(PreTrigHandle pt, int* state, uint32_t* bytes, uint32_t* peakBytes,
                                   uint32_t* count, uint32_t* peakCount);
void meas_app_PreTrigGetMeasVarsBE(PreTrigHandle pt, uint32_t* bytes, uint32_t* peakBytes, uint32_t* count,
                                   uint32_t* peakCount);

// The third writer kind is made by no configuration: its entry points answer as without one.
inline void* meas_app_hst_create() { return nullptr; }
inline void meas_app_hst_stop() {}
inline void meas_app_hst_QMV_atStart() {}
inline void meas_app_hst_getMeasVars() {}
inline bool meas_app_hst_sending() { return true; }
