// The store interface: each call becomes an action queued through the measurement's pretrigger.
#include "meas_app_pretrig.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "drive_writer.h"
#include "meas_app_main.h"
#include "meas_drives.h"
#include "measurement.h"
#include "pretrigger.h"
#include "sblk.h"
#include "syslog.h"
#include "virtual_file.h"

using namespace measure::store;

namespace {

// Allocates at least one byte, so a null result means out of memory and not an empty input. The
// copy must be released with free().
uint8_t* heapCopy(const uint8_t* data, uint32_t length) {
  auto* p = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (p != nullptr && length > 0) std::memcpy(p, data, length);
  return p;
}

// startWriter → true when the writer's task runs; a writer that cannot start is deleted.
bool startWriter(BFSWriter* w, const char* kind, int32_t measIdx) {
  char name[24];
  // The modulo keeps the number short enough for the buffer; index 0 gives "r_BFSWriter1".
  std::snprintf(name, sizeof name, "r_%s%d", kind, (measIdx + 1) % 100);
  // A null writer from a failed allocation takes the same path as a failed start; deleting null
  // does nothing.
  if (w != nullptr && w->taskStart(name, WRITER_PRIORITY, WRITER_STACK, VX_FP_TASK, STORE_CORE)) return true;
  syslogx(LOG_CRIT, "meas_app_PreTrigInit%d failed (%s could not be started)", measIdx, name);
  delete w;
  return false;
}

}  // namespace

// Builds the chain from the back: first the backend, then the pretrigger that takes it over, then
// the writers attached to the backend. Returns null only when the index is out of range or one of
// the first two cannot be made.
PreTrigHandle meas_app_PreTrigInit(int32_t measIdx, float seconds) {
  if (measIdx < 0 || measIdx >= MEAS_COUNT) return nullptr;
  Backend* backend = nullptr;
  // Creation can fail in two ways, a null from the nothrow new or a thrown text; both end as a
  // null pointer for the test below.
  try {
    backend = new (std::nothrow) Backend(measIdx);
  } catch (const char*) {
    backend = nullptr;
  }
  if (backend == nullptr) {
    syslogx(LOG_CRIT, "meas_app_PreTrigInit%d failed (Backend could not be created)", measIdx);
    return nullptr;
  }
  Pretrigger* pt = nullptr;
  try {
    pt = new (std::nothrow) Pretrigger(measIdx, seconds, backend);
  } catch (const char*) {
    pt = nullptr;
  }
  if (pt == nullptr) {
    syslogx(LOG_CRIT, "meas_app_PreTrigInit%d failed (Pretrigger could not be started)", measIdx);
    // No Pretrigger exists to own the backend, so it is released here.
    delete backend;
    return nullptr;
  }
  // A writer that fails to start is only logged; the handle is returned all the same.
  const meas_cnt_ref_t intern = meas_cnt_reference(measIdx, MEAS_CNT_WRITER_INTERN);
  const meas_cnt_ref_t usb = meas_cnt_reference(measIdx, MEAS_CNT_WRITER_USB);
  (void)startWriter(new (std::nothrow) BFSWriter(backend, measIdx, cfg_meas_getTargetPartition(measIdx),
                                                 dataWriteCounts_t{intern.writes, intern.bytes}),
                    "BFSWriter", measIdx);
  const char* copy = cfg_meas_getCopyPartition(measIdx);
  // The second writer is made only when a copy partition is configured and its name belongs to a
  // known drive.
  if (copy != nullptr && cfg_meas_getDevIdxFromDrvName(copy) >= 0)
    (void)startWriter(new (std::nothrow) USBWriter(backend, measIdx, copy, dataWriteCounts_t{usb.writes, usb.bytes}),
                      "USBWriter", measIdx);
  return pt;
}

// Stops the pretrigger's task and deletes the backend with it. A null handle is harmless.
void meas_app_PreTrigDelete(PreTrigHandle pt) { delete pt; }

void meas_app_PreTrigArm(PreTrigHandle pt) {
  if (pt != nullptr) pt->arm();
}

void meas_app_PreTrigTrigger(PreTrigHandle pt) {
  if (pt != nullptr) pt->trigger();
}

