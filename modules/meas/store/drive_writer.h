// Drive writers: BFSWriter carries a measurement's actions out on its flash drive, USBWriter
// on the USB copy drive; both cope with a drive that goes away and comes back.
#pragma once

#include <cstdint>

#include "store_config.h"
#include "tsyn.h"
#include "writer.h"

namespace measure::store {

// The measurement's write counters (either may be absent).
struct dataWriteCounts_t {
  uint32_t* writes;
  uint32_t* bytes;
};

enum WriterFileState : uint8_t { WF_UNUSED = 0, WF_OPEN = 1, WF_SKIPPED = 2 };

struct WriterFileEntry_t {
  int32_t vfIdx = -1;
  uint8_t state = WF_UNUSED;
  int fd = -1;
  char path[WRITER_PATH_MAX + 1] = {};
  tsyn_timestamp_t unflushedSince = 0;
  uint32_t unflushed = 0;
  uint32_t total = 0;
};

class BFSWriter : public Writer {
public:
  BFSWriter(Backend* backend, int32_t measIdx, const char* drivePath, dataWriteCounts_t counts);
  ~BFSWriter() override;

  bool alive() override;
  bool write(int32_t vfIdx, const uint8_t* data, uint32_t length) override;
  bool writeMetaData(int32_t vfIdx, const uint8_t* data, uint32_t length, uint8_t hdrType) override;
  bool close(int32_t vfIdx) override;
  bool flush(int32_t vfIdx) override;
  bool flushDir() override;
  bool flushAll() override;
  bool isOpen(int32_t vfIdx) override;
  bool open(int32_t vfIdx) override;

  // Diagnosis and tests: the entry of a virtual file (by index modulo 32).
  const WriterFileEntry_t& entry(int32_t vfIdx) const { return files_[slot(vfIdx)]; }
  const char* drive() const { return drive_; }
  // dropped → bytes of data dropped after a failed write on a present drive.
  uint64_t dropped() const { return dropped_; }

protected:
  BFSWriter(uint8_t type, Backend* backend, int32_t measIdx, const char* drivePath, dataWriteCounts_t counts);
  void taskStartCallback() override;
  bool taskMain() override;
  void taskStopCallback() override;
  virtual bool disconnectedStateHandler();
  void closeAll();

private:
  static int slot(int32_t vfIdx) { return static_cast<int>(static_cast<uint32_t>(vfIdx) % WRITER_FILES); }
  bool openFileAtomic(WriterFileEntry_t& e, int32_t vfIdx, const char* name, bool* reopened);
  bool setAttrib(WriterFileEntry_t& e, int attrib);
  void freeEntry(WriterFileEntry_t& e);
  void count(WriterFileEntry_t& e, uint32_t n);
  void flushCheck(tsyn_timestamp_t limit);
  void mediaFailure(WriterFileEntry_t& e, uint32_t wholeLength);

  bool filesOpen_ = false;
  tsyn_timestamp_t nextFlushCheck_ = 0;
  const char* drive_;
  dataWriteCounts_t counts_;
  bool dirDirty_ = false;
  WriterFileEntry_t files_[WRITER_FILES];
  // The file each entry's last open created, so that a later open of the same file after
  // a close continues it instead of writing its head again.
  int32_t created_[WRITER_FILES];
  int64_t itemStart_ = -1;  // file length before the record being written, -1 outside one
  uint64_t dropped_ = 0;
};

class USBWriter : public BFSWriter {
public:
  USBWriter(Backend* backend, int32_t measIdx, const char* drivePath, dataWriteCounts_t counts);
  ~USBWriter() override;

protected:
  bool taskMain() override;
  void taskStopCallback() override;
};

}  // namespace measure::store
