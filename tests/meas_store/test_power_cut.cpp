// The store as a process of its own: a producer program over the kernel side records files on
// a unit; its files on the flash and USB drives against its log, a restart on the same unit,
// and the power cut at points all over a run (every tail the cut-back can leave), each checked
// after the power returns with the independent decoder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int DECODE_WHOLE = 0, DECODE_CUT_TAIL = 3;

struct FileLog {
  std::vector<std::string> items;  // as the decoder prints them
  bool closed = false;
};
struct ProducerLog {
  std::vector<std::string> order;  // file names in the order opened
  std::map<std::string, FileLog> files;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

ProducerLog read_log(const std::string& path) {
  ProducerLog l;
  std::istringstream in(slurp(path));
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("file ", 0) == 0) {
      current = line.substr(5);
      l.order.push_back(current);
      l.files[current];
    } else if (line.rfind("closed ", 0) == 0) {
      l.files[line.substr(7)].closed = true;
    } else if (!current.empty() && line.rfind("operations ", 0) != 0) {
      l.files[current].items.push_back(line);
    }
  }
  return l;
}

struct Decoded {
  int status = -1;
  std::string out;
  std::vector<std::string> items;  // records and status blocks after the head
};

Decoded decode(const std::string& path) {
  Decoded d;
  FILE* p = popen(("/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tools/measfile_read.py' '" + path + "' --records 2>&1")
                      .c_str(),
                  "r");
  if (p == nullptr) return d;
  char buf[1024];
  bool head_done = false;
  while (fgets(buf, sizeof buf, p) != nullptr) {
    d.out += buf;
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("head size", 0) == 0) head_done = true;
    if (line.rfind("record block", 0) == 0) d.items.push_back(line);
    if (head_done && line.find(": type 2 length 6") != std::string::npos) d.items.push_back("status 6");
  }
  const int rc = pclose(p);
  d.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return d;
}

