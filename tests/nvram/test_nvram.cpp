// Persistent record store over the kernel side's non-volatile memory file, read back by an independent decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_ps.h"
#include "crc.h"
#include "kernel.h"
#include "kfx_syscall.h"
#include "nvram_dbs.h"
#include "restart_test.h"
#include "syslog.h"

namespace {

using bytes = std::vector<uint8_t>;

// Set in a second process started on the first one's unit directory: a restart.
constexpr const char* kRestartEnv = "NVRAM_TEST_RESTART_UNIT";
std::string g_dir;
bool g_restarted = false;

struct UnitEnv : ::testing::Environment {
  void SetUp() override {
    if (const char* d = std::getenv(kRestartEnv)) {
      g_dir = d;
      g_restarted = true;
    } else {
      char tmpl[] = "/tmp/nvram_unit_XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      g_dir = tmpl;
    }
    KernelOptions o;
    o.unit_dir = g_dir;
    o.app_index = 1;
    o.stepped = true;
    o.exit_handler = true; // ends as the logger does: no task runs into static destructors
    ASSERT_EQ(kernel_start(o), 0);
    ASSERT_EQ(board_ps_attach(), 0);
    (void)syslog_queue_init();
    ASSERT_EQ(syslog_init(), 0);
  }
  void TearDown() override {
    if (!g_restarted) (void)std::system(("rm -rf '" + g_dir + "'").c_str());
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UnitEnv);

kfx_word_t w(const void* p) { return reinterpret_cast<kfx_word_t>(p); }

std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *status = pclose(f);
  return out;
}

std::string nv_file() {
  std::ifstream f(g_dir + "/nv/nvram.bin", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The independent decoder's view of the file: "rec <id> <idx> <copy> <seq> <hex>" and "stray <ofs>" lines.
std::vector<std::string> decode() {
  int status = -1;
  std::string out = run("/usr/bin/python3 '" NVDECODE_PY "' '" + g_dir + "/nv/nvram.bin' 2>&1", &status);
  EXPECT_EQ(status, 0) << "needs Debian's python3-crcmod:\n" << out;
  std::vector<std::string> lines;
  std::istringstream is(out);
  for (std::string l; std::getline(is, l);) lines.push_back(l);
  return lines;
}

// The decoder's line for one record, without "rec <id> <idx> ", or "" when it has no good copy.
std::string decoded(int32_t id, uint32_t idx) {
  const std::string head = "rec " + std::to_string(id) + " " + std::to_string(idx) + " ";
  for (const std::string& l : decode())
    if (l.rfind(head, 0) == 0) return l.substr(head.size());
  return "";
}

std::string hex(const bytes& b) {
  std::string s;
  char d[3];
  for (uint8_t x : b) {
    std::snprintf(d, sizeof d, "%02x", x);
    s += d;
  }
  return s;
}

bytes pattern(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + 7 * i);
  return b;
}

bytes concat(const bytes& head, const bytes& tail, size_t from) {
  bytes b = head;
  b.insert(b.end(), tail.begin() + static_cast<long>(from), tail.end());
  return b;
}

size_t g_log_mark = 0; // log lines before the current test's own

std::vector<std::string> log_lines() {
  kernel_log_flush();
  std::ifstream f(g_dir + "/log/syslog.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

void log_mark() { g_log_mark = log_lines().size(); }

// Lines since the mark holding text (and priority, when given).
int log_count(const std::string& text, int priority = -1) {
  const std::vector<std::string> lines = log_lines();
  const std::string prio = " " + std::to_string(priority) + " ";
  int n = 0;
  for (size_t i = g_log_mark; i < lines.size(); i++)
    if (lines[i].find(text) != std::string::npos && (priority < 0 || lines[i].find(prio) != std::string::npos)) n++;
  return n;
}

uint32_t slot_offset(int32_t id, uint32_t idx, int copy, uint32_t size) {
  return static_cast<uint32_t>(nvram_dbs_elem_offset(id)) + (2 * idx + copy) * nvram_slot_bytes(size);
}

// Puts a good copy into the stored memory as an earlier process left it.
void seed(int32_t id, uint32_t idx, int copy, uint16_t seq, const bytes& data) {
  bytes slot(nvram_slot_bytes(static_cast<uint32_t>(data.size())), 0);
  const uint16_t crc = crc16_ccitt(data.data(), data.size());
  slot[0] = static_cast<uint8_t>(crc);
  slot[1] = static_cast<uint8_t>(crc >> 8);
  slot[2] = static_cast<uint8_t>(seq);
  slot[3] = static_cast<uint8_t>(seq >> 8);
  std::memcpy(slot.data() + 4, data.data(), data.size());
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(slot.data()), slot.size(),
                        slot_offset(id, idx, copy, static_cast<uint32_t>(data.size()))),
            0);
}

class Nvram : public ::testing::Test {
protected:
  void SetUp() override {
    nvram_dbs_test_reset();
    static const bytes zeros(NVRAM_CLONE_LIMIT, 0);
    ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(zeros.data()), NVRAM_CLONE_LIMIT, NVRAM_CLONE_BASE), 0);
    ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(zeros.data()), NVRAM_NOCLONE_LIMIT, NVRAM_NOCLONE_BASE), 0);
    log_mark();
    reload();
  }
  // The store set up again from the stored memory, as at the next start.
  static void reload() {
    nvram_dbs_test_reset();
    ASSERT_EQ(nvram_dbs_init(), 1);
  }
};