// Registers the virtual file, starts the size and age count for it and queues the open action.
// Failures on the way are logged, not returned to the caller.
void meas_app_PreTrigOpenFile(PreTrigHandle pt, MeasAppStore_FileInfo_s* info) {
  if (pt == nullptr) return;
  if (info == nullptr) {
    syslogx(LOG_ERR, "Pretrigger::openFile() NULL fileInfoPtr is invalid");
    return;
  }
  try {
    VirtualFile* vf = virtualFiles().create(pt->measIdx(), info);
    // Joins the texts thrown by the calls in this block, so one handler logs them all.
    if (vf == nullptr) throw "VFile.create() returned NULL";
    // Started before anything is queued for the file, because count() ignores bytes for an index
    // that is not the current one.
    pt->fragmenter().start(vf->index(), info->startTs, info->fileSize);
    Action* open = nullptr;
    try {
      open = new (std::nothrow) ActionOpen(pt->measIdx(), vf, vf->index());
    } catch (const char*) {
      open = nullptr;
    }
    // A null action is passed on deliberately: putAction() logs it.
    pt->putAction(open);
  } catch (const char* text) {
    syslogx(LOG_ERR, "%s", text);
  }
}

// Takes over the frame, which must come from malloc: it is freed here on failure and otherwise
// belongs to the action.
void meas_app_PreTrigPutMeasFrame(PreTrigHandle pt, int32_t vfIdx, uint8_t* frame, uint32_t length,
                                  uint32_t firstTs, uint32_t ts) {
  if (pt == nullptr) {
    std::free(frame);  // the frame was handed over: nobody else frees it
    return;
  }
  auto* a = new (std::nothrow) ActionData(firstTs, ts, vfIdx, frame, length);
  if (a == nullptr) std::free(frame);
  pt->putAction(a);
  // Uses the parameter and not the action, which may already be written and deleted by now.
  pt->fragmenter().count(vfIdx, length);
}

// The caller keeps its own frame; the copy is handed over and follows the ownership rule of
// meas_app_PreTrigPutMeasFrame.
void meas_app_PreTrigPutMeasFrameCopy(PreTrigHandle pt, int32_t vfIdx, const uint8_t* frame, uint32_t length,
                                      uint32_t firstTs, uint32_t ts) {
  if (pt == nullptr) return;
  uint8_t* copy = heapCopy(frame, length);
  if (copy == nullptr) {
    syslogx(LOG_ERR, "meas_app_PreTrigPutMeasFrameCopy failed to allocate memory.");
    return;
  }
  meas_app_PreTrigPutMeasFrame(pt, vfIdx, copy, length, firstTs, ts);
}

namespace {
// Takes over the copy: it goes into the action, or is freed when no action can be made.
void putMetaData(PreTrigHandle pt, int32_t vfIdx, uint8_t* copy, uint32_t length, uint8_t hdrType) {
  auto* a = new (std::nothrow) ActionMetaData(vfIdx, hdrType, copy, length);
  if (a == nullptr) {
    std::free(copy);
    return;
  }
  // The size has to be fetched before putAction(), after which the action may no longer exist.
  const uint32_t n = a->dataSize();
  pt->putAction(a);
  pt->fragmenter().count(vfIdx, n);
}
}  // namespace

void meas_app_PreTrigPutMetaDataCopy(PreTrigHandle pt, const uint8_t* data, uint32_t length, uint32_t ts,
                                     uint8_t hdrType) {
  if (pt == nullptr) return;
  // The file is looked up by timestamp before anything is copied, so data without a matching file
  // is dropped with nothing to free.
  const int32_t vfIdx = virtualFiles().find(pt->measIdx(), ts);
  if (vfIdx < 0) {
    SYSLOGX_LIMITED(LOG_ERR, "Pretrigger::putMetaData() no VFile timestamp match available (%u)", ts);
    return;
  }
  uint8_t* copy = heapCopy(data, length);
  if (copy == nullptr) {
    syslogx(LOG_ERR, "meas_app_PreTrigPutMetaDataCopy failed to allocate memory.");
    return;
  }
  putMetaData(pt, vfIdx, copy, length, hdrType);
}

// For callers that already know the file's index, so no lookup by timestamp is needed.
void meas_app_PreTrigPutMetaDataVfCopy(PreTrigHandle pt, int32_t vfIdx, const uint8_t* data, uint32_t length,
                                       uint8_t hdrType) {
  if (pt == nullptr) return;
  uint8_t* copy = heapCopy(data, length);
  if (copy == nullptr) {
    syslogx(LOG_ERR, "meas_app_PreTrigPutStatusBlockCopy failed to allocate memory.");
    return;
  }
  putMetaData(pt, vfIdx, copy, length, hdrType);
}

void meas_app_PreTrigCloseFile(PreTrigHandle pt, int32_t vfIdx) {
  // Goes through the same queue as the frames, so the close stays behind data put in earlier. An
  // allocation failure is logged by putAction().
  if (pt != nullptr) pt->putAction(new (std::nothrow) ActionClose(pt->measIdx(), vfIdx));
}

