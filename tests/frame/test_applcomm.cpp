// Shared-memory exchange in a stepped unit: the page written at its byte offsets, variables, errors, bus states, blink word.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstring>

#include "applcomm.h"
#include "error_mgr.h"
#include "nvram_dbs.h"
#include "raster.h"
#include "rtos.h"
#include "seram_layout.h"
#include "unit_env.h"

namespace {
// Plays the platform side of the shared page and checks what the application makes of it. Page
// maps the same file the application opens, so a test puts bytes at fixed offsets, calls
// applComm_ini once and then applComm_10ms for each exchange. The results show up in global
// variables, in the error memory and, for the blink word, back in the page. Most checks call the
// exchange directly; the semaphore test needs tasks and a stepped clock, because there the
// exchange has to wait.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("watchdog_action = record\n"));

// The page as an outside program sees it: the file of the unit's shm folder, mapped by path.
class Page {
public:
  // The file is opened without creating it, so it must already exist under its name. The page is
  // zeroed because flags left by an earlier test would otherwise raise errors in the next one.
  Page() {
    char path[512];
    EXPECT_EQ(plat_shm_path("/shm/ApplComm", path, sizeof path), 0);
    int fd = open(path, O_RDWR);
    EXPECT_GE(fd, 0) << path;
    void* p = mmap(nullptr, APPLCOMM_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    EXPECT_NE(p, MAP_FAILED);
    mem_ = static_cast<uint8_t*>(p);
    memset(mem_, 0, APPLCOMM_PAGE_SIZE);
  }
  ~Page() { munmap(mem_, APPLCOMM_PAGE_SIZE); }
  // Copies bytes instead of casting the pointer, so a value of any size can go to any offset,
  // aligned or not.
  template <class T>
  void put(uint32_t off, T v) { memcpy(mem_ + off, &v, sizeof v); }
  uint32_t u32(uint32_t off) const {
    uint32_t v;
    memcpy(&v, mem_ + off, 4);
    return v;
  }
  uint8_t* mem_ = nullptr;
};

// The active entry of a path row: the row of its type, or -1 when the path has no active entry.
int active_type(uint32_t path) {
  for (uint32_t k = 0; k < ErrorMgr_State.used; k++) {
    const error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    // The argument is a row of error_mgr_path_event, while an entry holds the code of that row, so
    // the codes are compared.
    if (e.path != error_mgr_path_event[path].code || !(e.flags & ERROR_MGR_ACTIVE)) continue;
    for (int t = 0; t < ERROR_MGR_TYPES; t++)
      if (error_mgr_type_event[t].code == e.type) return t;
  }
  return -1;
}

class ApplComm : public ::testing::Test {
protected:
  void SetUp() override {
    // The store and the raster are set up by the first test of the process only; the resets below
    // run before each test.
    static bool once = false;
    if (!once) {
      ASSERT_EQ(nvram_dbs_init(), 1);
      ASSERT_EQ(raster_initializeStep0(), 1);
      once = true;
    }
    applComm_test_reset();
    ASSERT_EQ(error_mgr_init(), 1);
    // error_mgr_init can bring entries back from the store, so the list is emptied after it; done
    // earlier, the restored entries would return and upset the counts.
    for (uint32_t i = 0; i < ERROR_MGR_ENTRIES; i++) ErrorMgr_DataBlock[i] = {};
    ErrorMgr_State.used = 0;
    can_NodeState[0] = can_NodeState[1] = 0;
    usb_portsc1 = 0;
  }
  Page page;
};

TEST_F(ApplComm, FieldsReachTheirVariablesAtTheirOffsets) {
  page.put<uint32_t>(0x00, 0x11223344);
  page.put<uint32_t>(0x04, 0x55667788);
  // Each counter gets its own value, 100 to 115, so two swapped fields would be noticed. The last
  // one lies at 0x26, just below the byte at 0x28.
  for (int i = 0; i < 16; i++) page.put<uint16_t>(0x08 + 2 * i, static_cast<uint16_t>(100 + i));
  page.put<uint8_t>(0x28, 3);
  // The 20 characters fill 0x2C to 0x3F with no terminator, which is why the check compares
  // exactly 20 bytes.
  memcpy(page.mem_ + 0x2C, "SN-0123456789ABCDEFG", 20);
  page.put<uint32_t>(0x40, 0xABCD0102);
  page.put<uint16_t>(0x44, 777);
  page.put<float>(0x4C, 12.5f);
  page.put<float>(0x50, 13.5f);
  page.put<float>(0x54, 21.0f);
  page.put<float>(0x58, 22.0f);
  page.put<float>(0x5C, 31.0f);
  page.put<float>(0x60, 32.0f);
  page.put<uint32_t>(0x64, 123456);
  page.put<uint32_t>(0x68, 1000);
  for (int i = 0; i < 4; i++) page.put<uint32_t>(0x6C + 4 * i, 0x1000 + i);
  // Multiples of 1.25 are exact in a float, so the fourth value can be compared with 5.0f for
  // equality.
  for (int i = 0; i < 4; i++) page.put<float>(0x7C + 4 * i, 1.25f * (i + 1));
  page.put<uint32_t>(0x8C, 1);
  page.put<uint32_t>(0x90, 32000);
  page.put<uint32_t>(0x94, 16000);
  page.put<uint32_t>(0x98, 15000);
  page.put<uint8_t>(0x9C, 0x21);
  page.put<uint8_t>(0x9D, 0x42);
  ASSERT_EQ(applComm_ini(), 1);
  // The first exchange at start only copies: the PIDs are there before the first raster tick.
  EXPECT_EQ(applComm_getLaptrigPID(), 0x21);
  EXPECT_EQ(applComm_getFuelconsPID(), 0x42);
  // Although the PIDs have arrived, the USB values wait for the first applComm_10ms.
  EXPECT_EQ(usb_portsc1, 0u);
  applComm_10ms();

  EXPECT_EQ(usb_portsc1, 0x11223344u);
  EXPECT_EQ(usb_intr_status, 0x55667788u);
  const uint16_t* counters[16] = {&usb_reset_endp_err, &usb_errint_cnt, &usb_scsi_err,  &usb_urb_err,
                                  &usb_stall_cnt,      &usb_mount_err,  &usb_mount_ok,  &usb_msc_err,
                                  &usb_bbb_err,        &usb_xbd_err,    &usb_ehcd_err,  &usb_einit_err,
                                  &usb_trans_err,      &usb_util_err,   &usb_reset_cnt, &usb_reset_mask};
  for (int i = 0; i < 16; i++) EXPECT_EQ(*counters[i], 100 + i) << "counter " << i;
  EXPECT_EQ(usb_phy_linestate, 3);
  EXPECT_EQ(memcmp(usb_serial, "SN-0123456789ABCDEFG", 20), 0);
  EXPECT_EQ(usb_mediastate, 0x02);  // the low byte
  EXPECT_EQ(usb_errcnt, 777);
  EXPECT_EQ(cpu_load[0], 12.5f);
  EXPECT_EQ(cpu_load[1], 13.5f);
  EXPECT_EQ(cpu_load_10ms[1], 22.0f);
  EXPECT_EQ(cpu_load_100ms[0], 31.0f);
  EXPECT_EQ(prf_timestamp, 123456u);
  EXPECT_EQ(prf_baserate, 1000u);
  EXPECT_EQ(prf_mon_meas_tid[3], 0x1003u);
  EXPECT_EQ(cpu_task_load[3], 5.0f);
  EXPECT_EQ(ftp_UserLoggedIn, 1u);
  EXPECT_EQ(card_part1_size, 16000u);
  EXPECT_EQ(card_part2_size, 15000u);
  // The application writes nothing but the blink word.
  EXPECT_EQ(page.u32(0x98), 15000u);
}

TEST_F(ApplComm, FlagEdgesRaiseAndClearTheirErrors) {
  struct Case {
    uint32_t offset;  // flag byte
    uint32_t path;    // error memory row
    int type;         // type row
  };
  // Flags 0x47 and 0x48 report on the same path, 488, with different types; the other two have a
  // path of their own.
  const Case cases[] = {{0x47, 488, 37}, {0x48, 488, 35}, {0x46, 498, 37}, {0x4B, 485, 3}};
  ASSERT_EQ(applComm_ini(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    page.put<uint8_t>(c.offset, 1);
    applComm_10ms();
    EXPECT_EQ(active_type(c.path), c.type);
    // An entry belongs to a path, so the last one is the one just raised: 488 is entry 0 for both
    // of its flags, then 498 and 485 are added.
    EXPECT_EQ(ErrorMgr_DataBlock[ErrorMgr_State.used - 1].flags & ERROR_MGR_MIL, 0);
    // Any value other than zero counts as set, so going from 1 to 7 is no edge. A new activation
    // here would show in the counts checked at the end.
    page.put<uint8_t>(c.offset, 7);  // still set: no new activation
    applComm_10ms();
    page.put<uint8_t>(c.offset, 0);
    applComm_10ms();
    EXPECT_EQ(active_type(c.path), -1);
  }
  for (uint32_t k = 0; k < ErrorMgr_State.used; k++) {
    const error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    // USB is raised twice (two flags share the path), the others once each.
    EXPECT_EQ(e.count, e.path == error_mgr_path_event[488].code ? 2 : 1) << e.path;
  }
}

TEST_F(ApplComm, BusStatesCountOnlyAfterTheStartDelay) {
  ASSERT_EQ(applComm_ini(), 1);
  page.put<uint8_t>(0x49, 2);
  page.put<uint8_t>(0x4A, 9);  // not a bus state: logged, never an error type
  // The states are in the page from the start, yet this many exchanges neither raise an error nor
  // copy them to can_NodeState; the next exchange does both.
  for (uint32_t i = 0; i < APPLCOMM_CAN_START_DELAY; i++) applComm_10ms();
  EXPECT_EQ(active_type(423), -1);
  EXPECT_EQ(can_NodeState[0], 0);
  applComm_10ms();
  // The type row is 24 plus the bus state here: 2 gives 26, 5 gives 29 and 1 gives 25.
  EXPECT_EQ(active_type(423), 26);
  EXPECT_STREQ(error_mgr_type_event[26].text, "Error / CAN passive");
  EXPECT_EQ(active_type(424), -1);
  EXPECT_EQ(can_NodeState[0], 2);
  // An invalid state is still copied as it is, although it raises no error.
  EXPECT_EQ(can_NodeState[1], 9);
  EXPECT_EQ(log_count("CAN02 bus state 9 from the platform is not 0..5"), 1);
  page.put<uint8_t>(0x49, 5);
  page.put<uint8_t>(0x4A, 1);
  // A change from 2 to 5 replaces the type of the active error without passing through state 0.
  applComm_10ms();
  EXPECT_EQ(active_type(423), 29);
  EXPECT_EQ(active_type(424), 25);
  page.put<uint8_t>(0x49, 0);
  applComm_10ms();
  EXPECT_EQ(active_type(423), -1);
  EXPECT_EQ(can_NodeState[0], 0);
  EXPECT_EQ(can_NodeState[1], 1);
}

TEST_F(ApplComm, BlinkWordReachesThePageAndTheShutdownPatternStays) {
  ASSERT_EQ(applComm_ini(), 1);
  EXPECT_EQ(applComm_setBlink(0, 5), 0);
  EXPECT_EQ(page.u32(0xA0), 0u);  // only at the next exchange
  applComm_10ms();
  EXPECT_EQ(page.u32(0xA0), 5u);
  // A wrong application number also returns 0; only the log line and the unchanged pattern 5 show
  // that the request was dropped.
  EXPECT_EQ(applComm_setBlink(1, 7), 0);
  EXPECT_EQ(log_count("applComm_setBlink() wrong appID 1"), 1);
  EXPECT_EQ(applComm_blink(), 5u);
  EXPECT_EQ(applComm_setBlink(0, APPLCOMM_BLINK_SHUTDOWN), 0);
  // Returns 0 but has no effect: once the shutdown pattern is requested, later patterns are
  // ignored and the page gets 13.
  EXPECT_EQ(applComm_setBlink(0, 5), 0);
  applComm_10ms();
  EXPECT_EQ(page.u32(0xA0), 13u);
}

// A task body of the tests: runs the function its argument points to.
long run_fn(long p, long, long, long, long, long, long, long, long, long) {
  (*reinterpret_cast<std::function<void()>*>(p))();
  return 0;
}

TEST_F(ApplComm, HeldPageSemaphoreSkipsTheExchangeWithinItsBound) {
  ASSERT_EQ(applComm_ini(), 1);
  SEM_ID held = semOpen("/ApplComSem", SEM_TYPE_MUTEX, 0, 0, 0, nullptr);
  SEM_ID ready = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY), release = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  ASSERT_TRUE(held && ready && release);
  page.put<uint32_t>(0x00, 42);
  // The platform side holds the page (as a process that died holding it would).
  std::function<void()> holder = [&] {
    EXPECT_EQ(semTake(held, WAIT_FOREVER), OK);
    semGive(ready);
    semTake(release, WAIT_FOREVER);
    EXPECT_EQ(semGive(held), OK);
  };
  TASK_ID h = taskSpawn("tHolder", 100, 0, 0, run_fn, reinterpret_cast<long>(&holder));
  ASSERT_EQ(semTake(ready, WAIT_FOREVER), OK);
  std::atomic<bool> done{false};
  std::function<void()> raster = [&] {
    applComm_10ms();
    done = true;
  };
  // The exchange waits in ticks and this thread steps the clock, so calling it here directly would
  // block for good. Both tasks use function objects on this stack, so they are joined before the
  // test returns.
  TASK_ID r = taskSpawn("tR10", 100, 0, 0, run_fn, reinterpret_cast<long>(&raster));
  int ticks = 0;
  // The bound of 100 ticks ends the test even if the exchange never gives up.
  while (!done && ticks < 100) {
    EXPECT_EQ(plat_clock_step(1), 0);
    ticks++;
  }
  EXPECT_TRUE(done.load());
  EXPECT_GE(ticks, APPLCOMM_PAGE_SEM_TIMEOUT_TICKS);
  EXPECT_LE(ticks, APPLCOMM_PAGE_SEM_TIMEOUT_TICKS + 1);
  EXPECT_EQ(task_join(r, 10000), OK);
  semGive(release);
  EXPECT_EQ(task_join(h, 10000), OK);
  // The value 42 was not copied by the skipped exchange; it arrives with the next one, after the
  // holder has let go.
  EXPECT_EQ(usb_portsc1, 0u);
  EXPECT_EQ(log_count("applComm_10ms: could not take shared memory semaphore"), 1);
  // The access mutex was given back: the blink request and the next exchange go through.
  EXPECT_EQ(applComm_setBlink(0, 4), 0);
  applComm_10ms();
  EXPECT_EQ(usb_portsc1, 42u);
  EXPECT_EQ(page.u32(0xA0), 4u);
  semClose(held);
  semDelete(ready);
  semDelete(release);
}

TEST_F(ApplComm, WithoutThePageNothingIsExchanged) {
  char path[512];
  ASSERT_EQ(plat_shm_path("/shm/ApplComm", path, sizeof path), 0);
  std::string aside = std::string(path) + ".aside";
  // The mapping in page follows the file and not its name, so the test can still write to it while
  // the application finds nothing to open.
  ASSERT_EQ(rename(path, aside.c_str()), 0);
  EXPECT_EQ(applComm_ini(), 0);
  EXPECT_EQ(log_count("applComm: could not open shared memory (No such file or directory)"), 1);
  page.put<uint32_t>(0x00, 42);
  page.put<uint8_t>(0x47, 1);
  applComm_10ms();
  EXPECT_EQ(usb_portsc1, 0u);
  EXPECT_EQ(active_type(488), -1);
  EXPECT_EQ(applComm_setBlink(0, 13), 0);  // kept; there is nowhere to write it
  EXPECT_EQ(applComm_blink(), 13u);
  // Page opens the file by this name, so a later test needs it back. The checks above are EXPECT,
  // which carry on after a failure and so still reach this line.
  ASSERT_EQ(rename(aside.c_str(), path), 0);
}

TEST(ApplCommNames, OnlyObjectNamesOfTheShmFolderAreMapped) {
  char out[512];
  EXPECT_EQ(plat_shm_path("/ApplComm", out, sizeof out), 0);
  // In turn: a step up, an empty name, a subfolder, no leading slash, and two names that are only
  // dots.
  for (const char* bad : {"/shm/../unit.conf", "/shm/", "/shm/a/b", "ApplComm", "/..", "/shm/.."}) {
    // Cleared for each name, so that EINVAL cannot be left over from the one before.
    errno = 0;
    EXPECT_EQ(plat_shm_path(bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
}
}  // namespace
