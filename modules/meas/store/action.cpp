// The actions' work on one writer, their ownership of data, and the file open and close rules.
#include "action.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meas_file.h"
#include "meas_drives.h"
#include "meas_app_store.h"
#include "syslog.h"
#include "task.h"
#include "virtual_file.h"
#include "writer.h"

namespace measure::store {

// A null writer or one of an invalid type is turned away here, so the executeFunc overrides use
// the writer without checking it again. Their bool becomes ACTION_DONE or ACTION_FAILED.
int Action::execute(Writer* writer) {
  if (writer == nullptr || !isValidType(writer->type())) return ACTION_NOT_CONCERNED;
  return executeFunc(writer) ? ACTION_DONE : ACTION_FAILED;
}

// ---- data and metadata ----------------------------------------------------------------------

ActionData::ActionData(uint32_t firstTimestamp, uint32_t timestamp, int32_t vfIdx, uint8_t* data, uint32_t length)
    : ActionVfIdx(firstTimestamp, timestamp, WRITERS_ALL, 0, vfIdx), data_(data), length_(length) {}

ActionData::ActionData(int32_t vfIdx, uint8_t forward, uint8_t* data, uint32_t length)
    : ActionVfIdx(0, 0, WRITERS_ALL, forward, vfIdx), data_(data), length_(length) {}

// The action owns the buffer, which must come from malloc or calloc. Writers only borrow it in
// executeFunc and must not free it.
ActionData::~ActionData() { std::free(data_); }

bool ActionData::executeFunc(Writer* writer) { return writer->write(vfIdx(), data_, length_); }

namespace {
// Frames of the status-block raster, status blocks and end timestamps belong to files whose
// data a pretrigger may discard: they are passed on whatever it drops.
uint8_t forwards(uint8_t hdrType) {
  return hdrType == HDR_SB_FRAME || hdrType == HDR_STATUS || hdrType == HDR_END_TS ? 1 : 0;
}
}  // namespace

// The base class is built before hdrType_ is set, so forwards() has to take the parameter and not
// the member.
ActionMetaData::ActionMetaData(int32_t vfIdx, uint8_t hdrType, uint8_t* data, uint32_t length)
    : ActionData(vfIdx, forwards(hdrType), data, length), hdrType_(hdrType) {}

bool ActionMetaData::executeFunc(Writer* writer) {
  return writer->writeMetaData(vfIdx(), data(), length(), hdrType_);
}

// ---- open and close -------------------------------------------------------------------------

namespace {
// Runs in the initialiser list, so a null file stops the construction before executeFunc could
// dereference it. What is thrown is a const char*, which a handler for std::exception does not
// catch.
VirtualFile* checked(VirtualFile* vfile) {
  if (vfile == nullptr) throw "ActionOpen(NULL, ...) received no vfile pointer";
  return vfile;
}
}  // namespace

ActionOpen::ActionOpen(int32_t measIdx, VirtualFile* vfile, int32_t vfIdx)
    : ActionVfIdx(0, 0, WRITERS_ALL, 1, vfIdx), measIdx_(measIdx), vfile_(checked(vfile)) {}

bool ActionOpen::executeFunc(Writer* writer) {
  // Makes a repeated open harmless: a writer already registered for this logging counts as success
  // and is not entered twice.
  if (vfile_->isRegisteredWriter(measIdx_, writer->getID())) return true;
  vfile_->registerWriter(measIdx_, writer->getID());
  char name[FILE_NAME_MAX + 1] = {};
  (void)vfile_->getFileName(name, sizeof name);
  syslogx(LOG_DEBUG, "ActionOpen::execute() - attached writer late %.15s", name);
  return true;
}

ActionClose::ActionClose(int32_t measIdx, int32_t vfIdx)
    : ActionVfIdx(0, 0, WRITERS_ALL, 1, vfIdx), measIdx_(measIdx) {
  // The file is only looked up here and stays in the table, because the writers still close it by
  // its index. Its file info is invalidated as soon as the action is built, before any writer
  // executes it.
  VirtualFile* vfile = virtualFiles().get(measIdx, vfIdx);
  if (vfile == nullptr) {
    syslogx(LOG_ERR, "ActionClose::ActionClose() - vfile index %d/%d is invalid!", measIdx, vfIdx);
    return;
  }
  vfile->invalidateFileInfo();
}

// Removal and deletion wait for the end of the action, so the VirtualFile outlives each
// executeFunc call. An index that no longer resolves is logged and nothing is deleted.
ActionClose::~ActionClose() {
  VirtualFile* vfile = virtualFiles().remove(measIdx_, vfIdx());
  if (vfile == nullptr) {
    syslogx(LOG_ERR, "ActionClose::~ActionClose() - vfile index %d/%d is invalid!", measIdx_, vfIdx());
    return;
  }
  delete vfile;
}

bool ActionClose::executeFunc(Writer* writer) { return writer->close(vfIdx()); }

// ---- flushes --------------------------------------------------------------------------------

bool ActionFlushFile::executeFunc(Writer* writer) { return writer->flush(vfIdx()); }
bool ActionFlushDir::executeFunc(Writer* writer) { return writer->flushDir(); }
bool ActionFlushAll::executeFunc(Writer* writer) { return writer->flushAll(); }

// ---- file copy ------------------------------------------------------------------------------

ActionFileCopy::ActionFileCopy(const CopyFile_t& copy)
    : Action(0, 0, WRITER_BFS, 1), copy_(copy),
      textLength_(copy.drive != nullptr ? static_cast<uint32_t>(strnlen(copy.drive, COPY_TEXT_MAX)) : 0) {}

// Frees the action's own text only; a started task works on a separate copy, so the action may end
// while the copying still runs.
ActionFileCopy::~ActionFileCopy() {
  if (copy_.owned) std::free(copy_.drive);
}

bool ActionFileCopy::executeFunc(Writer* writer) {
  char* text = copy_.drive;
  if (copy_.owned && text != nullptr) {
    // The extra zeroed byte ends the text: 5 characters take 6 bytes, of which 5 are copied.
    text = static_cast<char*>(std::calloc(1, textLength_ + 1));
    if (text == nullptr) {
      syslogx(LOG18_ERR, "ActionFileCopy::execute() calloc returned a NULL pointer.");
      return false;
    }
    std::memcpy(text, copy_.drive, textLength_);
  }
  char name[24];
  // Two neighbouring indices share a letter: 0 and 1 give 'A', 2 and 3 give 'B'.
  std::snprintf(name, sizeof name, "r_FileCpyTask%c", static_cast<char>('A' + writer->measIdx() / 2));
  // True later means that the task was started, not that the file was copied. Text that is not
  // owned is passed as it is and must stay valid for the task.
  const TASK_ID tid = taskSpawn(name, COPY_TASK_PRIORITY, VX_FP_TASK, COPY_TASK_STACK, meas_app_copyFileTask,
                                copy_.outing, copy_.lap, copy_.absLap, copy_.fragment, writer->measIdx(),
                                reinterpret_cast<long>(text), copy_.owned ? 1 : 0);
  if (tid == TASK_ID_ERROR) {
    // Without a task nobody else holds the duplicate, so it is released here; copy_.drive is left
    // to the destructor.
    if (copy_.owned) std::free(text);
    syslogx(LOG18_ERR, "ActionFileCopy::execute(): start of %s task failed!", name);
    return false;
  }
  return true;
}

}  // namespace measure::store
