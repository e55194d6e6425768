// The measurement status LED: status word to blink pattern, the two status bytes, unchanged words, direct control, and
// the pattern arriving in the shared page that the platform process reads.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>

#include "applcomm.h"
#include "board_fixture.h"
#include "led.h"
#include "rtos.h"
#include "seram_layout.h"

namespace {

class Led : public ::testing::Test {
protected:
  void SetUp() override {
    applComm_test_reset();
    (void)applComm_setBlink(0, NONE);
    led_init();
    led_display_direct(0, 0, 0, 0);
  }
  // It differs from 0 as well, because direct control hands over 0 as a pattern of its own.
  static constexpr uint32_t NONE = 0xEEEE; // a pattern no evaluation hands over
};

TEST_F(Led, AfterStartUpTheStatusBytesShowAndNoPatternIsHandedOver) {
  led_display();
  // The bytes are bits 16 to 23 of the word and their complement: 0xB8 inverted is 0x47. They are
  // written although no pattern goes out.
  EXPECT_EQ(statectrl_ok, 0xB8);
  EXPECT_EQ(statectrl_err, 0x47);
  EXPECT_EQ(applComm_blink(), NONE) << "drives not ready";
}

TEST_F(Led, EachWordGivesItsPattern) {
  struct Case {
    uint32_t word;
    int pattern; // -1: none handed over
  };
  const uint32_t base = LED_STATUS_AT_START, ready = base | LED_DRIVES_READY;
  // Neighbouring rows must hold different words, because led_display hands nothing over for a word
  // it has shown already. Without remote flash, drives ready is required; then a word that is not
  // running gives 6, and conditions, data and lists pick between 4, 5, 7 and 8 while running. With
  // remote flash, phase 2 wins over phase 1 and neither phase gives 2.
  const Case cases[] = {
      {ready, 6},
      {ready | LED_RUNNING | LED_CONDITIONS | LED_DATA | LED_LISTS, 7},
      {ready | LED_RUNNING | LED_DATA | LED_LISTS, 8},
      {ready | LED_RUNNING | LED_CONDITIONS, 4},
      {ready | LED_RUNNING | LED_CONDITIONS | LED_DATA, 4}, // data without lists
      {ready | LED_RUNNING, 5},
      {base | LED_RUNNING | LED_CONDITIONS, -1},            // drives not ready
      // Remote flash comes first, whatever the other bits.
      {base | LED_REMOTE_FLASH | LED_REMOTE_PHASE1, 1},
      {ready | LED_RUNNING | LED_REMOTE_FLASH, 2},
      {ready | LED_REMOTE_FLASH | LED_REMOTE_PHASE2, 3},
      {base | LED_REMOTE_FLASH | LED_REMOTE_PHASE1 | LED_REMOTE_PHASE2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    EXPECT_EQ(led_pattern(c.word), c.pattern);
    (void)applComm_setBlink(0, NONE);
    meas_led_status.store(c.word);
    led_display();
    EXPECT_EQ(applComm_blink(), c.pattern < 0 ? NONE : static_cast<uint32_t>(c.pattern));
    EXPECT_EQ(statectrl_ok, static_cast<uint8_t>(c.word >> 16));
    EXPECT_EQ(statectrl_err, static_cast<uint8_t>(~(c.word >> 16)));
  }
}

TEST_F(Led, TheRemoteFlashSequenceAndAnUnchangedWord) {
  (void)meas_led_set_status(LED_DRIVES_READY);
  led_display();
  ASSERT_EQ(applComm_blink(), 6u);
  (void)meas_led_set_status(LED_REMOTE_FLASH | LED_REMOTE_PHASE1); // command 0xD1
  led_display();
  EXPECT_EQ(applComm_blink(), 1u);
  meas_led_clr_status(LED_REMOTE_PHASE1); // 0xD2
  led_display();
  EXPECT_EQ(applComm_blink(), 2u);
  // The setter returns the word as it stands after the change, with the bits of the earlier calls
  // still in it.
  EXPECT_EQ(meas_led_set_status(LED_REMOTE_PHASE2), LED_STATUS_AT_START | LED_DRIVES_READY | LED_REMOTE_FLASH |
                                                         LED_REMOTE_PHASE2); // 0xD3
  led_display();
  EXPECT_EQ(applComm_blink(), 3u);
  // Setting a bit that is set already changes nothing: no new hand-over.
  (void)applComm_setBlink(0, NONE);
  (void)meas_led_set_status(LED_REMOTE_FLASH);
  led_display();
  EXPECT_EQ(applComm_blink(), NONE);
  EXPECT_EQ(stateCtrl_getStateBit(stateCtrl_getState(), LED_REMOTE_PHASE2), 1);
  EXPECT_EQ(stateCtrl_getStateBit(stateCtrl_getState(), LED_REMOTE_PHASE1), 0);
}

TEST_F(Led, SettersInManyTasksLoseNoBit) {
  // Each task owns one of bits 15 to 22 and leaves it set. A plain load, change and store would
  // let one task write back an old copy of another's bit, so the final 0xFF << 15 needs each
  // update to be one atomic step.
  meas_led_status.store(0);
  constexpr int TASKS = 8;
  std::atomic<int> done{0};
  // The body captures nothing, so it converts to a plain task function, and the address of done
  // travels as a long. done lives on this test's stack, hence the joins before its value is
  // checked.
  auto body = [](long bit, long n, long done_at, long, long, long, long, long, long, long) -> long {
    for (long i = 0; i < n; i++) {
      (void)meas_led_set_status(static_cast<uint32_t>(bit));
      meas_led_clr_status(static_cast<uint32_t>(bit));
    }
    (void)meas_led_set_status(static_cast<uint32_t>(bit));
    reinterpret_cast<std::atomic<int>*>(done_at)->fetch_add(1);
    return 0;
  };
  TASK_ID t[TASKS];
  for (int k = 0; k < TASKS; k++)
    t[k] = taskSpawn("tLedBits", 100, 0, 16384, body, 1L << (15 + k), 20000, reinterpret_cast<long>(&done), 0, 0, 0,
                     0, 0, 0, 0);
  for (int k = 0; k < TASKS; k++) ASSERT_EQ(task_join(t[k], 60000), OK);
  EXPECT_EQ(done.load(), TASKS);
  EXPECT_EQ(meas_led_status.load(), 0xFFu << 15) << "every task's last bit is set";
}

TEST_F(Led, DirectControlOverridesTheWordUntilSwitchedOff) {
  struct Case {
    uint8_t a, b, c;
    uint32_t pattern;
  };
  // With a and b both set, c makes no difference; otherwise the rows with c set give 3 for a, 9
  // for b and 12 for neither.
  const Case cases[] = {{1, 1, 0, 6}, {1, 1, 1, 6}, {1, 0, 1, 3}, {0, 1, 1, 9}, {0, 0, 1, 12}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    led_display_direct(1, c.a, c.b, c.c);
    EXPECT_EQ(applComm_blink(), c.pattern);
  }
  (void)meas_led_set_status(LED_DRIVES_READY);
  led_display_direct(1, 0, 0, 1);
  led_display();
  EXPECT_EQ(applComm_blink(), 12u) << "the word is not shown meanwhile";
  // Switching off hands over 0 at once; the word, which changed meanwhile, waits for the next
  // led_display.
  led_display_direct(0, 0, 0, 0);
  EXPECT_EQ(applComm_blink(), 0u);
  led_display();
  EXPECT_EQ(applComm_blink(), 6u);
}

TEST_F(Led, ThePatternArrivesInTheSharedPagesBlinkWord) {
  ASSERT_EQ(applComm_ini(), 1);
  char path[512];
  ASSERT_EQ(plat_shm_path("/shm/ApplComm", path, sizeof path), 0);
  int fd = open(path, O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  void* p = mmap(nullptr, APPLCOMM_PAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
  // A mapping outlives its descriptor, so the descriptor is closed before the check and cannot
  // leak if that ends the test.
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  auto blink = [p] {
    uint32_t v;
    // Each call copies the word out of the mapping again, so it sees what has been stored there
    // since the last look.
    memcpy(&v, static_cast<uint8_t*>(p) + APPLCOMM_BLINK_OFFSET, 4);
    return v;
  };
  (void)meas_led_set_status(LED_DRIVES_READY | LED_RUNNING | LED_CONDITIONS | LED_DATA | LED_LISTS);
  led_display();
  applComm_10ms();
  EXPECT_EQ(blink(), 7u);
  meas_led_clr_status(LED_DATA);
  led_display();
  applComm_10ms();
  EXPECT_EQ(blink(), 4u);
  munmap(p, APPLCOMM_PAGE_SIZE);
  applComm_test_reset();
}

}  // namespace
