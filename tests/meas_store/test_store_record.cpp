// The whole recording store in a stepped unit: a producer records through the store interface
// (pretrigger, backend, flash and USB writers as tasks) onto real drive folders, and the
// independent decoder reads every file back; pretrigger windows, a full drive and a pulled
// USB stick.
#include <gtest/gtest.h>

#include <cmath>

#include "../frame/unit_env.h"
#include "backend.h"
#include "error_mgr.h"
#include "meas_app_pretrig.h"
#include "meas_drives.h"
#include "measurement.h"
#include "pretrigger.h"
#include "record_env.h"
#include "timeserv.h"
#include "timeserv_internal.h"
#include "tsyn_model.h"

namespace {

using namespace recordtest;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new SteppedUnit(std::string("pid = 5\nip = 127.0.0.5\nonewire_rom_id = ") + ROM_ID + "\n"));

// A status block with an empty lap stack, laid out as the decoder checks it.
std::string empty_status_block() {
  std::string b(1206, '\0');
  auto put16 = [&b](size_t at, uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
  };
  b.replace(0, 12, std::string("StateData V\0", 12));
  b.replace(12, 4, std::string(4, '\xFF'));
  put16(16, 2);
  put16(20, 1186);
  put16(32, 0x564B);
  put16(34, 0xA9B4);
  put16(68, 1176);
  put16(86, 104);
  put16(90, 1176);
  b.replace(116, 8, std::string("PAGE_01\0", 8));
  b.replace(1180, 8, std::string("PAGE_03\0", 8));
  b.replace(1188, 8, std::string("LAP_STK\0", 8));
  b.replace(1198, 8, std::string("LAP_END\0", 8));
  return b;
}

struct Logged {
  std::string name;
  std::vector<std::string> records;  // what the producer put, as the decoder prints it
};

class StoreRecord : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(timeserv_init(0, 0), 1);
    timeserv_master_set({0xA1B2C3D4, 0x42, 9, true});
  }
  void TearDown() override {
    if (pt_ != nullptr) {
      while_stepping([this] { meas_app_PreTrigDelete(pt_); });
      meas[0].pretrigger = nullptr;
    }
    drop_all(0);
  }
  void start(float seconds) {
    pt_ = meas_app_PreTrigInit(0, seconds);
    ASSERT_NE(pt_, nullptr);
    meas[0].pretrigger = pt_;
  }
  // open → the file's vfIdx; the producer's log gets an entry for it.
  int32_t open(const std::string& name) {
    MeasAppStore_FileInfo_s* info = file_info(&config_.cfg, nullptr, 0, time_getTimestamp());
    std::snprintf(info->fileName, sizeof info->fileName, "%s", name.c_str());
    meas_app_PreTrigOpenFile(pt_, info);
    const int32_t vf = info->vfIdx;
    if (vf < 0) std::free(info);
    log_.push_back({name, {}});
    return vf;
  }
  // put: n frames, one every period ms; returns the timestamps used.
  void put(int32_t vf, int n, int period, bool logged = true) {
    for (int i = 0; i < n; i++) {
      const uint32_t ts = time_getTimestamp();
      const std::string f = frame(ts, seq_);
      meas_app_PreTrigPutMeasFrameCopy(pt_, vf, reinterpret_cast<const uint8_t*>(f.data()),
                                       static_cast<uint32_t>(f.size()), ts, ts);
      if (logged) log_.back().records.push_back(record_line(ts, seq_));
      seq_++;
      step_ms(period);
    }
  }
  bool flushed(int ms = 20000) { return step_until([] { return meas_app_PreTrigIsOfflineDataFlushed(); }, ms); }
  // The file at path decodes to what the producer put for l, and is read-only.
  static void expect_whole_and_read_only(const std::string& path, const Logged& l) {
    const Decoded d = decode(path);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.records, l.records) << d.out;
    EXPECT_TRUE(read_only(path)) << path;
  }

  Drives drives_;
  Config config_{{28, 12, 100}, {0}};
  PreTrigHandle pt_ = nullptr;
  std::vector<Logged> log_;
  uint32_t seq_ = 0;
};

TEST_F(StoreRecord, EveryFileOnBothDrivesDecodesToTheProducersLog) {
  start(0.0f);
  for (int f = 0; f < 3; f++) {
    const int32_t vf = open("A01020" + std::to_string(f) + "1.301");
    ASSERT_GE(vf, 0);
    put(vf, 40, 10);
    meas_app_PreTrigCloseFile(pt_, vf);
  }
  ASSERT_TRUE(flushed());
  for (const Logged& l : log_) {
    SCOPED_TRACE(l.name);
    expect_whole_and_read_only(drives_.flash(l.name), l);
    EXPECT_EQ(slurp(drives_.usb(l.name)), slurp(drives_.flash(l.name))) << "the USB copy is the same file";
    EXPECT_TRUE(read_only(drives_.usb(l.name)));
  }
}