// Every element holds its first and last record where the decoder's own table
// puts them, and nothing lands outside the elements.
TEST_F(Nvram, DecoderFindsEveryRecordAtItsPlace) {
  EXPECT_EQ(log_count("nvram_dbs_init: used space for VKT NV doublestore clone: 31224 (32768), "
                      "no clone: 1656 (4096)",
                      151),
            1);
  std::vector<std::string> want;
  int n = 0;
  for (const auto* table : {&nvramElemsClone[0], &nvramElemsNoClone[0]}) {
    const int count = table == nvramElemsClone ? NVRAM_CLONE_ELEMS : NVRAM_NOCLONE_ELEMS;
    for (int i = 0; i < count; i++) {
      const nvram_elem_t& e = table[i];
      std::vector<uint32_t> first_and_last;
      if (e.count > 0) first_and_last.push_back(0);
      if (e.count > 1) first_and_last.push_back(e.count - 1);
      for (uint32_t idx : first_and_last) {
        const bytes data = pattern(e.size, static_cast<uint8_t>(e.id + idx));
        const int wrote = (n++ % 2) ? nvram_dbs_write_lowprio(e.id, idx, data.data(), e.size)
                                    : nvram_dbs_write(e.id, idx, data.data(), e.size);
        ASSERT_EQ(wrote, static_cast<int>(e.size)) << e.id;
        want.push_back("rec " + std::to_string(e.id) + " " + std::to_string(idx) + " 0 0 " + hex(data));
      }
    }
  }
  EXPECT_EQ(decode(), want);
}

// Stored copies: sequence number, or kBad (CRC fails) or kNone (never written).
constexpr int kBad = -1, kNone = -2;
struct CopyCase {
  const char* name;
  int seq0, seq1;
  int newer;      // copy read, -1: none
  int target;     // copy the next write goes to
  uint16_t next;  // its sequence number
};
const CopyCase kCopyCases[] = {
    {"WrapMakesZeroNewerInCopy1", 0xFFFF, 0x0000, 1, 0, 1},
    {"WrapMakesZeroNewerInCopy0", 0x0000, 0xFFFF, 0, 1, 1},
    {"HalfCircleCountsAsBehind", 0x8000, 0x0000, 1, 0, 1},
    {"EqualNumbersChooseCopy0", 5, 5, 0, 1, 6},
    {"BadCopy1TakesTheWrite", 7, kBad, 0, 1, 8},
    {"BadCopy0TakesTheWrite", kBad, 3, 1, 0, 4},
    {"TwoBadCopiesStartOverInCopy0", kBad, kBad, -1, 0, 0},
    {"NeverWrittenStartsInCopy0", kNone, kNone, -1, 0, 0},
};