class Unit {
public:
  Unit() {
    char tmpl[] = "/tmp/logger_power_XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  ~Unit() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // run → the producer's exit status, or minus the signal that ended it.
  int run(const std::string& conf, int files, int frames, ProducerLog* log) {
    std::ofstream(dir_ + "/unit.conf") << conf;
    const std::string logPath = dir_ + "/producer." + std::to_string(runs_++) + ".log";
    const int rc = std::system(("'" STORE_PRODUCER "' '" + dir_ + "' '" + logPath + "' " + std::to_string(files) + " " +
                                std::to_string(frames) + " >>'" + dir_ + "/producer.out' 2>&1")
                                   .c_str());
    if (log != nullptr) *log = read_log(logPath);
    if (WIFSIGNALED(rc)) return -WTERMSIG(rc);
    const int st = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return st > 128 ? -(st - 128) : st;  // the shell reports a killed child as 128 + signal
  }
  std::string path(const char* drive, const std::string& name) const { return dir_ + "/" + drive + "/" + name; }
  // files → name → bytes of every file on a drive folder.
  std::map<std::string, std::string> files(const char* drive) const {
    std::map<std::string, std::string> m;
    if (DIR* d = opendir((dir_ + "/" + drive).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') m[e->d_name] = slurp(path(drive, e->d_name));
      closedir(d);
    }
    return m;
  }
  std::string kernel_log() const { return slurp(dir_ + "/log/kernel.log"); }
  const std::string& dir() const { return dir_; }

private:
  std::string dir_;
  int runs_ = 0;
};

bool read_only(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool prefix_of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

constexpr const char* DRIVES[] = {"meas", "usb_meas"};

// A restarted producer opens new names only and leaves every earlier file as it was.
void restart_keeps_earlier_files(Unit& u) {
  const std::map<std::string, std::string> before[2] = {u.files("meas"), u.files("usb_meas")};
  ProducerLog again;
  ASSERT_EQ(u.run("", 1, 30, &again), 0);
  ASSERT_EQ(again.order.size(), 1u);
  const std::string& name = again.order[0];
  for (int d = 0; d < 2; d++) {
    SCOPED_TRACE(DRIVES[d]);
    EXPECT_EQ(before[d].count(name), 0u) << name << " was there before";
    std::map<std::string, std::string> after = u.files(DRIVES[d]);
    after.erase(name);
    EXPECT_EQ(after, before[d]) << "an earlier file changed";
    const Decoded n = decode(u.path(DRIVES[d], name));
    EXPECT_EQ(n.status, DECODE_WHOLE) << n.out;
    EXPECT_EQ(n.items, again.files[name].items);
  }
}

TEST(StoreProducer, EveryFileOnBothDrivesIsTheProducersLogAndARestartOpensOnlyNewNames) {
  Unit u;
  ProducerLog log;
  ASSERT_EQ(u.run("", 3, 200, &log), 0);
  ASSERT_EQ(log.order.size(), 3u);
  for (const std::string& name : log.order) {
    SCOPED_TRACE(name);
    const FileLog& f = log.files[name];
    EXPECT_TRUE(f.closed);
    EXPECT_EQ(f.items.size(), 204u) << "200 frames and 4 status records";
    for (const char* drive : DRIVES) {
      const Decoded d = decode(u.path(drive, name));
      EXPECT_EQ(d.status, DECODE_WHOLE) << d.out;
      EXPECT_EQ(d.items, f.items) << drive;
      EXPECT_TRUE(read_only(u.path(drive, name))) << drive;
    }
    EXPECT_EQ(slurp(u.path("usb_meas", name)), slurp(u.path("meas", name)));
  }
  EXPECT_EQ(u.kernel_log().find("power returned"), std::string::npos) << "an orderly end leaves nothing to cut";
  restart_keeps_earlier_files(u);
}

// The unit's non-volatile memory by the independent decoder: "rec ID INDEX COPY SEQ HEX" lines.
std::string nv_records(const std::string& unit) {
  std::string out;
  FILE* p = popen(("/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tests/nvram/nvdecode.py' '" + unit + "/nv/nvram.bin'").c_str(),
                  "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(StoreProducer, AFullDriveEndsTheFileAtItsLastWholeItemAndItsErrorIsStoredAtShutdown) {
  Unit u;
  ASSERT_EQ(u.run("", 1, 200, nullptr), 0);
  const std::map<std::string, std::string> earlier[2] = {u.files("meas"), u.files("usb_meas")};
  size_t used = 0;
  for (const auto& [name, bytes] : earlier[0]) used += bytes.size();
  ProducerLog log;
  // Room on the flash drive for about half of the next file.
  ASSERT_EQ(u.run("drive.meas.capacity_kb = " + std::to_string(used / 1024 + 10) + "\n", 1, 200, &log), 0);
  ASSERT_EQ(log.order.size(), 1u);
  const std::string& name = log.order[0];
  const FileLog& f = log.files[name];
  const Decoded cut = decode(u.path("meas", name));
  EXPECT_EQ(cut.status, DECODE_WHOLE) << cut.out;
  EXPECT_GT(cut.items.size(), 20u);
  EXPECT_LT(cut.items.size(), f.items.size());
  EXPECT_TRUE(prefix_of(cut.items, f.items));
  EXPECT_TRUE(read_only(u.path("meas", name)));
  EXPECT_EQ(decode(u.path("usb_meas", name)).items, f.items) << "the USB drive had room";
  for (int d = 0; d < 2; d++) {
    std::map<std::string, std::string> now = u.files(DRIVES[d]);
    now.erase(name);
    EXPECT_EQ(now, earlier[d]) << DRIVES[d] << ": an earlier file changed";
  }
  const std::string syslog = slurp(u.path("log", "syslog.log"));
  size_t lines = 0;
  for (size_t at = syslog.find("full or failing"); at != std::string::npos; at = syslog.find("full or failing", at + 1))
    lines++;
  EXPECT_EQ(lines, 1u) << "one line for the file, not one per frame";
  // REC_PART_01 (0x2006) with "Media error" (0x0142), little-endian, in the stored error memory.
  const std::string nv = nv_records(u.dir());
  bool stored = false;
  std::istringstream lines_in(nv);
  for (std::string line; std::getline(lines_in, line);)
    stored = stored || (line.rfind("rec 256 ", 0) == 0 && line.find(" 06204201") != std::string::npos);
  EXPECT_TRUE(stored) << nv;
}

struct Cut {
  long at;           // the file operation the power goes at
  const char* tail;  // what the cut-back keeps of a tail written after the last flush
};

class PowerCut : public ::testing::TestWithParam<Cut> {};

// The power goes at one file operation of a run of three files; after it returns, every
// closed (read-only) file decodes whole, every file still open decodes as a prefix of what was
// put with at most its last item cut and at least what its last flush made durable, and a
// restarted producer leaves all of them as they are.
TEST_P(PowerCut, LeavesWholeClosedFilesAndOpenOnesUpToTheirLastFlush) {
  const Cut c = GetParam();
  Unit u;
  ProducerLog log;
  const std::string keep = std::string("power.restore_tail = ") + c.tail + "\npower.restore_seed = 7\n";
  const int rc = u.run(keep + "power.cut_at = " + std::to_string(c.at) + "\n", 3, 200, &log);
  ASSERT_TRUE(rc == -SIGKILL || rc == 0) << rc;
  ASSERT_EQ(u.run(keep, 0, 1, nullptr), 0);  // the power returns
  const std::string klog = u.kernel_log();
  for (const char* drive : DRIVES) {
    for (const auto& [name, bytes] : u.files(drive)) {
      SCOPED_TRACE(std::string(drive) + "/" + name);
      ASSERT_EQ(log.files.count(name), 1u) << "a file the producer never opened";
      const FileLog& f = log.files[name];
      const std::string path = u.path(drive, name);
      const Decoded d = decode(path);
      if (read_only(path)) {
        EXPECT_TRUE(f.closed);
        EXPECT_EQ(d.status, DECODE_WHOLE) << d.out;
        EXPECT_EQ(d.items, f.items);
        continue;
      }
      EXPECT_TRUE(d.status == DECODE_WHOLE || d.status == DECODE_CUT_TAIL) << d.out;
      EXPECT_TRUE(prefix_of(d.items, f.items)) << d.out;
      // The file was open when the power went: the kernel side says what it kept of it,
      // never less than its last flush made durable.
      const std::string said = std::string("power returned: ") + drive + ":/" + name + " at ";
      const size_t at = klog.find(said);
      ASSERT_NE(at, std::string::npos) << klog;
      unsigned long long kept = 0, written = 0, durable = 0;
      ASSERT_EQ(std::sscanf(klog.c_str() + at + said.size(), "%llu of %llu written bytes (durable %llu)", &kept,
                            &written, &durable),
                3);
      EXPECT_EQ(bytes.size(), kept);
      EXPECT_GE(kept, std::min(durable, written));
      EXPECT_LE(kept, written);
      if (std::string(c.tail) == "durable") {
        EXPECT_EQ(kept, std::min(durable, written));
      } else if (std::string(c.tail) == "written") {
        EXPECT_EQ(kept, written);
      }
    }
  }
  restart_keeps_earlier_files(u);
}

// Cut points from the first head write over flushes, fragment changes and closes to past the
// end of the run, each with every tail choice.
std::vector<Cut> cuts() {
  std::vector<Cut> v;
  for (long at : {2L, 90L, 400L, 700L, 1000L, 1250L, 100000L})
    for (const char* tail : {"durable", "written", "between"}) v.push_back({at, tail});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCut, ::testing::ValuesIn(cuts()), [](const auto& info) {
  return "at" + std::to_string(info.param.at) + "_" + info.param.tail;
});

}  // namespace