void meas_app_PreTrigCopyFile(PreTrigHandle pt, const CopyFile_t& copy) {
  if (pt == nullptr) return;
  auto* a = new (std::nothrow) ActionFileCopy(copy);
  if (a == nullptr) {
    syslogx(LOG_ERR, "Pretrigger::copyFile(): failed to create action");
    return;
  }
  pt->putAction(a);
}

// The flush is an action like any other: while the pretrigger is armed it waits in the buffer
// instead of reaching the writers at once.
void meas_app_PreTrigFlushFile(PreTrigHandle pt, int32_t vfIdx) {
  if (pt == nullptr) return;
  auto* a = new (std::nothrow) ActionFlushFile(vfIdx);
  if (a == nullptr) {
    syslogx(LOG_ERR, "Pretrigger::flushFile(): failed to create action %d", vfIdx);
    return;
  }
  pt->putAction(a);
}

void meas_app_PreTrigFlushDir(PreTrigHandle pt) {
  if (pt == nullptr) return;
  auto* a = new (std::nothrow) ActionFlushDir();
  if (a == nullptr) {
    syslogx(LOG_ERR, "Pretrigger::flushDir(): failed to create action");
    return;
  }
  pt->putAction(a);
}

// Empties the pretrigger buffers of all measurements, on request leaving out telemetry. Tasks,
// states and backends stay as they are.
void meas_app_PreTrigMeasStop(bool skipTelemetry) {
  for (int m = 0; m < MEAS_COUNT; m++) {
    Pretrigger* pt = meas[m].pretrigger;
    if (pt == nullptr || (skipTelemetry && m == MEAS_TYPE_TELE)) continue;
    syslogx(LOG_INFO, "meas_app_PreTrigMeasStop(%d)", m);
    pt->measStop();
  }
}

bool meas_app_PreTrigMeasRunning(PreTrigHandle pt) {
  if (pt == nullptr) return false;
  const int s = pt->state();
  // Running means that data goes to the backend or is just about to. An armed measurement is still
  // waiting and a stopped one is over; without a pretrigger the answer is true until the stop.
  return s == STATE_FLUSH || s == STATE_FLUSHED || s == PRETRIG_NONE;
}

// A null handle reports 0, the same as a file that is not yet due to close.
int meas_app_PreTrigCheckFragment(PreTrigHandle pt) { return pt != nullptr ? pt->fragmenter().check() : 0; }

void meas_app_PreTrigTriggerFragment(PreTrigHandle pt) {
  // Ends the counting for the current file: check() returns 0 until a file with a higher index is
  // started, so one due file is not reported again and again.
  if (pt != nullptr) pt->fragmenter().triggerFragment();
}

namespace {
// Flushed also needs the last files closed: a status block still being collected, or a file of
// the loggings still queued, would otherwise end up without status block, close and read-only.
bool flushed(uint8_t mask) {
  if (sb_in_progress() || MeasAppStore_filesQueued() != 0) return false;
  for (int m = 0; m < MEAS_COUNT; m++) {
    Pretrigger* pt = meas[m].pretrigger;
    // One measurement with unflushed data for a writer in the mask is enough for false; those
    // without a pretrigger do not count.
    if (pt != nullptr && !pt->backend()->isWriterDataFlushed(mask)) return false;
  }
  return true;
}
}  // namespace

bool meas_app_PreTrigIsInternalDataFlushed() { return flushed(WRITER_BFS); }
// Covers both the flash and the USB writer, mask 1 | 2 = 3, where the call above asks for flash
// alone.
bool meas_app_PreTrigIsOfflineDataFlushed() { return flushed(WRITERS_DRIVES); }

// Each output is optional. With a null handle none of them is written, so the caller should preset
// its variables.
void meas_app_PreTrigGetMeasVarsPT(PreTrigHandle pt, int* state, uint32_t* bytes, uint32_t* peakBytes,
                                   uint32_t* count, uint32_t* peakCount) {
  if (pt == nullptr) return;
  const PreTrigValues v = pt->values();
  if (state) *state = v.state;
  if (bytes) *bytes = v.bytes;
  if (peakBytes) *peakBytes = v.peakBytes;
  if (count) *count = v.count;
  if (peakCount) *peakCount = v.peakCount;
}

// The same rules as above, but for the backend's queue behind the pretrigger.
void meas_app_PreTrigGetMeasVarsBE(PreTrigHandle pt, uint32_t* bytes, uint32_t* peakBytes, uint32_t* count,
                                   uint32_t* peakCount) {
  if (pt == nullptr) return;
  const BackendValues v = pt->backend()->getMeasValues();
  if (bytes) *bytes = v.bytes;
  if (peakBytes) *peakBytes = v.peakBytes;
  if (count) *count = v.count;
  if (peakCount) *peakCount = v.peakCount;
}
