// Error manager: the persistent write every second and at shutdown, and the restore at start bound to the program identifier.
#include <cstring>

#include "restart_test.h"
#include "../frame/unit_env.h"
#include "error_mgr_fixture.h"
#include "kfx_syscall.h"
#include "nvram_dbs.h"
#include "seram_layout.h"

namespace {

// Checks what the error manager leaves in its persistent store and what it takes back at start.
// The tests raise errors in RAM, let error_mgr_1000ms or error_mgr_shutdown save them, and compare
// ErrorMgr_DataBlock and ErrorMgr_State with records read straight from the store. Other tests
// plant records first and look at what error_mgr_init makes of them. In the restart test the order
// matters: the child with the same identifier must run before the one with another identifier,
// because the latter empties the memory and replaces the identifier.
constexpr int ELEM_BYTES_PER_RECORD = 2 * 24;  // two slots of a 4-byte head and 20 data bytes

// Reads past the error manager, so a check sees the saved record and not the copy in RAM. A short
// read fails the test but still returns an entry.
error_mgr_entry_t stored(int k) {
  error_mgr_entry_t e;
  memset(&e, 0, sizeof e);
  EXPECT_EQ(nvram_dbs_read(nvram_error_mgr, k, &e, sizeof e), static_cast<int>(sizeof e));
  return e;
}
error_mgr_entry_t used_entry(uint16_t path, uint8_t count) {
  error_mgr_entry_t e;
  memset(&e, 0, sizeof e);
  e.path = path;
  e.type = 5;
  e.count = count;
  e.flags = ERROR_MGR_ACTIVE;
  e.reserved[0] = e.reserved[1] = 0xFF;
  return e;
}
error_mgr_entry_t free_record() {
  error_mgr_entry_t e;
  memset(&e, 0xFF, sizeof e);
  return e;
}
// The buffer starts zeroed and is written at full record size, so a short identifier is followed
// by zeros and leaves no rest of a longer one.
void put_id(const char* epk) {
  char id[ERROR_MGR_EPK_RECORD] = {};
  strncpy(id, epk, ERROR_MGR_EPK_MAX);
  ASSERT_EQ(nvram_dbs_write(nvram_error_mgr_id, 0, id, sizeof id), static_cast<int>(sizeof id));
}

class ErrorMgrStore : public ::testing::Test {
protected:
  void SetUp() override {
    if (errmgr_restarted()) GTEST_SKIP() << "runs in the first process only";
  }
};

TEST_F(ErrorMgrStore, WritesAfterTheThirdSecondOnlyWhatChanged) {
  ASSERT_EQ(error_mgr_init(), 1);
  EXPECT_EQ(log_count("error_mgr_init: nv error memory id is invalid, reset entries and set id."), 1);
  error_mgr_set(1, 5, 0);
  // Three calls leave the store untouched; the fourth one writes.
  for (int s = 0; s < 3; s++) error_mgr_1000ms(0);
  EXPECT_EQ(stored(0).path, ERROR_MGR_FREE);
  error_mgr_1000ms(0);
  const error_mgr_entry_t first = stored(0);
  EXPECT_EQ(memcmp(&ErrorMgr_DataBlock[0], &first, sizeof first), 0);
  EXPECT_EQ(ErrorMgr_State.written, ErrorMgr_State.changes);

  // A failing record is reported and the whole memory is tried again the next second.
  error_mgr_set(2, 5, 0);
  kernel_fail_call(KFX_SYSCALL(42, 13), 2);
  error_mgr_1000ms(0);
  EXPECT_EQ(log_count("error_mgr_WriteIntoMedia(): nvwrite all error 1"), 1);
  // A failed pass must leave written different from changes, otherwise the pending change would
  // look saved.
  EXPECT_NE(ErrorMgr_State.written, ErrorMgr_State.changes);
  error_mgr_1000ms(0);
  EXPECT_EQ(stored(1).path, 0x0002);
  EXPECT_EQ(ErrorMgr_State.written, ErrorMgr_State.changes);
}

TEST_F(ErrorMgrStore, CorruptAndDoubledRecordsAreSkippedAndTheRestMovedUp) {
  put_id(EPK);
  const error_mgr_entry_t recs[] = {used_entry(0x0001, 3), used_entry(0x0001, 4), used_entry(0x0002, 1),
                                    used_entry(0x0003, 2)};
  for (int r = 0; r < 4; r++) ASSERT_EQ(nvram_dbs_write(nvram_error_mgr, r, &recs[r], sizeof recs[r]), 20);
  for (int r = 4; r < ERROR_MGR_ENTRIES; r++) {
    const error_mgr_entry_t f = free_record();
    ASSERT_EQ(nvram_dbs_write(nvram_error_mgr, r, &f, sizeof f), 20);
  }
  // Record 2 loses both copies, as after a power loss the store cannot mend.
  const long at = nvram_dbs_elem_offset(nvram_error_mgr) + 2 * ELEM_BYTES_PER_RECORD;
  // Record 2 starts 2 * 48 = 96 bytes into the element area. Its slots are at 96 and 120, and
  // offset 6 lies behind the 4-byte head, so bytes 102 and 126 damage the same data byte in both
  // copies.
  ASSERT_EQ(kernel_nv_flip(static_cast<uint32_t>(at + 6)), 0);
  ASSERT_EQ(kernel_nv_flip(static_cast<uint32_t>(at + 24 + 6)), 0);
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);