class NvramCopies : public Nvram, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(NvramCopies, ReadTakesTheNewerGoodCopyAndWriteTheOther) {
  const CopyCase& c = GetParam();
  const int32_t id = nvram_GpsModule_Elem; // 8 x 10: record 3 has neighbours on both sides
  const uint32_t idx = 3;
  const bytes copy[2] = {pattern(8, 0x10), pattern(8, 0x20)};
  const int seqs[2] = {c.seq0, c.seq1};
  for (int k = 0; k < 2; k++) {
    if (seqs[k] == kNone) continue;
    seed(id, idx, k, static_cast<uint16_t>(seqs[k] == kBad ? 1 : seqs[k]), copy[k]);
    if (seqs[k] == kBad) {
      ASSERT_EQ(kernel_nv_flip(slot_offset(id, idx, k, 8) + 6), 0);
    }
  }
  reload();
  uint8_t got[8] = {};
  if (c.newer < 0) {
    EXPECT_EQ(nvram_dbs_read(id, idx, got, 8), -1);
  } else {
    ASSERT_EQ(nvram_dbs_read(id, idx, got, 8), 8);
    EXPECT_EQ(bytes(got, got + 8), copy[c.newer]);
  }

  const std::string before = nv_file();
  const bytes next = pattern(8, 0x30);
  ASSERT_EQ(nvram_dbs_write(id, idx, next.data(), 8), 8);
  ASSERT_EQ(nvram_dbs_read(id, idx, got, 8), 8);
  EXPECT_EQ(bytes(got, got + 8), next);
  EXPECT_EQ(decoded(id, idx), std::to_string(c.target) + " " + std::to_string(c.next) + " " + hex(next));
  // Only the target slot changed.
  const std::string after = nv_file();
  const uint32_t at = slot_offset(id, idx, c.target, 8);
  EXPECT_EQ(after.substr(0, at), before.substr(0, at));
  EXPECT_EQ(after.substr(at + 12), before.substr(at + 12));
}

INSTANTIATE_TEST_SUITE_P(Cases, NvramCopies, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST_F(Nvram, PartialWriteKeepsTheRestOfTheTargetCopy) {
  const bytes a = pattern(20, 0x40), b = pattern(20, 0x50), x = {1, 2, 3, 4};
  seed(nvram_lapfunc, 0, 0, 7, a);
  seed(nvram_lapfunc, 0, 1, 6, b);
  reload();
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, x.data(), 4), 4);
  const bytes want = concat(x, b, 4); // the older copy's other 16 bytes, all 20 under the CRC
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "1 8 " + hex(want));
  uint8_t got[20];
  ASSERT_EQ(nvram_dbs_read(nvram_lapfunc, 0, got, 20), 20);
  EXPECT_EQ(bytes(got, got + 20), want);
}

// A refused slot stays in the image only; a later shorter write into that copy
// used to hand over just its own bytes, storing a copy whose CRC failed, so the
// next start lost the record to the copy before it.
TEST_F(Nvram, RefusedWriteNeverLeavesAStoredCopyWithABadCrc) {
  const bytes a = pattern(20, 1), b = pattern(20, 2), c = pattern(20, 3), d = pattern(20, 4), e = {9, 9, 9, 9};
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, a.data(), 20), 20); // copy 0, seq 0
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, b.data(), 20), 20); // copy 1, seq 1
  kernel_fail_call(KFX_SYSCALL(42, 4), 1);
  EXPECT_EQ(nvram_dbs_write(nvram_lapfunc, 0, c.data(), 20), 0); // copy 0, seq 2: refused
  uint8_t got[20];
  ASSERT_EQ(nvram_dbs_read(nvram_lapfunc, 0, got, 20), 20);
  EXPECT_EQ(bytes(got, got + 20), c); // the image keeps it
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "1 1 " + hex(b));

  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, d.data(), 20), 20); // copy 1 again, seq 3
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "1 3 " + hex(d));
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, e.data(), 4), 4); // copy 0, seq 4
  const bytes want = concat(e, c, 4);
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "0 4 " + hex(want));
  reload();
  ASSERT_EQ(nvram_dbs_read(nvram_lapfunc, 0, got, 20), 20);
  EXPECT_EQ(bytes(got, got + 20), want);
}

