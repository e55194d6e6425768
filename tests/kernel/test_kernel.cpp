// The replacement kernel side in this process: calls, unit directory, log service, watchdog, shell front.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel.h"
#include "kfx_syscall.h"
#include "rtos.h"

namespace {

std::string g_dir;

std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One unit per test process, in stepped time.
struct UnitEnv : ::testing::Environment {
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/unitXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before kernel_start runs. The tests below expect these very values, for example the 100
    // ms watchdog limit, the absent usb_meas drive and the 1 MB log cap.
    std::ofstream(g_dir + "/unit.conf") << "# test unit\n"
                                           "pid = 45\nip = 127.0.0.7\nnetmask = 255.255.255.0\n"
                                           "xcp_port = 5601\nport_offset = 3\nbase_boot_counter = 17\n"
                                           "pid_list = 45, 3\n"
                                           "part_number = PN-1234\nserial_number = #0042\nlife_time = 3600\n"
                                           "onewire_rom_id = 28 ff 01 02 03 04 05 a6\n"
                                           "watchdog_timeout_ms = 100\nwatchdog_action = record\n"
                                           "drive.usb_meas.absent = 1\nsyslog_max_mb = 1\n";
    KernelOptions o;
    o.unit_dir = g_dir;
    // Must agree with the 2 that the tests pass as application number; the same call with 1 is
    // refused.
    o.app_index = 2;
    o.stepped = true;
    o.exit_handler = true; // ends as the logger does: no task runs into static destructors
    ASSERT_EQ(kernel_start(o), 0);
  }
  void TearDown() override { (void)std::system(("rm -rf '" + g_dir + "'").c_str()); }
};
// Registered while statics are initialized, so it is in place before the tests run. The framework
// takes ownership of the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UnitEnv);

kfx_word_t w(const void* p) { return reinterpret_cast<kfx_word_t>(p); }

// Wraps arg in a one-element argument vector on this stack frame, valid only until the call
// returns. The operations used here are 0 to fill the process parameters, 1 to feed the watchdog,
// 2 to starve it and 3 to enter shutdown; the last three are called with a null result.
long appman(int op, void* result, void* arg) {
  kfx_word_t argv[1] = {w(arg)};
  return kfx_syscall(KFX_SYSCALL(43, 1), 2, KFX_TAG_APPMAN, static_cast<kfx_word_t>(op), w(result), 1, w(argv));
}

TEST(Kernel, ProcessParametersComeFromUnitConf) {
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(43, 0), 2, KFX_TAG_APPMAN), 0);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(43, 0), 2, 0x1234), -1); // wrong interface tag
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(43, 0), 1, KFX_TAG_APPMAN), -1); // another application
  uint8_t p[280];
  // A non-zero fill keeps a byte that the call never wrote from passing as a legitimate zero.
  memset(p, 0xEE, sizeof p);
  int32_t result = 0;
  ASSERT_EQ(appman(0, &result, p), 0);
  EXPECT_EQ(result, 1);
  // The fields are copied out with memcpy because they sit at byte offsets in a plain byte array,
  // where a cast pointer could break alignment and aliasing rules.
  uint32_t ip, mask, boot;
  uint16_t xcp, off;
  memcpy(&boot, p + 4, 4);
  memcpy(&ip, p + 8, 4);
  memcpy(&mask, p + 12, 4);
  memcpy(&xcp, p + 16, 2);
  memcpy(&off, p + 18, 2);
  EXPECT_EQ(p[0], 45);
  EXPECT_EQ(boot, 17u);
  EXPECT_EQ(ip, 0x7F000007u); // most significant byte = first of the dotted form
  EXPECT_EQ(mask, 0xFFFFFF00u);
  EXPECT_EQ(xcp, 5601);
  EXPECT_EQ(off, 3);
  // The two entries of pid_list, 45 and 3, take the last two bytes of the 280-byte block.
  EXPECT_EQ(p[278], 45);
  EXPECT_EQ(p[279], 3);
}

