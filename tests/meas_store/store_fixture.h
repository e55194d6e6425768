// Test helpers of the recording store: a writer that keeps what it is given (and may write a
// real file), configurations with numbered and unnumbered blocks, and file-info records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "action.h"
#include "clock.h"
#include "fs.h"
#include "meas_cfg.h"
#include "meas_file.h"
#include "virtual_file.h"
#include "writer.h"

namespace storetest {

using namespace measure::store;

// A writer of a given type whose copy of each file is a byte string (and, when a path is
// given, a real file). Opening a copy replays the virtual file's head, as the drive writers do.
class TestWriter : public Writer {
public:
  TestWriter(uint8_t type, int32_t measIdx, uint8_t id = 0) : Writer(type, measIdx) { setID(id); }

  std::string calls;                  // "write flush flushDir ..." in order
  std::string bytes;                  // what the copy holds
  std::string path;                   // a real file to write as well (fs path), or empty
  bool open_now = false;              // the copy is open
  int fail_write_after = -1;          // writes that succeed before one fails (-1: never)
  bool dead = false;                  // alive() gives false

  // run: executes an action as the writer's loop does, with it as the current action.
  int run(Action* a) {
    setCurrentAction(a);
    return a->execute(this);
  }
  bool pending() const { return startTimePending(); }

  bool taskMain() override { return false; }  // driven by the test, not by a task
  bool alive() override { return !dead; }
  bool isOpen(int32_t) override { return open_now; }
  bool open(int32_t vfIdx) override {
    calls += "open ";
    open_now = true;
    if (!path.empty()) file_ = fs_fopen(path.c_str(), "wb");
    VirtualFile* vf = virtualFiles().get(measIdx(), vfIdx);
    if (vf != nullptr && !vf->writeHeader(this)) open_now = false;
    return open_now;
  }
  bool write(int32_t vfIdx, const uint8_t* data, uint32_t length) override {
    if (!Writer::write(vfIdx, data, length)) return false;
    if (fail_write_after == 0) return false;
    if (fail_write_after > 0) fail_write_after--;
    calls += "write ";
    bytes.append(reinterpret_cast<const char*>(data), length);
    if (file_ != nullptr && length > 0 && std::fwrite(data, 1, length, file_) != length) return false;
    return true;
  }
  bool close(int32_t) override {
    calls += "close ";
    open_now = false;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    return true;
  }
  bool flush(int32_t) override { return (calls += "flush ", true); }
  bool flushDir() override { return (calls += "flushDir ", true); }
  bool flushAll() override { return (calls += "flushAll ", true); }
  ~TestWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

private:
  FILE* file_ = nullptr;
};

// A configuration: data blocks with the given record lengths (block numbers 1..n) and
// condition blocks with the given block numbers (0: unnumbered, as the XML loader makes them).
struct Config {
  MEASConfiguration cfg{};
  std::vector<BlkInfo> blocks;
  std::vector<BlkInfo> conditions;
  Config(const std::vector<uint32_t>& record_lengths, const std::vector<uint16_t>& condition_numbers = {},
         const std::vector<uint16_t>& block_numbers = {}) {
    blocks.resize(record_lengths.size());
    for (size_t i = 0; i < blocks.size(); i++) {
      blocks[i].record_length = record_lengths[i];
      blocks[i].block_number = i < block_numbers.size() ? block_numbers[i] : static_cast<uint16_t>(i + 1);
    }
    conditions.resize(condition_numbers.size());
    for (size_t i = 0; i < conditions.size(); i++) {
      conditions[i].record_length = 5;
      conditions[i].block_number = condition_numbers[i];
    }
    cfg.blocks = blocks.empty() ? nullptr : blocks.data();
    cfg.conditions = conditions.empty() ? nullptr : conditions.data();
    cfg.num_blocks = static_cast<uint16_t>(blocks.size());
    cfg.num_conditions = static_cast<uint16_t>(conditions.size());
  }
};

// A file-info record as the application store makes it (calloc, owned by the virtual file).
inline MeasAppStore_FileInfo_s* file_info(const MEASConfiguration* cfg, const std::string* channels = nullptr,
                                          uint8_t measType = 0, uint32_t startTs = 0) {
  auto* info = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
  info->config = cfg;
  if (channels != nullptr) {
    info->channels = channels->data();
    info->channelsLength = static_cast<uint32_t>(channels->size());
  }
  const uint8_t created[6] = {0x26, 0x12, 0x26, 0x17, 0x05, 0x09};
  std::memcpy(info->creationTime, created, sizeof created);
  std::snprintf(info->fileName, sizeof info->fileName, "A0102012.301");
  info->measType = measType;
  info->outing = 1;
  info->lap = 2;
  info->absLap = 0x123;
  info->fragment = 1;
  info->startTs = startTs;
  info->closeTs = CLOSE_TS_OPEN;
  info->vfIdx = -1;
  return info;
}

// Real time for a test process that has no kernel side: the platform clock ticks by itself.
struct RealTimeClock : ::testing::Environment {
  void SetUp() override { plat_clock_start(); }
};

// heap → a malloc copy of bytes, as actions take their data.
inline uint8_t* heap(const std::string& s) {
  auto* p = static_cast<uint8_t*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  return p;
}

// Removes every live file of a measurement from the process's table, as their closes would.
inline void drop_all(int32_t measIdx) {
  VirtualFiles& t = virtualFiles();
  for (int32_t i = t.firstIndex(measIdx); i <= t.lastIndex(measIdx); i++) delete t.remove(measIdx, i);
}

}  // namespace storetest
