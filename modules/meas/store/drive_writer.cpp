// Drive writers: file entries, exclusive creation, writes cut back to whole items on a full or
// failing drive, flushing by age and size, read-only closes, and the drive's comings and goings.
#include "drive_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "backend.h"
#include "clock.h"
#include "drive.h"
#include "error_mgr.h"
#include "fs.h"
#include "meas_drives.h"
#include "syslog.h"
#include "task.h"
#include "virtual_file.h"

namespace measure::store {

namespace {
// Signed distance a - b of two time-base stamps, correct across the counter's wrap.
int32_t tsDiff(tsyn_timestamp_t a, tsyn_timestamp_t b) { return static_cast<int32_t>(a - b); }

uint32_t errorPath(const char* drive) {
  if (std::strcmp(drive, "meas2:") == 0) return ERR_PATH_REC_PART_02;
  if (std::strcmp(drive, "usb_meas:") == 0) return ERR_PATH_USB;
  return ERR_PATH_REC_PART_01;
}
}  // namespace

BFSWriter::BFSWriter(Backend* backend, int32_t measIdx, const char* drivePath, dataWriteCounts_t counts)
    : BFSWriter(WRITER_BFS, backend, measIdx, drivePath, counts) {}

BFSWriter::BFSWriter(uint8_t type, Backend* backend, int32_t measIdx, const char* drivePath,
                     dataWriteCounts_t counts)
    : Writer(type, measIdx, backend), drive_(drivePath), counts_(counts) {
  // Index 0 is a real file, so -1 has to mark "nothing created"; a zero would make a new writer
  // take an existing file 0 for its own.
  for (int32_t& c : created_) c = -1;
}

BFSWriter::~BFSWriter() { (void)taskStop(WAIT_FOREVER); }

bool BFSWriter::isOpen(int32_t vfIdx) {
  // Different files can fall on the same entry, so the stored index is compared before the entry
  // is believed.
  const WriterFileEntry_t& e = files_[slot(vfIdx)];
  return e.vfIdx == vfIdx && e.state == WF_OPEN && e.fd >= 0;
}

// Returns true only with the file open and its header in place. Other outcomes mark the entry
// WF_SKIPPED, so the file is not tried again on every frame and write() drops its data. The
// exception is an entry occupied by another file, which is left untouched.
bool BFSWriter::open(int32_t vfIdx) {
  WriterFileEntry_t& e = files_[slot(vfIdx)];
  if (e.vfIdx == vfIdx) {
    syslogx(LOG_WARN, "BFSWriter::open(): tried opening a file more than once, with failed attempts in the past");
  } else if (e.vfIdx != -1) {
    syslogx(LOG_ERR, "BFSWriter::open(): no empty file entry slot");
    return false;
  } else if (VirtualFile* vf = virtualFiles().get(measIdx(), vfIdx); vf == nullptr) {
    SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::open(): trying to access invalid vfile (%d/%d)", measIdx(), vfIdx);
  } else if (!vf->isRegisteredWriter(measIdx(), getID())) {
    syslogx(LOG_INFO, "BFSWriter::open(): Skipping file (%d) - writer not registered", vfIdx);
  } else {
    char name[FILE_NAME_MAX + 1] = {};
    bool reopened = false;
    if (!vf->getFileName(name, sizeof name) || name[0] == 0) {
      syslogx(LOG_ERR, "BFSWriter::open(): trying to access file, without name available (vfIdx %d)", vfIdx);
    } else if (!openFileAtomic(e, vfIdx, name, &reopened)) {
      SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::open(): failed to open file (%s/%s)", drive_, name);
    } else if (reopened || vf->writeHeader(this)) {
      return true;
    } else {
      SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::open(): failed to write header (%s)", name);
      if (e.fd >= 0) {  // a media failure has closed it already
        fs_close(e.fd);
        e.fd = -1;
      }
    }
  }
  e.vfIdx = vfIdx;
  e.state = WF_SKIPPED;
  return false;
}

bool BFSWriter::openFileAtomic(WriterFileEntry_t& e, int32_t vfIdx, const char* name, bool* reopened) {
  char path[WRITER_PATH_MAX + 2];
  const int n = std::snprintf(path, sizeof path, "%s/%s", drive_, name);
  // A shortened name could be another file's: refused rather than cut.
  if (n < 0 || static_cast<unsigned>(n) > WRITER_PATH_MAX) {
    syslogx(LOG_ERR, "BFSWriter::openFileAtomic() - failed to generate output name (%s)", name);
    return false;
  }
  const int s = slot(vfIdx);
  // Exclusive: a file already on the drive is never written over.
  int fd = fs_open(path, O_RDWR | O_CREAT | O_EXCL, 0777);
  // This is the way back into a file after the drive was gone: it needs both the index in created_
  // and the same path, which freeEntry() keeps for this purpose. open() then leaves out the
  // header, as the file already has one.
  if (fd < 0 && errno == EEXIST && created_[s] == vfIdx && std::strcmp(files_[s].path, path) == 0) {
    fd = fs_open(path, O_WRONLY | O_APPEND, 0777);  // this writer's own copy: it goes on at its end
    *reopened = fd >= 0;
  } else if (fd < 0 && errno == EEXIST) {
    syslogx(LOG_ERR, "BFSWriter::openFileAtomic: '%s' exists already, not written over", path);
    return false;
  }
  if (fd < 0) {
    syslogx(LOG_ERR, "BFSWriter::openFileAtomic: fd open err %d '%s'", errno, path);
    return false;
  }
  char check[FS_PATH_MAX];
  if (fs_ioctl(fd, FIOGETNAME, reinterpret_cast<intptr_t>(check)) != 0) {
    syslogx(LOG_ERR, "BFSWriter::openFileAtomic: FIOGETNAME failed on fd %d '%s'", fd, path);
    fs_close(fd);
    return false;
  }
  syslogx(LOG_DEBUG, "BFSWriter::openFileAtomic: fd %d opened and checked '%s', opening pF", fd, path);
  e = WriterFileEntry_t{};
  e.vfIdx = vfIdx;
  e.state = WF_OPEN;
  e.fd = fd;
  std::memcpy(e.path, path, static_cast<size_t>(n) + 1);
  // The total has to start at the existing length because mediaFailure() cuts the file at an
  // offset derived from it. With 4096 bytes on the drive and a total of 0, a failed first write
  // would empty the file.
  if (*reopened) {
    const off_t end = lseek(fd, 0, SEEK_END);
    e.total = end > 0 ? static_cast<uint32_t>(end) : 0;
  }
  created_[s] = vfIdx;
  // Tells disconnectedStateHandler() that there is something to close when the writer loses its
  // subscription.
  filesOpen_ = true;
  return true;
}

void BFSWriter::count(WriterFileEntry_t& e, uint32_t n) {
  e.total += n;
  // The age runs from the first byte not yet flushed, so this test must come before the addition.
  // Later writes do not renew it, otherwise a steady stream would never become old enough for
  // flushCheck().
  if (e.unflushed == 0) e.unflushedSince = time_getTimestamp();
  e.unflushed += n;
  // The recording raster reads both while this task adds.
  if (counts_.writes != nullptr) std::atomic_ref<uint32_t>(*counts_.writes).fetch_add(1, std::memory_order_relaxed);
  if (counts_.bytes != nullptr) std::atomic_ref<uint32_t>(*counts_.bytes).fetch_add(n, std::memory_order_relaxed);
  // A fast stream would never grow 500 ms old unflushed: its size brings it to the drive.
  if (e.unflushed >= WRITER_FLUSH_BYTES) (void)flush(e.vfIdx);
}

bool BFSWriter::write(int32_t vfIdx, const uint8_t* data, uint32_t length) {
  WriterFileEntry_t& e = files_[slot(vfIdx)];
  // Data for a skipped file is counted as dropped but reported as success, so only the action that
  // met the problem fails and not each one after it.
  if (e.vfIdx == vfIdx && e.state == WF_SKIPPED) {
    dropped_ += length;
    return true;
  }
  if (!mediumAvailable()) {
    // Only this file's entry or a free one is marked; an entry in use by another file keeps its
    // descriptor and state.
    if (e.vfIdx == vfIdx || e.vfIdx == -1) {
      if (e.fd >= 0) fs_close(e.fd);  // the drive is gone: the file stays as written
      e.fd = -1;
      e.vfIdx = vfIdx;
      e.state = WF_SKIPPED;
    }
    SYSLOGX_LIMITED(LOG_DEBUG, "BFSWriter::write() - skipping vfile (%d) due to media absence", vfIdx);
    return false;
  }
  if (!isOpen(vfIdx) && !open(vfIdx)) return false;
  if (e.fd < 0) {
    SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::write() - failed to get fileptr with index (%d)", vfIdx);
    return false;
  }
  // Taken before the loop because count() raises the total only after a complete write, and this
  // is the length to return to if the write stops halfway.
  const uint32_t before = e.total;
  uint32_t done = 0;
  // fs_write() may take only part of the data, so the rest is offered again. An interrupted call
  // is repeated; a result of 0 ends the loop like an error, as it would otherwise spin without
  // progress.
  while (done < length) {
    const ssize_t w = fs_write(e.fd, data + done, length - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<uint32_t>(w);
  }
  if (done == length) {
    if (length > 0) count(e, length);
    return true;
  }
  SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::write() - failed to write to file with index (%d)", vfIdx);
  // A result of 0 means the drive is still there, so it is full or failing and the file can be cut
  // back. If an item starts at 1000 and fails after 6 bytes were written by an earlier call,
  // before is 1006 but itemStart_ is 1000, and the cut goes to 1000.
  if (driveAvailable(drive_) == 0) {
    mediaFailure(e, itemStart_ >= 0 ? static_cast<uint32_t>(itemStart_) : before);
  } else {
    fs_close(e.fd);  // the drive went away under the write
    e.fd = -1;
    e.state = WF_SKIPPED;
  }
  dropped_ += length;
  return false;
}

// The attribute needs the open descriptor, so it is set before the close, and dirDirty_ must be
// set before flushDir(), which does nothing otherwise. The entry keeps its index as WF_SKIPPED, so
// later data is dropped until close() frees it.
void BFSWriter::mediaFailure(WriterFileEntry_t& e, uint32_t wholeLength) {
  // A reader must find whole items up to the end: the torn one goes, what stands is made
  // durable and closed for good.
  if (ftruncate(e.fd, wholeLength) != 0 || fs_ioctl(e.fd, FIOFLUSH, 0) != 0)
    syslogx(LOG_ERR, "BFSWriter: could not cut '%s' back to %u bytes (%s)", e.path, wholeLength, strerror(errno));
  e.total = wholeLength;
  e.unflushed = 0;
  (void)setAttrib(e, FS_ATTR_READONLY);
  fs_close(e.fd);
  e.fd = -1;
  e.state = WF_SKIPPED;
  dirDirty_ = true;
  (void)flushDir();
  syslogx(LOG_ERR, "BFSWriter: drive '%s' full or failing: '%s' ends at %u bytes, its later data dropped",
          drive_, e.path, wholeLength);
  (void)error_mgr_set(errorPath(drive_), ERR_TYPE_MEDIA, 1);
}

bool BFSWriter::writeMetaData(int32_t vfIdx, const uint8_t* data, uint32_t length, uint8_t hdrType) {
  // Notes where the record begins in an open file, so that a failure in a later part of it removes
  // the whole record and not just that part.
  itemStart_ = isOpen(vfIdx) ? files_[slot(vfIdx)].total : -1;
  const bool ok = Writer::writeMetaData(vfIdx, data, length, hdrType);
  // Cleared again so that a following plain write() is cut back to its own start and not to this
  // record's.
  itemStart_ = -1;
  return ok;
}

// Adds an attribute to those the file has. Without a medium there is nothing to change and the
// result is true. The descriptor must still be open, so callers set attributes before fs_close().
bool BFSWriter::setAttrib(WriterFileEntry_t& e, int attrib) {
  if (!mediumAvailable()) return true;
  if (e.fd < 0) {
    syslogx(LOG_ERR, "BFSWriter::setAttrib() - failed due to invalid FD, vfIdx %d, attrib %d", e.vfIdx, attrib);
    return false;
  }
  struct stat st{};
  if (fs_ioctl(e.fd, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)) != 0) {
    syslogx(LOG_ERR, "BFSWriter::setAttrib() - failed to get file attributes, vfIdx %d", e.vfIdx);
    return false;
  }
  // A mode without any write bit means read-only is already set: 0444 & 0222 is 0, while 0644 &
  // 0222 leaves 0200. The bit is carried over because FIOATTRIBSET receives the full set of
  // attributes.
  const int have = (st.st_mode & 0222) == 0 ? FS_ATTR_READONLY : 0;
  if (fs_ioctl(e.fd, FIOATTRIBSET, have | attrib) != 0) {
    syslogx(LOG_ERR, "BFSWriter::setAttrib() - failed to set file attributes, vfIdx %d, attrib %X, st_attrib %X",
            e.vfIdx, attrib, have);
    return false;
  }
  return true;
}

// Makes the entry available to another file but does not close the descriptor; the caller has to
// do that first. The path is copied out because the reset clears it.
void BFSWriter::freeEntry(WriterFileEntry_t& e) {
  const int32_t idx = e.vfIdx;
  char path[sizeof e.path];
  std::memcpy(path, e.path, sizeof path);
  e = WriterFileEntry_t{};
  // The path stays beside created_: a reopen of this writer's own file must match it.
  if (idx >= 0 && created_[slot(idx)] == idx) std::memcpy(e.path, path, sizeof path);
}

// A file that was skipped or never opened on this drive closes successfully, since there is
// nothing to finish. An entry marked open but without a descriptor is an error; it is freed all
// the same, so it cannot block its slot.
bool BFSWriter::close(int32_t vfIdx) {
  WriterFileEntry_t& e = files_[slot(vfIdx)];
  if (e.vfIdx == vfIdx && e.fd >= 0) {
    // Durable before read-only: a cut between the two must not leave a read-only file
    // without its tail.
    if (e.unflushed > 0 && mediumAvailable()) (void)flush(vfIdx);
    (void)setAttrib(e, FS_ATTR_READONLY);
    // The result is kept and the entry freed before it is examined, so a failing close still
    // releases the slot.
    const bool ok = fs_close(e.fd) == 0;
    freeEntry(e);
    if (!ok) {
      syslogx(LOG_ERR, "BFSWriter::close() - failed to close file with index (%d)", vfIdx);
      return false;
    }
    dirDirty_ = true;
    (void)flushDir();
    return true;
  }
  if (e.vfIdx == vfIdx && e.state == WF_OPEN) {
    syslogx(LOG_ERR, "BFSWriter::close() - failed to get fileptr with index (%d)", vfIdx);
    freeEntry(e);
    return false;
  }
  syslogx(LOG_DEBUG, "BFSWriter::close() - purely virtual file (%d)", vfIdx);
  if (e.vfIdx == vfIdx) freeEntry(e);
  return true;
}

// False also means that there was nothing to flush, so it is not a sign of an error by itself. On
// failure unflushed keeps its value and the data stays due for the next attempt.
bool BFSWriter::flush(int32_t vfIdx) {
  WriterFileEntry_t& e = files_[slot(vfIdx)];
  if (!mediumAvailable() || e.vfIdx != vfIdx || e.unflushed == 0) return false;
  if (e.fd < 0) {
    SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::flush(): file invalid: fd=%d, pFile=0x%08X", e.fd, 0u);
    return false;
  }
  if (fs_ioctl(e.fd, FIOFLUSH, 0) != 0) {
    SYSLOGX_LIMITED(LOG_ERR, "BFSWriter::flush(): FIOFLUSH failed");
    return false;
  }
  e.unflushed = 0;
  e.unflushedSince = time_getTimestamp();
  // Flushing the file does not sync the drive's directory; this leaves that to the next
  // flushDir(), so several flushed files can share one sync.
  dirDirty_ = true;
  return true;
}

// Syncs through a descriptor on the drive's root directory. dirDirty_ is cleared only after
// success, so a failed sync is tried again at the next flushCheck().
bool BFSWriter::flushDir() {
  if (!dirDirty_ || !mediumAvailable()) return false;
  const int fd = fs_open(drive_, O_RDONLY, 0);
  if (fd < 0) {
    syslogx(LOG_ERR, "BFSWriter::flushDir() open '%s' failed.", drive_);
    return false;
  }
  const int rc = fs_ioctl(fd, FIOSYNC, 0);
  fs_close(fd);
  if (rc != 0) {
    syslogx(LOG_ERR, "BFSWriter::flushDir() ioctl '%s' failed - ret %X", drive_, static_cast<unsigned>(rc));
    return false;
  }
  dirDirty_ = false;
  return true;
}

bool BFSWriter::flushAll() {
  if (!mediumAvailable()) return false;
  for (WriterFileEntry_t& e : files_)
    if (e.vfIdx >= 0 && e.unflushed > 0) (void)flush(e.vfIdx);
  (void)flushDir();
  return true;
}

// Used when the subscription is lost and when the task stops. Entries marked as skipped are freed
// too, so their files can be tried again later.
void BFSWriter::closeAll() {
  filesOpen_ = false;
  for (WriterFileEntry_t& e : files_)
    if (e.vfIdx >= 0 && !close(e.vfIdx)) freeEntry(e);
}

// Backend::step() takes out a writer for which this is false. The second condition gives a new
// writer twice the timeout, as its task may not have reached its first loop yet.
bool BFSWriter::alive() {
  const tsyn_timestamp_t now = time_getTimestamp();
  return tsDiff(now, lastLoop()) <= static_cast<int32_t>(WRITER_ALIVE_TIMEOUT) ||
         tsDiff(now, created()) <= static_cast<int32_t>(2 * WRITER_ALIVE_TIMEOUT);
}

// Flushes files whose oldest unflushed byte is from limit or earlier and sets the next check by
// the oldest one left. With an age of 500 ms and now at 1000, limit is 500: a file waiting since
// 400 is flushed, one waiting since 700 puts the next check at 1200. With none waiting it is a
// full age from now.
void BFSWriter::flushCheck(tsyn_timestamp_t limit) {
  bool waiting = false;
  tsyn_timestamp_t oldest = 0;
  for (WriterFileEntry_t& e : files_) {
    if (e.vfIdx < 0 || e.state != WF_OPEN || e.unflushed == 0) continue;
    if (tsDiff(e.unflushedSince, limit) <= 0) {
      (void)flush(e.vfIdx);
    } else if (!waiting || tsDiff(e.unflushedSince, oldest) < 0) {
      oldest = e.unflushedSince;
      waiting = true;
    }
  }
  (void)flushDir();
  nextFlushCheck_ = (waiting ? oldest : time_getTimestamp()) + WRITER_FLUSH_AGE;
}

void BFSWriter::taskStartCallback() {
  const uint32_t debounce = meas_app_driveAvDebounce(drive_);
  // With no drive the writer starts unsubscribed; taskMain() then goes to
  // disconnectedStateHandler(), which subscribes once the drive is ready.
  if (debounce == MEAS_DRIVE_ABSENT) {
    setMediumAvailable(false);
    syslogx(LOG_DEBUG, "BFSWriter::taskStartCallback() - drive not recognized (%s)", drive_);
    return;
  }
  setLastLoop(time_getTimestamp());
  setMediumAvailable(true);
  if (backend() != nullptr && backend()->subscribeData(this))
    syslogx(LOG_INFO, "BFSWriter::taskStartCallback() - mediaAvailable, subscribed to backend (debounce %dms)",
            static_cast<int>(debounce));
  // The drive's own answer ends the wait, not a count of delays: the tick clock and the time
  // base the debounce runs on drift apart on a busy host, and a first action met one
  // millisecond early would skip the whole first file. A time base that stands still ends
  // the wait after twice the settling time in delays, so the writer still takes its actions.
  const _Vx_ticks_t step = sysClkRateGet() / 10;
  // Counts the time asked for in delays of 100 ms each: a debounce of 500 ends the wait after at
  // most 10 of them. The 64-bit type keeps the doubled limit from overflowing.
  uint64_t waited = 0;
  for (uint32_t left = debounce; left != 0 && left != MEAS_DRIVE_ABSENT && isRunning() && waited < 2ull * debounce;
       left = meas_app_driveAvDebounce(drive_), waited += 100)
    taskDelay(step);
}

bool BFSWriter::disconnectedStateHandler() {
  // Files are closed before a new subscription, so the entries are free when actions arrive again.
  if (filesOpen_) closeAll();
  // 0 means the drive is present and has settled; while it is still settling it counts as not
  // available.
  const bool available = meas_app_driveAvDebounce(drive_) == 0;
  if (!available) {
    taskDelay(sysClkRateGet() / 5);
    return true;
  }
  setMediumAvailable(true);
  if (backend() != nullptr && backend()->subscribeData(this))
    syslogx(LOG_INFO, "BFSWriter::taskMain() - mediaAvailable, renewed subscription to backend");
  return true;
}

bool BFSWriter::taskMain() {
  const tsyn_timestamp_t now = time_getTimestamp();
  // This stamp is what alive() looks at. It is set once per pass, so an action that runs longer
  // than the timeout makes the writer look dead to the backend.
  setLastLoop(now);
  if (getID() == WRITER_ID_NONE) {
    // No action is being executed at this point, so the backend may stop protecting the old
    // position and trim past it.
    if (backend() != nullptr) backend()->releaseHeld(this);
    return disconnectedStateHandler();
  }
  // Done before fetching an action, so old data reaches the drive even when the queue is empty.
  if (tsDiff(now, nextFlushCheck_) >= 0) flushCheck(now - WRITER_FLUSH_AGE);
  // The result of execute() is not used: a failed action is not repeated, and the call to next()
  // in the following pass moves on.
  Action* a = backend() != nullptr ? backend()->next(this) : nullptr;
  if (a == nullptr) {
    taskDelay(sysClkRateGet() / 20);
    return true;
  }
  setCurrentAction(a);
  (void)a->execute(this);
  return true;
}

// Files that no close action has reached yet are flushed and closed here.
void BFSWriter::taskStopCallback() { closeAll(); }

USBWriter::USBWriter(Backend* backend, int32_t measIdx, const char* drivePath, dataWriteCounts_t counts)
    : BFSWriter(WRITER_USB, backend, measIdx, drivePath, counts) {
  // Not available until the drive has been seen, so nothing is written on an assumption.
  setMediumAvailable(false);
}

// The task is stopped here and not just in the base destructor, because by then virtual calls
// would reach BFSWriter's versions of taskMain() and taskStopCallback().
USBWriter::~USBWriter() { (void)taskStop(WAIT_FOREVER); }

bool USBWriter::taskMain() {
  // Asked anew in each pass since the stick can be pulled at any time; write() then closes the
  // file and skips it without trying the drive. The base class updates this state only at the
  // start and on reconnecting.
  setMediumAvailable(meas_app_driveAvDebounce(drive()) == 0);
  return BFSWriter::taskMain();
}

void USBWriter::taskStopCallback() {
  // The state may have changed since the last pass, and close() flushes and sets the read-only
  // attribute only if the medium is marked as available.
  setMediumAvailable(meas_app_driveAvDebounce(drive()) == 0);
  closeAll();
}

}  // namespace measure::store