TEST_F(Nvram, EachPriorityUsesItsOwnCall) {
  const uint32_t v = 41;
  kernel_fail_call(KFX_SYSCALL(42, 13), 1);
  EXPECT_EQ(nvram_dbs_write_lowprio(nvram_error_mgr, 19, &v, 4), 0);
  EXPECT_EQ(nvram_dbs_write(nvram_error_mgr, 19, &v, 4), 4);
  kernel_fail_call(KFX_SYSCALL(42, 4), 1);
  EXPECT_EQ(nvram_dbs_write(nvram_error_mgr, 19, &v, 4), 0);
  EXPECT_EQ(nvram_dbs_write_lowprio(nvram_error_mgr, 19, &v, 4), 4);
  kernel_fail_call(KFX_SYSCALL(42, 4), 0);
}

// Record 0 of nvram_lapfunc before the torn write and after the restart.
const bytes kTornBefore = pattern(20, 0x61), kTornAfter = pattern(20, 0x62);

TEST_F(Nvram, TornWriteLeavesTheOtherCopyForTheNextStart) {
  const bytes older = pattern(20, 0x60), lost = pattern(20, 0x6F);
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, older.data(), 20), 20);       // copy 0, seq 0
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, kTornBefore.data(), 20), 20); // copy 1, seq 1
  kernel_nv_tear_next(4 + 8); // the power fails after 8 data bytes of copy 0
  (void)nvram_dbs_write(nvram_lapfunc, 0, lost.data(), 20);
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "1 1 " + hex(kTornBefore));

  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  // The restart runs on the same memory file in a unit directory of its own, so
  // that its start does not rotate the log files this process still writes.
  const std::string unit2 = g_dir + "/restart";
  ASSERT_EQ(std::system(("mkdir -p '" + unit2 + "/nv'").c_str()), 0);
  ASSERT_EQ(link((g_dir + "/nv/nvram.bin").c_str(), (unit2 + "/nv/nvram.bin").c_str()), 0);
  int status = -1;
  const std::string out = run(std::string(kRestartEnv) + "='" + unit2 + "' '" + exe +
                                  "' --gtest_filter=NvramRestart.AfterTornWrite 2>&1",
                              &status);
  (void)std::system(("rm -rf '" + unit2 + "'").c_str());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[       OK ] NvramRestart.AfterTornWrite"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  // What the restarted process wrote went into the torn copy.
  EXPECT_EQ(decoded(nvram_lapfunc, 0), "0 2 " + hex(kTornAfter));
}

// The second process of the test above.
RESTART_TEST(kRestartEnv, NvramRestart, AfterTornWrite) {
  ASSERT_EQ(nvram_dbs_init(), 1);
  uint8_t got[20];
  ASSERT_EQ(nvram_dbs_read(nvram_lapfunc, 0, got, 20), 20);
  EXPECT_EQ(bytes(got, got + 20), kTornBefore);
  ASSERT_EQ(nvram_dbs_write(nvram_lapfunc, 0, kTornAfter.data(), 20), 20);
}

