// VirtualFile: a measurement file as the store knows it before and while writers write it
// (name, position, the actions of its head); VirtualFiles: the table of the live files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "action.h"
#include "list.h"
#include "store_config.h"
#include "meas_app_store.h"

namespace measure::store {

class Writer;

class VirtualFile {
public:
  // VirtualFile: builds the head from the file info (which must name its configuration).
  // Throws "VirtualFile::VirtualFile() failed to create header!" when it cannot; the file
  // info then stays its maker's. Once made, the virtual file owns and frees it.
  VirtualFile(int32_t index, MeasAppStore_FileInfo_s* info, uint32_t writerMask);
  virtual ~VirtualFile();
  VirtualFile(const VirtualFile&) = delete;
  VirtualFile& operator=(const VirtualFile&) = delete;

  int32_t index() const { return index_; }
  MeasAppStore_FileInfo_s* fileInfo() const { return info_; }
  const List<Action>& head() const { return head_; }
  // getFileName → true when the name (at most 40 characters) and its NUL fit the buffer.
  bool getFileName(char* buffer, size_t length) const;
  // checkFileInfoMatch → true when the file is of measIdx and covers the timestamp (an open
  // file covers every time from its start on).
  bool checkFileInfoMatch(int32_t measIdx, uint32_t timestamp) const;
  // invalidateFileInfo: the file is closed; it leaves the application's file queue.
  void invalidateFileInfo();
  bool isRegisteredWriter(int32_t measIdx, uint8_t id) const;
  void registerWriter(int32_t measIdx, uint8_t id);
  void deregisterWriter(int32_t measIdx, uint8_t id);
  uint32_t writerMask() const { return writerMask_.load(std::memory_order_acquire); }
  // writeHeader → true when the whole head was replayed on the writer and at least one of
  // its actions applied to it; stops at the first failure or when the writer is not alive.
  bool writeHeader(Writer* writer);

private:
  bool createHeader();

  int32_t index_;
  List<Action> head_;
  MeasAppStore_FileInfo_s* info_;
  std::atomic<uint32_t> writerMask_;
};

class VirtualFiles : public Lock {
public:
  VirtualFiles();
  ~VirtualFiles() override;  // deletes the files the slots still hold

  // create → the new live file of measurement measIdx, or nullptr (bad index, slots full, no
  // memory, no lock: logged). A head that cannot be built throws its text through.
  VirtualFile* create(int32_t measIdx, MeasAppStore_FileInfo_s* info);
  // find → the index of the first live file of measIdx covering the timestamp, or -1.
  int32_t find(int32_t measIdx, uint32_t timestamp);
  // get → the live file with that index, or nullptr (no lock).
  VirtualFile* get(int32_t measIdx, int32_t index) const;
  // remove → the file taken out of the table (the caller deletes it), or nullptr.
  VirtualFile* remove(int32_t measIdx, int32_t index);
  void registerWriter(int32_t measIdx, uint8_t id);
  void deregisterWriter(int32_t measIdx, uint8_t id);
  uint32_t writerMask() const { return writerMask_.load(std::memory_order_acquire); }
  int32_t firstIndex(int32_t measIdx) const { return first_[measIdx].load(std::memory_order_acquire); }
  int32_t lastIndex(int32_t measIdx) const { return last_[measIdx].load(std::memory_order_acquire); }

private:
  static bool validMeas(int32_t measIdx) { return measIdx >= 0 && measIdx < MEAS_COUNT; }
  std::atomic<VirtualFile*>& slot(int32_t measIdx, int32_t index) {
    return slots_[measIdx][static_cast<uint32_t>(index) % VFILE_SLOTS];
  }

  std::atomic<VirtualFile*> slots_[MEAS_COUNT][VFILE_SLOTS] = {};
  std::atomic<int32_t> first_[MEAS_COUNT];
  std::atomic<int32_t> last_[MEAS_COUNT];
  std::atomic<uint32_t> writerMask_{0};
};

// virtualFiles → the one table of the process, made at first use and never destroyed (the
// process ends with _exit; tasks may still hold it then).
VirtualFiles& virtualFiles();

// writerBit → the bit of a writer in a writer mask, or 0 when it has none (ids too high).
uint32_t writerBit(int32_t measIdx, uint8_t id);

}  // namespace measure::store
