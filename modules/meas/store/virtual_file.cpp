// Virtual files: writer registration, head replay, and the table of live files per measurement.
#include "virtual_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "measurement.h"
#include "syslog.h"
#include "writer.h"

namespace measure::store {

// The bit position is measIdx * WRITER_IDS_PER_MEAS + id, worked out in 64 bits so that a large
// measIdx cannot overflow before the range test. Measurement 0 with id 3 gives bit 3, mask 0x8; id
// 255 lands beyond bit 31 and gives 0. A mask of 0 makes the OR and AND-NOT below change nothing.
uint32_t writerBit(int32_t measIdx, uint8_t id) {
  const int64_t bit = int64_t{measIdx} * WRITER_IDS_PER_MEAS + id;
  return measIdx >= 0 && bit < 32 ? 1u << bit : 0;
}

// ---- VirtualFile ------------------------------------------------------------------------

VirtualFile::VirtualFile(int32_t index, MeasAppStore_FileInfo_s* info, uint32_t writerMask)
    : index_(index), info_(info), writerMask_(writerMask) {
  // The destructor does not run for an object whose constructor throws, which is why info_ is not
  // freed on this path. The thrown value is a plain string literal, so a handler has to catch
  // const char*.
  if (!createHeader()) throw "VirtualFile::VirtualFile() failed to create header!";
  syslogx(LOG_DEBUG, "VirtualFile::VirtualFile() created with index %d, writers 0x%08Xh, %s", index_, writerMask,
          info_->fileName);
}

VirtualFile::~VirtualFile() {
  syslogx(LOG_DEBUG, "VirtualFile::~VirtualFile() destroying index %d, %s", index_, info_->fileName);
  // The file info is released with free(), so it must come from the malloc family, not from new.
  std::free(info_);
}

bool VirtualFile::getFileName(char* buffer, size_t length) const {
  // The search is bounded because a name that fills its whole field may have no NUL. A
  // 12-character name needs a length of at least 13; a buffer too small is refused untouched
  // rather than given a cut-off name.
  const size_t n = strnlen(info_->fileName, FILE_NAME_MAX);
  if (buffer == nullptr || n + 1 > length) return false;
  std::memcpy(buffer, info_->fileName, n);
  buffer[n] = '\0';
  return true;
}

bool VirtualFile::checkFileInfoMatch(int32_t measIdx, uint32_t timestamp) const {
  // Both ends count: a file from 100 to 200 matches 100 and 200 but not 201.
  return info_->measType == measIdx && info_->startTs <= timestamp && timestamp <= info_->closeTs;
}

// The file info has to outlive its removal from the queue: measType is read right afterwards, and
// the destructor still logs the name and frees the memory.
void VirtualFile::invalidateFileInfo() {
  info_->vfIdx = -1;
  meas_app_file_queue_delete(info_);
  meas_app_set_next_closeable_file(info_->measType);
}

bool VirtualFile::isRegisteredWriter(int32_t measIdx, uint8_t id) const {
  const uint32_t bit = writerBit(measIdx, id);
  return bit != 0 && (writerMask() & bit) != 0;
}

void VirtualFile::registerWriter(int32_t measIdx, uint8_t id) {
  // One atomic read-modify-write, so writers changing their own bits at the same time do not lose
  // each other's changes.
  writerMask_.fetch_or(writerBit(measIdx, id), std::memory_order_acq_rel);
}

void VirtualFile::deregisterWriter(int32_t measIdx, uint8_t id) {
  writerMask_.fetch_and(~writerBit(measIdx, id), std::memory_order_acq_rel);
}

bool VirtualFile::writeHeader(Writer* writer) {
  Iterator<Action>* it = head_.createIterator("List::iterator", false);
  if (it == nullptr) return false;
  bool executed = false;
  bool complete = true;
  while (Action* action = it->next()) {
    const int rc = action->execute(writer);
    // The writer is asked after each action, so even an action that reported success leaves the
    // head incomplete if the writer is no longer alive.
    if (rc == ACTION_FAILED || !writer->alive()) {
      complete = false;
      break;
    }
    // A result that is neither failed nor done lets the replay go on without counting as applied.
    // A head made only of such actions, or an empty one, returns false.
    if (rc == ACTION_DONE) executed = true;
  }
  delete it;
  if (!complete || !executed) return false;
  // Only drive writers announce the header. The bound on measType protects the array index, and
  // the release store lets a task that acquires the flag also see what was done before it.
  if ((writer->type() & WRITERS_DRIVES) != 0 && info_->measType < MEAS_COUNT)
    meas[info_->measType].header_written.store(true, std::memory_order_release);
  return true;
}

// ---- VirtualFiles -----------------------------------------------------------------------

VirtualFiles::VirtualFiles() : Lock(true) {
  // First 0 and last -1 describe an empty range: loops from first to last do not run, and the
  // first file created gets index 0.
  for (int m = 0; m < MEAS_COUNT; m++) {
    first_[m].store(0);
    last_[m].store(-1);
  }
}

VirtualFiles::~VirtualFiles() {
  for (auto& row : slots_)
    for (auto& s : row) delete s.exchange(nullptr);
}

// Indexes only grow, while the slot is the index modulo VFILE_SLOTS. Were there 8 slots, file 8
// would need the slot of file 0 and be refused while file 0 is live, even with other slots free.
// On nullptr the file info still belongs to the caller.
VirtualFile* VirtualFiles::create(int32_t measIdx, MeasAppStore_FileInfo_s* info) {
  if (!validMeas(measIdx)) {
    syslogx(LOG_ERR, "VirtualFiles::create() illegal measIdx (%d)", measIdx);
    return nullptr;
  }
  ScopeLock sl(this, "VirtualFiles::create");
  if (!sl.locked()) return nullptr;
  const int32_t index = last_[measIdx].load(std::memory_order_relaxed) + 1;
  if (slot(measIdx, index).load(std::memory_order_relaxed) != nullptr) {
    syslogx(LOG_ERR, "VirtualFiles::create() file slots full");
    return nullptr;
  }
  // The new file starts with a copy of the table's current writer mask. nothrow covers the
  // allocation only; an exception from the constructor leaves here before the table is changed.
  VirtualFile* vfile = new (std::nothrow) VirtualFile(index, info, writerMask());
  if (vfile == nullptr) {
    syslogx(LOG_ERR, "VirtualFiles::create() failed to create virtual file");
    return nullptr;
  }
  // The slot is filled before last_ is raised, so a get() without the lock that sees the new last
  // index also finds the file behind it.
  slot(measIdx, index).store(vfile, std::memory_order_release);
  last_[measIdx].store(index, std::memory_order_release);
  info->vfIdx = index;
  return vfile;
}

int32_t VirtualFiles::find(int32_t measIdx, uint32_t timestamp) {
  if (!validMeas(measIdx)) return -1;
  ScopeLock sl(this, "VirtualFiles::find");
  if (!sl.locked()) return -1;
  const int32_t last = lastIndex(measIdx);
  for (int32_t i = firstIndex(measIdx); i <= last; i++) {
    VirtualFile* vfile = slot(measIdx, i).load(std::memory_order_acquire);
    if (vfile != nullptr && vfile->index() == i && vfile->checkFileInfoMatch(measIdx, timestamp)) return i;
  }
  return -1;
}

VirtualFile* VirtualFiles::get(int32_t measIdx, int32_t index) const {
  if (!validMeas(measIdx) || index < firstIndex(measIdx) || index > lastIndex(measIdx)) return nullptr;
  VirtualFile* vfile = slots_[measIdx][static_cast<uint32_t>(index) % VFILE_SLOTS].load(std::memory_order_acquire);
  // The index is compared because the slot may have been reused since the range test. The result
  // holds no claim on the file: it stays usable only until someone removes and deletes it.
  return vfile != nullptr && vfile->index() == index ? vfile : nullptr;
}

VirtualFile* VirtualFiles::remove(int32_t measIdx, int32_t index) {
  if (!validMeas(measIdx)) return nullptr;
  ScopeLock sl(this, "VirtualFiles::removeEntry");
  if (!sl.locked()) return nullptr;
  VirtualFile* vfile = get(measIdx, index);
  if (vfile == nullptr) return nullptr;
  slot(measIdx, index).store(nullptr, std::memory_order_release);
  // Only removing the oldest file moves first_, and it skips gaps left earlier: with 3, 4 and 5
  // live, removing 4 leaves first at 3, and removing 3 then moves it to 5. Removing the sole file
  // leaves first at last + 1, the empty range again.
  if (index == firstIndex(measIdx)) {
    const int32_t last = lastIndex(measIdx);
    int32_t first = index + 1;
    while (first <= last && slot(measIdx, first).load(std::memory_order_relaxed) == nullptr) first++;
    first_[measIdx].store(first, std::memory_order_release);
  }
  return vfile;
}

// This changes the table's mask only: files created later inherit the bit, those already live do
// not.
void VirtualFiles::registerWriter(int32_t measIdx, uint8_t id) {
  ScopeLock sl(this, "VirtualFiles::registerWriter");
  if (!sl.locked()) return;
  writerMask_.fetch_or(writerBit(measIdx, id), std::memory_order_acq_rel);
}

void VirtualFiles::deregisterWriter(int32_t measIdx, uint8_t id) {
  ScopeLock sl(this, "VirtualFiles::deregisterWriter");
  if (!sl.locked()) return;
  // The table's bit goes first and the lock is held throughout, so create() cannot hand the bit to
  // a new file while the live ones are being cleared.
  writerMask_.fetch_and(~writerBit(measIdx, id), std::memory_order_acq_rel);
  if (!validMeas(measIdx)) return;
  const int32_t last = lastIndex(measIdx);
  for (int32_t i = firstIndex(measIdx); i <= last; i++)
    if (VirtualFile* vfile = get(measIdx, i)) vfile->deregisterWriter(measIdx, id);
}

VirtualFiles& virtualFiles() {
  // Initialisation of a local static is thread-safe, so tasks racing on the first call get the
  // same table.
  static VirtualFiles* const table = new VirtualFiles();
  return *table;
}

}  // namespace measure::store