struct RequestCase {
  const char* name;
  int32_t id;
  uint32_t idx;
  uint32_t len;
  int want; // of read and write alike
};
const RequestCase kRequests[] = {
    {"id past the clone table", 23, 0, 4, -1},
    {"id below the no-clone table", 255, 0, 4, -1},
    {"id past the no-clone table", 263, 0, 4, -1},
    {"negative id", -1, 0, 4, -1},
    {"lowest id", INT32_MIN, 0, 4, -1},
    {"highest id", INT32_MAX, 0, 4, -1},
    {"record 2 of the boot counter", nvram_BootCnt_Elem, 2, 4, -1},
    {"record at the count", nvram_awmadj, 256, 32, -1},
    {"highest index", nvram_awmadj, UINT32_MAX, 32, -1},
    {"the empty element", nvram_pin_cfg, 0, 0, -1},
    {"10 bytes of a 6-byte record", nvram_LapOutFra_Elem, 1, 10, 6},
    {"the whole last record", nvram_awmadj, 255, 32, 32},
};

TEST_F(Nvram, RequestsOutsideTheTablesAreRefusedAndLengthsCut) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    const bytes data = pattern(64, 0x77);
    const std::string before = nv_file();
    EXPECT_EQ(nvram_dbs_write(c.id, c.idx, data.data(), c.len), c.want);
    if (c.want < 0) {
      EXPECT_EQ(nv_file(), before);
    }
    uint8_t got[64] = {};
    EXPECT_EQ(nvram_dbs_read(c.id, c.idx, got, c.len), c.want);
    if (c.want > 0) {
      EXPECT_EQ(bytes(got, got + c.want), bytes(data.begin(), data.begin() + c.want));
    }
  }
  for (const char* once : {"nvram_dbs_write: VKT try to write more bytes than allowed",
                           "nvram_dbs_read: VKT requested more bytes than allowed",
                           "nvram_get_mirror_ptr_write: VKT index too high",
                           "nvram_get_mirror_ptr_read: VKT index too high"})
    EXPECT_EQ(log_count(once), 1) << once;
  // The read's "no good copy" message shares the flag that "index too high" took.
  EXPECT_EQ(nvram_dbs_read(nvram_lapdist, 0, nullptr, 4), -1);
  EXPECT_EQ(log_count("could not be determined, CRC failed"), 0);
}

TEST_F(Nvram, AbsentBuffersMoveNothing) {
  const std::string before = nv_file();
  EXPECT_EQ(nvram_dbs_write(nvram_BootCnt_Elem, 0, nullptr, 4), 0);
  EXPECT_EQ(nv_file(), before);
  EXPECT_EQ(nvram_dbs_read(nvram_BootCnt_Elem, 0, nullptr, 4), -1); // no good copy yet
  EXPECT_EQ(log_count("nvram_get_mirror_ptr_read: VKT mirror id 258 index 0 could not be determined, CRC failed"), 1);
  const uint32_t v = 5;
  ASSERT_EQ(nvram_dbs_write(nvram_BootCnt_Elem, 0, &v, 4), 4);
  EXPECT_EQ(nvram_dbs_read(nvram_BootCnt_Elem, 0, nullptr, 4), 0);
}

TEST(NvramBeforeSetUp, RequestsAreRejected) {
  if (g_restarted) GTEST_SKIP();
  nvram_dbs_test_reset();
  log_mark();
  uint32_t v = 1;
  EXPECT_EQ(nvram_dbs_read(nvram_BootCnt_Elem, 0, &v, 4), -1);
  EXPECT_EQ(nvram_dbs_write(nvram_BootCnt_Elem, 0, &v, 4), -1);
  EXPECT_EQ(nvram_dbs_write_lowprio(nvram_error_mgr, 3, &v, 4), -1);
  EXPECT_EQ(log_count("nvram_dbs_read: request rejected init not done, id 258 idx 0"), 1);
  EXPECT_EQ(log_count("nvram_dbs_write: request rejected init not done, id 258 idx 0"), 1);
  EXPECT_EQ(log_count("nvram_dbs_write: request rejected init not done, id 256 idx 3"), 1);
  EXPECT_EQ(nvram_dbs_elem_offset(nvram_BootCnt_Elem), -1);
}

}  // namespace