TEST_F(StoreRecord, AFileOnTheDriveAlreadyIsNeverWrittenOver) {
  start(0.0f);
  { std::ofstream(drives_.flash("A0102001.301")) << "an earlier recording"; }
  const int32_t vf = open("A0102001.301");
  put(vf, 5, 10);
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(flushed());
  EXPECT_EQ(slurp(drives_.flash("A0102001.301")), "an earlier recording");
  EXPECT_EQ(decode(drives_.usb("A0102001.301")).records, log_.back().records) << "the other drive still records";
  EXPECT_GE(log_count("exists already, not written over"), 1);
}

TEST_F(StoreRecord, PretriggerKeepsTheLastSecondsBeforeTheTriggerAndEveryForwardedRecord) {
  start(2.0f);
  EXPECT_FALSE(meas_app_PreTrigMeasRunning(pt_));
  const int32_t vf = open("A0103001.301");
  ASSERT_GE(vf, 0);
  // Armed for 10 s: frames every 100 ms, an event early (dropped with its time) and a status
  // block in the last two seconds (kept, behind the frames it follows).
  const std::string status = empty_status_block(), event("event!", 6);
  std::vector<std::pair<uint32_t, std::string>> armed;
  for (int i = 0; i < 100; i++) {
    if (i == 10)
      meas_app_PreTrigPutMetaDataVfCopy(pt_, vf, reinterpret_cast<const uint8_t*>(event.data()), 6, HDR_EVENT);
    if (i == 95)
      meas_app_PreTrigPutMetaDataVfCopy(pt_, vf, reinterpret_cast<const uint8_t*>(status.data()),
                                        static_cast<uint32_t>(status.size()), HDR_STATUS);
    const uint32_t ts = time_getTimestamp();
    const std::string f = frame(ts, seq_);
    meas_app_PreTrigPutMeasFrameCopy(pt_, vf, reinterpret_cast<const uint8_t*>(f.data()), 17, ts, ts);
    armed.emplace_back(ts, record_line(ts, seq_++));
    step_ms(100);
  }
  meas_app_PreTrigTrigger(pt_);
  const uint32_t start_ts = pt_->dataStart();
  ASSERT_TRUE(step_until([this] { return meas_app_PreTrigMeasRunning(pt_); }, 100));
  for (const auto& [ts, line] : armed)
    if (ts >= start_ts) log_.back().records.push_back(line);
  EXPECT_GE(log_.back().records.size(), 19u);
  EXPECT_LE(log_.back().records.size(), 21u);
  put(vf, 10, 100);
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(flushed());
  const Decoded d = decode(drives_.flash("A0103001.301"));
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(d.records, log_.back().records) << d.out;
  EXPECT_NE(d.out.find("type 2 length 1206"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("type 6 length"), std::string::npos) << d.out;
}

TEST_F(StoreRecord, AnEndlessPretriggerHoldsAtMost25MiB) {
  for (float t : {1e9f, std::nanf(""), -1.0f}) {
    SCOPED_TRACE(t);
    start(t);
    const int32_t vf = open("A0104001.301");
    if (!std::isfinite(t) || t < 0) {
      EXPECT_TRUE(meas_app_PreTrigMeasRunning(pt_)) << "no pretrigger: recording from the start";
    } else {
      std::string big(64 * 1024, '\x55');
      for (int i = 0; i < 500; i++) {  // 32 MiB
        meas_app_PreTrigPutMeasFrameCopy(pt_, vf, reinterpret_cast<const uint8_t*>(big.data()),
                                         static_cast<uint32_t>(big.size()), 1000 + i, 1000 + i);
        if (i % 50 == 0) step_ms(1);
      }
      int state = 0;
      uint32_t bytes = 0, peak = 0, count = 0, peak_count = 0;
      meas_app_PreTrigGetMeasVarsPT(pt_, &state, &bytes, &peak, &count, &peak_count);
      EXPECT_EQ(state, measure::store::PRETRIG_ARMED);
      EXPECT_LE(peak, 26214400u + big.size() + 64);
      EXPECT_GT(bytes, 20u * 1048576u);
    }
    meas_app_PreTrigCloseFile(pt_, vf);
    while_stepping([this] { meas_app_PreTrigDelete(pt_); });
    pt_ = nullptr;
    meas[0].pretrigger = nullptr;
    drop_all(0);
  }
}

TEST_F(StoreRecord, AFullDriveEndsTheFileAtItsLastWholeItemAndRaisesAMediaError) {
  (void)error_mgr_init();
  ASSERT_EQ(fs_set_drive_capacity("meas:", 400), 0);  // the head and a dozen frames
  start(0.0f);
  const int32_t vf = open("A0105001.301");
  put(vf, 30, 10);
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(flushed());
  const std::string path = drives_.flash("A0105001.301");
  const Decoded d = decode(path);
  EXPECT_EQ(d.status, 0) << d.out;
  ASSERT_GE(d.records.size(), 5u);
  EXPECT_LT(d.records.size(), 30u);
  EXPECT_EQ(d.records, std::vector<std::string>(log_.back().records.begin(),
                                                 log_.back().records.begin() + d.records.size()));
  EXPECT_TRUE(read_only(path));
  EXPECT_EQ(log_count("full or failing"), 1) << "one line for the file, not one per frame";
  EXPECT_EQ(decode(drives_.usb("A0105001.301")).records, log_.back().records) << "the USB copy is whole";
  // The error memory holds REC_PART_01 with a media error.
  bool found = false;
  for (uint32_t i = 0; i < ErrorMgr_State.used; i++) found = found || (ErrorMgr_DataBlock[i].path == 0x2006 && ErrorMgr_DataBlock[i].type == 0x0142);
  EXPECT_TRUE(found);

  // Room again: the next file is written whole.
  ASSERT_EQ(fs_set_drive_capacity("meas:", 0), 0);
  const int32_t vf2 = open("A0105002.301");
  put(vf2, 10, 10);
  meas_app_PreTrigCloseFile(pt_, vf2);
  ASSERT_TRUE(flushed());
  EXPECT_EQ(decode(drives_.flash("A0105002.301")).records, log_.back().records);
}

TEST_F(StoreRecord, APulledStickLeavesItsFileAsWrittenAndAReturnedOneGetsWholeFilesAgain) {
  start(0.0f);
  ASSERT_TRUE(step_until([] { return meas_app_driveAvDebounce("usb_meas:") == 0; }, 4000));
  const int32_t vf = open("A0106001.301");
  put(vf, 20, 10);
  ASSERT_TRUE(flushed());
  ASSERT_EQ(fs_set_drive_present("usb_meas:", false), 0);
  put(vf, 20, 10);
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(step_until([] { return meas_app_PreTrigIsInternalDataFlushed(); }, 5000));
  step_ms(500);
  ASSERT_EQ(fs_set_drive_present("usb_meas:", true), 0);
  ASSERT_TRUE(step_until([] { return meas_app_driveAvDebounce("usb_meas:") == 0; }, 4000));
  step_ms(200);
  const int32_t vf2 = open("A0106002.301");
  put(vf2, 20, 10);
  meas_app_PreTrigCloseFile(pt_, vf2);
  ASSERT_TRUE(flushed());

  const Decoded cut = decode(drives_.usb("A0106001.301"));
  EXPECT_EQ(cut.status, 0) << cut.out;
  ASSERT_GE(cut.records.size(), 20u);
  EXPECT_EQ(cut.records, std::vector<std::string>(log_[0].records.begin(), log_[0].records.begin() + cut.records.size()));
  EXPECT_EQ(decode(drives_.flash("A0106001.301")).records, log_[0].records) << "the flash file is whole";
  EXPECT_EQ(decode(drives_.usb("A0106002.301")).records, log_[1].records) << "the returned stick records again";
}

TEST_F(StoreRecord, AStickInsertedAsTheStoreStartsGetsTheFirstFileWholeOnceItHasSettled) {
  // The stick appears as the store starts; the time base then goes half a second back, as a
  // busy host's tick clock and time base drift apart: the USB writer must wait until the stick
  // itself has settled, not for as many delays as the settling had left at its start.
  ASSERT_EQ(fs_set_drive_present("usb_meas:", false), 0);
  ASSERT_EQ(meas_app_driveAvDebounce("usb_meas:"), MEAS_DRIVE_ABSENT);
  ASSERT_EQ(fs_set_drive_present("usb_meas:", true), 0);
  start(0.0f);
  step_ms(1000);
  tsyn_model_set_timestamp(tsyn_model_timestamp() - 5000);
  const int32_t vf = open("A0107001.301");
  put(vf, 300, 10);
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(flushed());

  expect_whole_and_read_only(drives_.usb("A0107001.301"), log_[0]);  // every frame from the first
}

TEST_F(StoreRecord, AStickArrivingWhileAFileIsRecordedGetsItWholeAndReadOnlyAtItsClose) {
  ASSERT_EQ(fs_set_drive_present("usb_meas:", false), 0);
  start(0.0f);
  const int32_t vf = open("A0108001.301");
  put(vf, 100, 10);
  ASSERT_EQ(fs_set_drive_present("usb_meas:", true), 0);
  put(vf, 400, 10);  // the stick settles, its writer joins and catches up from the file's start
  meas_app_PreTrigCloseFile(pt_, vf);
  ASSERT_TRUE(flushed());

  expect_whole_and_read_only(drives_.usb("A0108001.301"), log_[0]);
}

}  // namespace
