// The store of the reference page through the kernel side, and the data-set writer checked against python3-crcmod.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "kfx_syscall.h"
#include "sem.h"
#include "seram_fixture.h"

namespace {

struct store_result_t {
  SEM_ID done = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  int result = 99;
};
void on_stored(int result, void* user) {
  auto* r = static_cast<store_result_t*>(user);
  r->result = result;
  (void)semGive(r->done);
}
// store → the result the store task reported to its callback.
int store() {
  store_result_t r;
  EXPECT_EQ(seramCopyRefToFlashpage(on_stored, &r), 1);
  EXPECT_EQ(semTake(r.done, WAIT_FOREVER), OK);
  (void)semDelete(r.done);
  return r.result;
}
uint16_t ref_cell() { return static_cast<uint16_t>(seram_area.ref.raw[SERAM_CRC_OFFSET] | seram_area.ref.raw[SERAM_CRC_OFFSET + 1] << 8); }

// The tool's calibration flow: change the working page, copy it into the reference page,
// store; the stored page carries the change and a CRC that an independent CRC-16/ARC accepts.
TEST(SeramStore, StoreWritesTheCrcAndCallsBack) {
  write_bytes(dataset_path(), default_dataset());
  ASSERT_EQ(seramInitialize(), 1);
  const uint8_t one = 1;
  ASSERT_EQ(seramDownload(SERAM_WORKPAGE_ADDR + seram_addr::CARID_VKT_WRITE, &one, 1), 1);
  ASSERT_EQ(seramCopyPage(SERAM_REFPAGE_ADDR, SERAM_WORKPAGE_ADDR, SERAM_PAYLOAD_SIZE), 1);

  EXPECT_EQ(store(), 0);
  const bytes_t stored = read_bytes(dataset_path());
  ASSERT_EQ(stored.size(), SERAM_DATASET_SIZE);
  EXPECT_EQ(stored[seram_addr::CARID_VKT_WRITE], 1);
  EXPECT_EQ(memcmp(stored.data(), seram_area.ref.raw, SERAM_DATASET_SIZE), 0);
  EXPECT_EQ(arc_cell_matches(dataset_path()), 1);
  EXPECT_EQ(log_count("seramTask started"), 1);
  EXPECT_EQ(log_count("seramTask ends now"), 1);

  // A failing store is reported, and the page in memory keeps its new CRC.
  const uint8_t two = 2;
  ASSERT_EQ(seramDownload(SERAM_WORKPAGE_ADDR + seram_addr::CARID_VKT_WRITE, &two, 1), 1);
  ASSERT_EQ(seramCopyPage(seram_addr::CARID_VKT_WRITE, SERAM_WORKPAGE_ADDR + seram_addr::CARID_VKT_WRITE, 1), 1);
  kernel_fail_call(KFX_SYSCALL(42, 0), 1);
  EXPECT_EQ(store(), -1);
  EXPECT_EQ(log_count("syscall() returned an error while storing RefPage"), 1);
  EXPECT_EQ(log_count("seramWriteRefPageToMedia() failed to store RefPage"), 1);
  EXPECT_EQ(ref_cell(), seram_dataset_crc(seram_area.ref.raw));
  EXPECT_EQ(read_bytes(dataset_path()), stored);  // the stored page is the one of the last good store
}

TEST(SeramStore, StoreWithoutCallbackStillStores) {
  unlink(dataset_path().c_str());
  ASSERT_EQ(seramCopyRefToFlashpage(nullptr, nullptr), 1);
  for (int i = 0; i < 500 && log_count("seramTask ends now") == 0; i++) usleep(10000);
  EXPECT_EQ(read_bytes(dataset_path()), default_dataset());
}

// The writer's files: the default is the built-in data set with a good cell; another
// identifier keeps a good cell; --bad-crc breaks it; an unchanged file keeps its date.
TEST(DatasetWriter, FilesCarryTheCrcTheOracleExpects) {
  const std::string dir = kernel_unit_dir() + "/tool/";
  ASSERT_EQ(write_with_tool(dir + "default.bin", ""), 0);
  EXPECT_EQ(read_bytes(dir + "default.bin"), default_dataset());
  EXPECT_EQ(arc_cell_matches(dir + "default.bin"), 1);

  ASSERT_EQ(write_with_tool(dir + "other.bin", "--epk OTHER_ID"), 0);
  const bytes_t other = read_bytes(dir + "other.bin");
  EXPECT_STREQ(reinterpret_cast<const char*>(other.data() + SERAM_EPK_OFFSET), "OTHER_ID");
  EXPECT_EQ(arc_cell_matches(dir + "other.bin"), 1);

  ASSERT_EQ(write_with_tool(dir + "bad.bin", "--bad-crc"), 0);
  EXPECT_EQ(arc_cell_matches(dir + "bad.bin"), 0);

  EXPECT_NE(write_with_tool(dir + "long.bin", "--epk " + std::string(SERAM_EPK_FIELD, 'x')), 0);

  struct stat before{}, after{};
  ASSERT_EQ(stat((dir + "default.bin").c_str(), &before), 0);
  usleep(20000);
  ASSERT_EQ(write_with_tool(dir + "default.bin", ""), 0);
  ASSERT_EQ(stat((dir + "default.bin").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// The build ships the default unit's data set: the built-in defaults with a lap function on the
// lap-trigger input and a fuel module, the unit (PID 1) its own lap-trigger and fuel master, and a
// CRC that matches.
TEST(DatasetWriter, BuildShipsTheDefaultDataSet) {
  const std::string shipped = LOGGER_BINARY_DIR "/units/default/nv/dataset.bin";
  const std::vector<uint8_t> got = read_bytes(shipped), defaults = default_dataset();
  ASSERT_EQ(got.size(), defaults.size());
  EXPECT_EQ(arc_cell_matches(shipped), 1);
  auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(got[at] | got[at + 1] << 8); };
  uint32_t device_config = 0;
  memcpy(&device_config, got.data() + seram_addr::DEVICE_CONFIG, 4);
  EXPECT_EQ(device_config, 0x00010101u) << "logging active, time slave, lap-trigger and fuel master PID 1";
  const uint32_t vc = seram_addr::CfgMat_VC_config, board = seram_addr::CfgMat_Board_Channel;
  EXPECT_EQ(u16(vc + 4), 0x08);
  EXPECT_EQ(u16(vc + 2), 1196);
  EXPECT_EQ(u16(vc + 1196 + 4), 0x0A);
  EXPECT_EQ(u16(vc + 1196 + 2), 148);
  EXPECT_EQ(u16(board), 0x0301) << "the lap function's trigger: the lap-trigger input";
  // Nothing else differs from the built-in defaults.
  const struct { uint32_t from, to; } changed[] = {
      {SERAM_CRC_OFFSET, SERAM_CRC_OFFSET + 2},
      {vc, vc + static_cast<uint32_t>(sizeof CfgMat_VC_config)},
      {board, board + static_cast<uint32_t>(sizeof CfgMat_Board_Channel)},
      {seram_addr::DEVICE_CONFIG, seram_addr::DEVICE_CONFIG + 4}};
  for (uint32_t i = 0; i < got.size(); i++) {
    bool in_changed = false;
    for (const auto& c : changed) in_changed |= i >= c.from && i < c.to;
    if (!in_changed && got[i] != defaults[i]) {
      ADD_FAILURE() << "byte 0x" << std::hex << i << " differs from the built-in defaults";
      break;
    }
  }
}

}  // namespace