TEST(Kernel, UnknownAndLaterCallsAnswerNotAvailable) {
  // Cleared first so that ENOSYS below can only come from this call.
  errno = 0;
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 3), 0, 0), -1); // a routine no one offers
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(kfx_syscall(-5), -1);
  EXPECT_EQ(kfx_syscall(64 * 64), -1);
}

TEST(Kernel, BaseTickIsGivenEveryTick) {
  // The spawned task never returns and so outlives this test; statics stay valid for it and can be
  // used by a lambda without captures.
  static SEM_ID tick;
  static std::atomic<int> n{0};
  // The mode is 0, without OM_CREATE, so this only finds a semaphore that the kernel side has
  // already created.
  tick = semOpen("/BASETICK0", SEM_TYPE_BINARY, 0, 0, 0, nullptr);
  ASSERT_NE(tick, nullptr);
  taskSpawn("tTickCount", 21, 0, 0, [](long, long, long, long, long, long, long, long, long, long) -> long {
    for (;;)
      if (semTake(tick, WAIT_FOREVER) == OK) n++;
  });
  // A binary semaphore cannot hold two gives. Reaching 25 therefore needs the task to take each
  // one before the next tick; a single merged pair would leave 24.
  ASSERT_EQ(plat_clock_step(25), 0);
  EXPECT_EQ(n.load(), 25);
}

TEST(Kernel, WatchdogArmsOnFirstFeedAndExpiresWhenStarvedOrLeftUnfed) {
  uint32_t pattern = 0;
  EXPECT_EQ(kernel_watchdog_state(), 0);
  ASSERT_EQ(plat_clock_step(500), 0);
  EXPECT_EQ(kernel_watchdog_state(), 0); // never fed: never armed
  appman(1, nullptr, &pattern);
  EXPECT_EQ(kernel_watchdog_state(), 1);
  // Twenty rounds of 50 ms make 1000 ms, ten times the limit, yet no gap between feeds exceeds
  // half of it.
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(plat_clock_step(50), 0);
    appman(1, nullptr, &pattern);
  }
  EXPECT_EQ(kernel_watchdog_state(), 1);
  appman(2, nullptr, &pattern); // starve: feeds no longer count
  appman(1, nullptr, &pattern);
  // The last feed that counted was at the end of the loop. Exactly 100 ms later the state is still
  // 2, and the one extra millisecond below turns it into 4, so the limit itself is not yet an
  // expiry.
  ASSERT_EQ(plat_clock_step(100), 0);
  EXPECT_EQ(kernel_watchdog_state(), 2);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(kernel_watchdog_state(), 4);
  // The log is read without a flush, so the line has to be in the file by the time the clock step
  // returns.
  EXPECT_NE(read_file(g_dir + "/log/kernel.log").find("watchdog expired"), std::string::npos);
}

TEST(Kernel, EnteringShutdownStopsTheWatchdog) {
  uint32_t pattern = 0;
  appman(1, nullptr, &pattern);
  appman(3, nullptr, &pattern);
  // Ten times the limit passes without a feed; state 3 instead of 4 shows that no expiry took
  // place.
  ASSERT_EQ(plat_clock_step(1000), 0);
  EXPECT_EQ(kernel_watchdog_state(), 3);
}