  ASSERT_EQ(error_mgr_init(), 1);
  EXPECT_EQ(log_count("error_mgr_init: error memory 1 was doublet, skipping entry."), 1);
  EXPECT_EQ(log_count("error_mgr_init: error memory 2 was corrupt, skipping entry."), 1);
  // Of the four planted records, 0 and 3 survive. Count 3 instead of 4 shows that the first of two
  // records with the same path wins.
  ASSERT_EQ(ErrorMgr_State.used, 2u);
  EXPECT_EQ(ErrorMgr_DataBlock[0].count, 3);
  EXPECT_EQ(ErrorMgr_DataBlock[1].path, 0x0003);
  EXPECT_EQ(ErrorMgr_DataBlock[0].flags & ERROR_MGR_ACTIVE, 0);
  EXPECT_EQ(stored(1).path, 0x0003);  // moved up
  EXPECT_EQ(stored(2).path, ERROR_MGR_FREE);
  EXPECT_EQ(stored(3).path, ERROR_MGR_FREE);
}

// The first process raises two errors and shuts down; the restarts see them as the same
// program, or an empty memory as another one.
TEST_F(ErrorMgrStore, RestoreAcrossARestartIsBoundToTheIdentifier) {
  ASSERT_EQ(error_mgr_init(), 1);
  error_mgr_set(1, 5, 1);
  error_mgr_set(0x3000, 7, 0);
  // Clearing ends the error but keeps its entry: SameIdentifier still finds 0x3000 as the second
  // one.
  EXPECT_EQ(error_mgr_clear(0x3000), 0);
  // No error_mgr_1000ms ran in this test, so the shutdown alone has to save both entries.
  EXPECT_EQ(error_mgr_shutdown(), 0);

  int status = -1;
  std::string out = errmgr_restart("ErrorMgrRestart.SameIdentifier", EPK, &status);
  EXPECT_EQ(status, 0) << out;
  // An exit status of 0 would also come from a run in which the test was skipped, so the output
  // must name it as passed.
  EXPECT_NE(out.find("[       OK ] ErrorMgrRestart.SameIdentifier"), std::string::npos) << out;

  out = errmgr_restart("ErrorMgrRestart.OtherIdentifier", "Q47_BASE_0638", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[       OK ] ErrorMgrRestart.OtherIdentifier"), std::string::npos) << out;
  // The child changed the store behind this process, so the store is initialized again before
  // record 0 is read.
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);
  EXPECT_EQ(stored(0).path, ERROR_MGR_FREE);
}

// The second processes of the test above.
RESTART_TEST(ERRMGR_RESTART_ENV, ErrorMgrRestart, SameIdentifier) {
  ASSERT_EQ(error_mgr_init(), 1);
  ASSERT_EQ(ErrorMgr_State.used, 2u);
  EXPECT_EQ(ErrorMgr_DataBlock[0].path, 0x0001);
  EXPECT_EQ(ErrorMgr_DataBlock[0].flags, ERROR_MGR_MIL);  // restored inactive, MIL as stored
  EXPECT_EQ(ErrorMgr_DataBlock[1].path, 0x3000);
  EXPECT_EQ(ErrorMgr_DataBlock[1].type, 7);
}

RESTART_TEST(ERRMGR_RESTART_ENV, ErrorMgrRestart, OtherIdentifier) {
  ASSERT_EQ(error_mgr_init(), 1);
  EXPECT_EQ(ErrorMgr_State.used, 0u);
  EXPECT_EQ(log_count("error_mgr_init: nv error memory id is different. pst: [Q47_BASE_0638], nv: [Q47_BASE_0637], "
                      "reset entries and set id."),
            1);
  // One byte longer than the record, so the text is terminated even if the record is full.
  char id[ERROR_MGR_EPK_RECORD + 1] = {};
  ASSERT_EQ(nvram_dbs_read(nvram_error_mgr_id, 0, id, ERROR_MGR_EPK_RECORD), 64);
  EXPECT_STREQ(id, "Q47_BASE_0638");
}

}  // namespace
