// Test helpers of the whole recording store in a stepped unit: the flash and USB drives in
// temporary folders, a producer of numbered frames, stepping the clock until a condition
// holds, and the independent decoder (tools/measfile_read.py) run on the files.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "task.h"
#include "kfxcom_be.h"
#include "store_fixture.h"
#include "tsyn.h"

namespace recordtest {

using namespace storetest;

constexpr char ROM_ID[] = "0102030405060708";

// The flash and USB drives, each a fresh folder.
class Drives {
public:
  Drives() {
    fs_clear_drives();
    for (const char* d : {"meas:", "usb_meas:"}) {
      char tmpl[] = "/tmp/logger_rec_XXXXXX";
      EXPECT_NE(mkdtemp(tmpl), nullptr);
      folders_.emplace_back(tmpl);
      EXPECT_EQ(fs_set_drive(d, tmpl), 0);
    }
  }
  ~Drives() {
    fs_clear_drives();
    for (const std::string& f : folders_) (void)std::system(("rm -rf '" + f + "'").c_str());
  }
  std::string flash(const std::string& name) const { return folders_[0] + "/" + name; }
  std::string usb(const std::string& name) const { return folders_[1] + "/" + name; }

private:
  std::vector<std::string> folders_;
};

// step_until → true once pred holds, stepping the clock a tick at a time (at most ms ticks).
inline bool step_until(const std::function<bool()>& pred, int ms) {
  for (int i = 0; i < ms; i++) {
    if (pred()) return true;
    if (plat_clock_step(1) != 0) return false;
  }
  return pred();
}

inline void step_ms(int ms) {
  for (int i = 0; i < ms; i++) ASSERT_EQ(plat_clock_step(1), 0);
}

// while_stepping: runs fn in a task of its own while the clock goes on, so that what it waits
// for (ticks, other tasks' ends) comes in stepped time.
inline void while_stepping(const std::function<void()>& fn) {
  struct Arg {
    const std::function<void()>* fn;
    std::atomic<bool> done{false};
  } arg{&fn};
  const TASK_ID t = taskSpawn("tTestBody", 100, VX_FP_TASK, 1 << 20,
                              [](long a, long, long, long, long, long, long, long, long, long) -> long {
                                auto* p = reinterpret_cast<Arg*>(a);
                                (*p->fn)();
                                p->done = true;
                                return 0;
                              },
                              reinterpret_cast<long>(&arg));
  ASSERT_NE(t, TASK_ID_ERROR);
  while (!arg.done) ASSERT_EQ(plat_clock_step(1), 0);
}

// A frame of block 2 (record length 12) with one record: its timestamp, a sequence number
// and four pattern bytes, packed as one literal stretch.
inline std::string frame(uint32_t ts, uint32_t seq) {
  std::string f("\x02\x01\x00\x0D\x0B", 5);
  uint8_t rec[12];
  be_put32(rec, ts);
  be_put32(rec + 4, seq);
  for (int i = 0; i < 4; i++) rec[8 + i] = static_cast<uint8_t>(seq * 7 + i);
  f.append(reinterpret_cast<const char*>(rec), sizeof rec);
  return f;
}

// The decoder's record line of that frame.
inline std::string record_line(uint32_t ts, uint32_t seq) {
  const std::string f = frame(ts, seq).substr(5);
  static const char* hex = "0123456789abcdef";
  std::string line = "record block 2: ";
  for (unsigned char c : f) {
    line += hex[c >> 4];
    line += hex[c & 15];
  }
  return line;
}

struct Decoded {
  int status;
  std::string out;
  std::vector<std::string> records;  // "record block ..." lines in file order
};

inline Decoded decode(const std::string& host_path) {
  const std::string cmd = "/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tools/measfile_read.py' '" + host_path +
                          "' --records --rom-id " + ROM_ID + " 2>&1";
  Decoded d{-1, {}, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return d;
  char buf[1024];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    d.out += buf;
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("record block", 0) == 0) d.records.push_back(line);
  }
  const int rc = pclose(p);
  d.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return d;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

inline bool read_only(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

}  // namespace recordtest