TEST(Kernel, NonVolatileMemorySurvivesAsAFileAndTakesInjectedFaults) {
  uint8_t img[64] = {};
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 5), w(img), sizeof img, 0x10000), 0);
  for (uint8_t b : img) ASSERT_EQ(b, 0); // never written
  uint8_t slot[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(slot), sizeof slot, 0x10010), 0);
  // Arms a torn write for the next store only: five bytes reach the image and the rest keep their
  // old values, while the call still reports success.
  kernel_nv_tear_next(5);
  uint8_t slot2[12] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 13), w(slot2), sizeof slot2, 0x10010), 0);
  // Inverts the last byte of the slot, which the torn write left at 12, giving 0xF3.
  ASSERT_EQ(kernel_nv_flip(0x10010 + 11), 0);
  kernel_fail_call(KFX_SYSCALL(42, 4), 1);
  // The injected failure must leave the image alone; otherwise the full slot2 would replace the
  // torn mixture compared below.
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(slot2), sizeof slot2, 0x10010), -1);
  // Starts 8 bytes before the end and asks for 16, so it would run 8 bytes past 0x80000.
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 4), w(slot2), 16, 0x80000 - 8), -1); // beyond the image
  std::string f = read_file(g_dir + "/nv/nvram.bin");
  ASSERT_EQ(f.size(), 0x80000u);
  // Five new bytes from the torn store, six old ones, then the flipped 12. The same twelve bytes
  // are expected in the file and through the read call.
  const uint8_t want[12] = {21, 22, 23, 24, 25, 6, 7, 8, 9, 10, 11, static_cast<uint8_t>(12 ^ 0xFF)};
  EXPECT_EQ(memcmp(f.data() + 0x10010, want, 12), 0);
  uint8_t back[12];
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 5), w(back), sizeof back, 0x10010), 0);
  EXPECT_EQ(memcmp(back, want, 12), 0);
}

TEST(Kernel, ReferencePageIsStoredWholeOrNotAtAll) {
  uint8_t page[1024], back[1024];
  // The cast keeps the low byte, so i = 37 gives 259 and is stored as 3. Neighbouring bytes
  // differ, which exposes shifted or partly copied pages.
  for (int i = 0; i < 1024; i++) page[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 1), 1, w(back), sizeof back), -1); // nothing stored yet
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 0), 1, w(page), sizeof page), 0);
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 1), 1, w(back), sizeof back), 0);
  EXPECT_EQ(memcmp(page, back, sizeof page), 0);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 1), 1, w(back), 512), -1); // another length is not that page
  kernel_fail_call(KFX_SYSCALL(42, 0), 1);
  // Changes byte 0 from 0 to 1, so that the refused page can be told from the stored one.
  page[0] ^= 1;
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 0), 1, w(page), sizeof page), -1);
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 1), 1, w(back), sizeof back), 0);
  EXPECT_NE(back[0], page[0]); // the failed store left the old page
}

TEST(Kernel, DeviceInformationClockAndRomId) {
  // Call 2 reads item n into buf and call 3 stores it from there. No buffer size is passed, so buf
  // must be large enough for the item.
  auto dev = [](int call, int n, void* buf) {
    kfx_word_t argv[1] = {w(buf)};
    return kfx_syscall(KFX_SYSCALL(57, call), 2, KFX_TAG_DEVINFO, static_cast<kfx_word_t>(n), 0, 1, w(argv));
  };
  char part[16] = {}, serial[16] = {};
  uint32_t life = 0;
  ASSERT_EQ(dev(2, 3, part), 0);
  ASSERT_EQ(dev(2, 4, serial), 0);
  ASSERT_EQ(dev(2, 1, &life), 0);
  EXPECT_STREQ(part, "PN-1234");
  EXPECT_STREQ(serial, "#0042");
  EXPECT_EQ(life, 3600u);
  life = 7200;
  ASSERT_EQ(dev(3, 1, &life), 0);
  // Zeroed so that 7200 can only come from the kernel and not from the variable's earlier value.
  life = 0;
  ASSERT_EQ(dev(2, 1, &life), 0);
  EXPECT_EQ(life, 7200u);
  EXPECT_EQ(dev(2, 42, &life), -1);
  // Stored aside and renamed: a store that cannot be made keeps the old file and value.
  const std::string state = g_dir + "/nv/devinfo.bin", stored = read_file(state);
  // A directory occupying the temporary name makes it impossible to create the new file there,
  // whatever the user's permissions.
  ASSERT_EQ(mkdir((state + ".new").c_str(), 0755), 0);
  life = 9000;
  EXPECT_EQ(dev(3, 1, &life), -1);
  EXPECT_EQ(read_file(state), stored);
  ASSERT_EQ(dev(2, 1, &life), 0);
  EXPECT_EQ(life, 7200u);
  EXPECT_NE(read_file(g_dir + "/log/kernel.log").find("cannot store " + state), std::string::npos);
  // Frees the temporary name again, so that later stores can succeed.
  ASSERT_EQ(rmdir((state + ".new").c_str()), 0);

  uint16_t date[7] = {2031, 6, 15, 12, 30, 45, 500};
  int32_t result = 0;
  kfx_word_t argv[1] = {w(date)};
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(61, 1), 2, KFX_TAG_RTC, 0, w(&result), 1, w(argv)), 0);
  EXPECT_EQ(result, 1);
  // The expected number is 2031-06-15 12:30:45 in UTC. The two seconds of tolerance cover time
  // passing between the set and the read.
  EXPECT_NEAR(static_cast<double>(plat_time(nullptr)), 1939293045.0, 2.0);
  // Month 13 has to be refused.
  uint16_t bad[7] = {2031, 13, 1, 0, 0, 0, 0};
  argv[0] = w(bad);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(61, 1), 2, KFX_TAG_RTC, 0, w(&result), 1, w(argv)), -1);

  uint8_t rom[8];
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 10), w(rom)), 0);
  const uint8_t want[8] = {0x28, 0xff, 1, 2, 3, 4, 5, 0xa6};
  EXPECT_EQ(memcmp(rom, want, 8), 0);
}

TEST(Kernel, DrivesAndRecordedCommands) {
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 6), w("cfg:"), 1), 1);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 6), w("usb_meas:"), 1), 0); // absent by unit.conf
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 17), w("gem0 inet add 10.1.2.7 netmask 255.255.255.0")), 0);
  EXPECT_EQ(kfx_syscall(KFX_SYSCALL(42, 16), 2, 1, 866), 0);
  std::string log = read_file(g_dir + "/log/kernel.log");
  EXPECT_NE(log.find("network alias: \"gem0 inet add 10.1.2.7 netmask 255.255.255.0\""), std::string::npos);
  EXPECT_NE(log.find("setting 1 = 866"), std::string::npos);
}

TEST(Kernel, LogServiceDecodesEveryQueuedRecord) {
  MSG_Q_ID q = msgQOpen("/syslogq", 0, 0, 0, 0, nullptr);
  ASSERT_NE(q, nullptr); // the log service created it
  // The layout is priority at 0, time at 4, 40 bytes of task text at 8, 16 bytes of source name at
  // 48 and 200 bytes of message at 64, 264 in all.
  uint8_t rec[264] = {};
  uint32_t prio = 150, t = 1700000000;
  memcpy(rec, &prio, 4);
  memcpy(rec + 4, &t, 4);
  strcpy(reinterpret_cast<char*>(rec + 8), "12345 tMain");
  strcpy(reinterpret_cast<char*>(rec + 48), "QRD8_VKT_R");
  strcpy(reinterpret_cast<char*>(rec + 64), "hello from the test");
  // A record may be cut after its text: 64 bytes of header, 19 characters and the NUL make 84.
  ASSERT_EQ(msgQSend(q, rec, 65 + 19, NO_WAIT, MSG_PRI_NORMAL), OK);
  memset(rec + 8, 'x', 256); // no NUL anywhere: still decoded within bounds
  ASSERT_EQ(msgQSend(q, rec, 264, NO_WAIT, MSG_PRI_NORMAL), OK);
  // The records are written by another task, so the file may be read only after this flush.
  kernel_log_flush();
  std::string log = read_file(g_dir + "/log/syslog.log");
  EXPECT_NE(log.find("2023-11-14 22:13:20 150 info   QRD8_VKT_R [12345 tMain] hello from the test"), std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string(16, 'x') + " [" + std::string(40, 'x') + "] " + std::string(200, 'x')),
            std::string::npos);
}

// Past its cap the log keeps the run's start and goes on in a continuation that
// moves aside in quarters: the disk never holds more than the cap.
TEST(Kernel, LogKeepsTheRunsStartAndStaysWithinItsCap) {
  MSG_Q_ID q = msgQOpen("/syslogq", 0, 0, 0, 0, nullptr);
  ASSERT_NE(q, nullptr);
  uint8_t rec[264] = {};
  uint32_t prio = 150;
  memcpy(rec, &prio, 4);
  constexpr int BATCHES = 10, PER_BATCH = 1000; // about 2.3 MB of lines
  // Sends do not wait, so each batch must fit in the queue; the flush after it makes room for the
  // next.
  for (int b = 0; b < BATCHES; b++) {
    for (int i = 0; i < PER_BATCH; i++) {
      snprintf(reinterpret_cast<char*>(rec + 64), 200, "cap record %d %s", b * PER_BATCH + i, std::string(150, 'p').c_str());
      ASSERT_EQ(msgQSend(q, rec, 264, NO_WAIT, MSG_PRI_NORMAL), OK);
    }
    kernel_log_flush();
  }
  std::string start = read_file(g_dir + "/log/syslog.log"), cont = read_file(g_dir + "/log/syslog.log.cont"),
              older = read_file(g_dir + "/log/syslog.log.cont.1");
  EXPECT_NE(start.find("cap record 0 "), std::string::npos);
  EXPECT_NE(start.find("(the log continues in syslog.log.cont)"), std::string::npos);
  // The newest record, 9999, must be in the continuation, so what gets dropped is the middle of
  // the run.
  EXPECT_NE(cont.find("cap record " + std::to_string(BATCHES * PER_BATCH - 1) + " "), std::string::npos);
  EXPECT_FALSE(older.empty());
  // The three files together may exceed 1 MB by 1024 bytes at most, although more than twice the
  // cap was sent.
  EXPECT_LE(start.size() + cont.size() + older.size(), (1u << 20) + 1024u);
}

TEST(Kernel, ShellFrontPassesRequestsThroughTheProcesssQueue) {
  // The process side as a shell server would run it: echo the arguments back.
  static MSG_Q_ID q = msgQOpen("/queue/KfxShell_2", 1, 4096, MSG_Q_FIFO, OM_CREATE, nullptr);
  ASSERT_NE(q, nullptr);
  // Registers the command under handle 7 for application 2; the front has to put that handle into
  // each request.
  ASSERT_EQ(kfx_syscall(KFX_SYSCALL(42, 2), 2, w("echo"), 7), 1);
  taskSpawn("r_shell", 139, 0, 0, [](long, long, long, long, long, long, long, long, long, long) -> long {
    char buf[4096];
    for (;;) {
      ssize_t n = msgQReceive(q, buf, sizeof buf, WAIT_FOREVER);
      // Skips a failed receive, which gives a negative count, and anything too short for the
      // handle and argument count.
      if (n < 8) continue;
      int32_t h, argc;
      uint32_t first;
      memcpy(&h, buf, 4);
      memcpy(&argc, buf + 4, 4);
      memcpy(&first, buf + 8, 4);
      std::string out;
      for (int i = 1; i < argc; i++) {
        uint32_t pos;
        memcpy(&pos, buf + 8 + 4 * i, 4);
        // Positions count from a base of the sender's, so only their distance from the first one
        // matters. With four arguments the strings start at byte 24; "echo" and its NUL take five
        // bytes, which puts "one" at byte 29.
        out += std::string(buf + 8 + 4 * argc + (pos - first)) + "|";
      }
      char rep[4096];
      // Packs both values into one result: handle 7 and four arguments give 704.
      int32_t r = h * 100 + argc;
      memcpy(rep, &r, 4);
      memcpy(rep + 4, out.c_str(), out.size() + 1);
      // The reply is the 4-byte result, the text and its NUL, hence size plus 5, and it returns on
      // the queue the request came from.
      msgQSend(q, rep, static_cast<UINT>(out.size() + 5), WAIT_FOREVER, MSG_PRI_NORMAL);
    }
  });
  int result = 0;
  std::string out;
  ASSERT_EQ(kernel_shell_run("echo one \"two words\" 3", &result, &out, 5000), 0) << out;
  EXPECT_EQ(result, 704);
  EXPECT_EQ(out, "one|two words|3|");
  EXPECT_EQ(kernel_shell_run("nosuch", &result, &out, 100), -1);
  EXPECT_EQ(kernel_shell_handle("echo"), 7);
}

}  // namespace
