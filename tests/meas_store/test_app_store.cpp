// The application store in a stepped unit: blocks record ramps through meas_app_store_block while
// the recording position changes, the files land on real drives through the whole store, and the
// independent decoder reads them back: every record in exactly one file within its time span,
// files split at the position changes, each ending with its status block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>

#include "../frame/unit_env.h"
#include "bc2.h"
#include "board_sock.h"
#include "error_mgr.h"
#include "eventlogger.h"
#include "lapoutfra.h"
#include "mblk.h"
#include "meas_app.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_frame.h"
#include "measurement.h"
#include "nvram_dbs.h"
#include "record_env.h"
#include "seram_layout.h"
#include "sb_version.h"
#include "sblk.h"
#include "sblk_internal.h"
#include "timeserv.h"
#include "timeserv_internal.h"

namespace {

using namespace recordtest;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new SteppedUnit(std::string("pid = 5\nip = 127.0.0.5\nonewire_rom_id = ") + ROM_ID + "\n"));

constexpr uint32_t REC_LEN = 12;  // timestamp, block index, ramp value

// One decoded file: its position, time span, records and status block.
struct File {
  std::string name;
  int lap = -1, outing = -1, fragment = -1;
  long start = -1, end = -1;
  std::vector<std::string> records;  // hex of each record, in file order
  std::vector<std::string> lines;
  std::string status;                // the status block's line, "" none
  bool status_last = false;          // nothing follows it
};

File read_file(const std::string& host, const std::string& name) {
  File f;
  f.name = name;
  const Decoded d = decode(host);
  EXPECT_EQ(d.status, 0) << name << "\n" << d.out;
  std::smatch m;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);) {
    f.lines.push_back(line);
    if (std::regex_search(line, m, std::regex("lap (\\d+) outing (\\d+) fragment (\\d+)"))) {
      f.lap = std::stoi(m[1]);
      f.outing = std::stoi(m[2]);
      f.fragment = std::stoi(m[3]);
    } else if (std::regex_search(line, m, std::regex("type 4 length 4 start (\\d+)"))) {
      f.start = std::stol(m[1]);
    } else if (std::regex_search(line, m, std::regex("type 5 length 4 end (\\d+)"))) {
      f.end = std::stol(m[1]);
    } else if (line.rfind("record block", 0) == 0) {
      f.records.push_back(line.substr(line.find(": ") + 2));
    }
    if (line.find("type 2 length") != std::string::npos) f.status = line;
  }
  f.status_last = !f.lines.empty() && f.lines.back() == f.status;
  return f;
}

uint32_t ts_of(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16)); }

class AppStore : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(timeserv_init(0, 0), 1);
    timeserv_master_set({0xA1B2C3D4, 0x42, 9, true});
    LapOutFra_test_reset();
    nvram_dbs_test_reset();
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(LapOutFra_init(), 0);
    LapOutFra_initLapOutCnt(1, 1);
    ASSERT_EQ(MeasAppStore_init(), 0);
    ASSERT_EQ(sblk_task_init(SBLK_TASK_NAME, SBLK_TASK_PRIORITY, SBLK_TASK_STACK), 1);
    std::snprintf(config_.cfg.projectFileName, sizeof config_.cfg.projectFileName, "%s", project_.c_str());
    std::snprintf(config_.cfg.UserInfo, sizeof config_.cfg.UserInfo, "driver %s", "Q");
    Measurement_t& m = meas[0];
    m.configuration = &config_.cfg;
    m.channel_description = qmv_.data();
    m.channel_description_size = static_cast<int32_t>(qmv_.size());
    m.pretrigger = meas_app_PreTrigInit(0, 0.0f);
    ASSERT_NE(m.pretrigger, nullptr);
    blocks_.resize(config_.blocks.size());
    for (size_t i = 0; i < blocks_.size(); i++) {
      config_.blocks[i].raster = 3;
      Mblk& b = blocks_[i];
      b.measurement = &m;
      b.measType = 0;
      b.blkinfo = &config_.blocks[i];
      b.kind = MBLK_KIND_DATA;
      b.pid = 5;
      ASSERT_EQ(MeasAppStore_initData(&b.store, MAS_FRAME_RECORDS, MAS_FRAME_BYTES, REC_LEN, 1, 0, 0, 0), 0);
    }
    m.blocks = blocks_.data();
    // Running blocks, as block start links them into their raster's list.
    for (size_t i = 0; i < blocks_.size(); i++) {
      blocks_[i].previous = i > 0 ? &blocks_[i - 1] : nullptr;
      blocks_[i].next = i + 1 < blocks_.size() ? &blocks_[i + 1] : nullptr;
    }
    meas_app_measlist[3] = blocks_.data();
  }
  void TearDown() override {
    MeasAppStore_closeAllFilesFast();
    meas_app_measlist[3] = nullptr;
    EXPECT_TRUE(flushed());
    Measurement_t& m = meas[0];
    while_stepping([&m] { meas_app_PreTrigDelete(m.pretrigger); });
    for (Mblk& b : blocks_) MeasAppStore_deinitData(&b.store);
    m.pretrigger = nullptr;
    m.configuration = nullptr;
    m.blocks = nullptr;
    m.sb_blocks = 0;
    drop_all(0);
  }
  // rec: a record of block i stamped ts whose value is a ramp of the block.
  void rec(size_t i, uint32_t ts) {
    uint8_t r[REC_LEN];
    be_put32(r, ts);
    be_put32(r + 4, static_cast<uint32_t>(i));
    be_put32(r + 8, ramp_[i]++ * 3 + 7);
    char hex[2 * REC_LEN + 1];
    for (uint32_t k = 0; k < REC_LEN; k++) std::snprintf(hex + 2 * k, 3, "%02x", r[k]);
    sent_.push_back(hex);
    blocks_[i].last_timestamp = ts;
    meas_app_store_block(&blocks_[i], r);
  }
  // both: a record of every block now, then 10 ms on.
  void both(int n) {
    for (int k = 0; k < n; k++) {
      const uint32_t ts = time_getTimestamp();
      for (size_t i = 0; i < blocks_.size(); i++) rec(i, ts);
      step_ms(10);
    }
  }
  // step_sb: ms on, waking the status-block task every 5 ms as the 5 ms raster does.
  static void step_sb(int ms) {
    for (int i = 0; i < ms; i++) {
      if (i % 5 == 0) sblk_task_trigger_fast();
      ASSERT_EQ(plat_clock_step(1), 0);
    }
  }
  static bool flushed(int ms = 20000) {
    return step_until([] { return meas_app_PreTrigIsOfflineDataFlushed(); }, ms);
  }
  std::vector<File> files() {
    std::vector<File> out;
    DIR* d = opendir(drives_.flash("").c_str());
    std::vector<std::string> names;
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    if (d != nullptr) closedir(d);
    for (const std::string& n : names) out.push_back(read_file(drives_.flash(n), n));
    std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.lap < b.lap; });
    return out;
  }

  Drives drives_;
  Config config_{{REC_LEN, REC_LEN}};
  std::string qmv_ = "two ramps";
  std::string project_ = std::string(90, 'p') + "project.pst";  // longer than the 80-byte field
  std::vector<Mblk> blocks_;
  std::vector<uint32_t> ramp_ = std::vector<uint32_t>(2, 0);
  std::vector<std::string> sent_;
};

TEST_F(AppStore, RecordsLandInTheFileOfTheirTimeAcrossLapChangesEachFileEndingWithItsStatusBlock) {
  both(30);
  // A lap change between records; block 1 then still delivers a record stamped before it.
  const uint32_t late = time_getTimestamp();
  step_ms(10);
  const uint32_t t1 = time_getTimestamp();
  LapOutFra_setLapOutCnt(2, 1, t1);
  step_ms(10);
  rec(0, time_getTimestamp());
  rec(1, late);
  step_ms(10);
  both(20);
  const uint32_t t2 = time_getTimestamp();
  LapOutFra_setLapOutCnt(3, 1, t2);
  step_ms(10);
  both(15);
  MeasAppStore_closeAllFilesFast();
  ASSERT_TRUE(flushed());

  const std::vector<File> fs = files();
  ASSERT_EQ(fs.size(), 3u) << "one file per position";
  std::map<std::string, int> seen;
  for (size_t k = 0; k < fs.size(); k++) {
    const File& f = fs[k];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.lap, static_cast<int>(k + 1));
    EXPECT_TRUE(read_only(drives_.flash(f.name)));
    if (k + 1 < fs.size()) {
      EXPECT_EQ(f.end, fs[k + 1].start) << "a file closes where the next one starts";
    } else {
      EXPECT_EQ(f.end, -1) << "a file closed by the stop has no close stamp";
    }
    for (const std::string& r : f.records) {
      seen[r]++;
      EXPECT_GE(ts_of(r), static_cast<uint32_t>(f.start)) << r;
      if (f.end >= 0) {
        EXPECT_LE(ts_of(r), static_cast<uint32_t>(f.end)) << r;
      }
    }
    ASSERT_FALSE(f.status.empty()) << "every file ends with its status block";
    EXPECT_TRUE(f.status_last);
    EXPECT_NE(f.status.find("L 1186 device 0x0C4A"), std::string::npos) << f.status;
    EXPECT_NE(f.status.find("page01 104 lapstack 1176 laps 0"), std::string::npos) << f.status;
    EXPECT_NE(f.status.find("file '" + f.name + "'"), std::string::npos) << f.status;
    EXPECT_NE(f.status.find("project '" + project_.substr(project_.size() - 79) + "'"), std::string::npos)
        << "80-character texts keep their last 79 characters: " << f.status;
    EXPECT_NE(f.status.find("log 'syslog.log'"), std::string::npos) << f.status;
    EXPECT_NE(f.status.find("user 'driver Q'"), std::string::npos) << f.status;
  }
  EXPECT_EQ(fs[1].start, t1);
  EXPECT_EQ(fs[2].start, t2);
  // The late record went into the first file, whose span still held it.
  const std::string late_hex = sent_[2 * 30 + 1];
  EXPECT_EQ(ts_of(late_hex), late);
  EXPECT_NE(std::find(fs[0].records.begin(), fs[0].records.end(), late_hex), fs[0].records.end());
  EXPECT_EQ(seen.size(), sent_.size());
  for (const std::string& s : sent_) EXPECT_EQ(seen[s], 1) << "in exactly one file: " << s;
}

TEST_F(AppStore, AFrameNotFullIsStoredAfterASecondAndAClosingFileIsClosedThreeSecondsPastItsDeadline) {
  both(3);
  step_ms(1100);
  MeasAppStore_checkForFlush();
  EXPECT_FALSE(meas_app_PreTrigIsOfflineDataFlushed()) << "a file still queued is not flushed";
  step_ms(1000);  // the writers write and flush what was stored
  std::vector<File> fs = files();
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].records.size(), 6u) << "frames older than 1 s are stored by the 1 s check";
  EXPECT_TRUE(fs[0].status.empty()) << "the file still runs";

  // Only block 0 follows the lap change: block 1 holds the old file open until its deadline.
  const uint32_t t1 = time_getTimestamp();
  LapOutFra_setLapOutCnt(2, 1, t1);
  step_ms(10);
  rec(0, time_getTimestamp());
  for (int s = 0; s < 2; s++) {
    step_ms(1000);
    MeasAppStore_checkForFlush();
  }
  EXPECT_FALSE(read_only(drives_.flash(fs[0].name))) << "within 3 s of its close stamp the file waits";
  step_ms(1100);
  MeasAppStore_checkForFlush();
  ASSERT_TRUE(step_until([&] { return read_only(drives_.flash(fs[0].name)); }, 3000));
  EXPECT_GE(log_count("request timeout close on file " + fs[0].name + ", 1 blocks"), 1);
  const File f = read_file(drives_.flash(fs[0].name), fs[0].name);
  EXPECT_EQ(f.end, t1);
  EXPECT_TRUE(f.status_last);
}

TEST_F(AppStore, ARecordForAFileWhoseStatusBlockIsDueIsCancelledAndTelemetryNeverGetsAFile) {
  meas[0].sb_blocks = 1;  // the first file's status block waits for a block that never answers
  both(2);
  const uint32_t before = time_getTimestamp();
  step_ms(10);
  LapOutFra_setLapOutCnt(2, 1, time_getTimestamp());
  step_ms(10);
  rec(0, time_getTimestamp());
  const std::string first = blocks_[1].store.file->fileName;
  meas_app_close_file(&blocks_[1], MAS_REASON_LAPTRIG);  // block 1 stops: the first file's last block
  ASSERT_TRUE(sb_in_progress());
  const size_t n = sent_.size();
  rec(1, before);  // restarted, with a record of the first file's span
  EXPECT_EQ(blocks_[1].store.file, nullptr);
  EXPECT_GE(log_count("Cancel writing block #2 to file " + first + ", mode.kill 0x0, file was closed already!!"), 1);
  step_sb(700);
  ASSERT_TRUE(read_only(drives_.flash(first)));
  const File f = read_file(drives_.flash(first), first);
  EXPECT_EQ(std::count(f.records.begin(), f.records.end(), sent_[n]), 0) << "not written after its status block";
  EXPECT_TRUE(f.status_last);

  // Telemetry: no file name, no pretrigger, so no file.
  Mblk tele = blocks_[0];
  tele.previous = tele.next = nullptr;
  Measurement_t& t = meas[MEAS_TYPE_TELE];
  t.configuration = &config_.cfg;
  tele.measurement = &t;
  tele.measType = MEAS_TYPE_TELE;
  tele.store = {};
  ASSERT_EQ(MeasAppStore_initData(&tele.store, MAS_FRAME_RECORDS, MAS_FRAME_BYTES, REC_LEN, 1, 0, 0, 0), 0);
  uint8_t r[REC_LEN] = {};
  tele.last_timestamp = time_getTimestamp();
  be_put32(r, tele.last_timestamp);
  meas_app_store_block(&tele, r);
  EXPECT_EQ(tele.store.file, nullptr);
  EXPECT_GE(log_count("meas_app_open_file(): failed to open virtual file "), 1);
  MeasAppStore_deinitData(&tele.store);
  t.configuration = nullptr;
}

TEST_F(AppStore, AStatusBlockWhoseBlocksNeverAnswerIsWrittenAfterHalfASecondAsItsStaticPart) {
  meas[0].sb_blocks = 1;  // one status-block-raster block runs, and never delivers
  both(3);
  sblk_task_laptrigger(2, 1, time_getTimestamp(), 0);
  const uint32_t t1 = time_getTimestamp();
  LapOutFra_setLapOutCnt(2, 1, t1);
  step_ms(10);
  const std::string first = blocks_[1].store.file->fileName;
  both(1);
  EXPECT_TRUE(sb_in_progress());
  EXPECT_FALSE(meas_app_PreTrigIsOfflineDataFlushed()) << "a status block in progress is not flushed";
  step_sb(300);
  EXPECT_FALSE(read_only(drives_.flash(first)));
  step_sb(400);
  ASSERT_TRUE(step_until([&] { return read_only(drives_.flash(first)); }, 1500));
  EXPECT_GE(log_count("data timeout, static part of statusblock generated(laptrig)!"), 1);
  EXPECT_FALSE(sb_in_progress());
  const File f = read_file(drives_.flash(first), first);
  EXPECT_FALSE(f.status.empty());
  EXPECT_TRUE(f.status_last);
}

TEST_F(AppStore, ALapUpdateThatClosesNoFileLeavesTheFastModeAndThePeriodicRefreshGoesOutAgain) {
  both(3);
  const std::string file = blocks_[1].store.file->fileName;
  const int window_ms = static_cast<int>(SB_LAP_BEGIN_WINDOW / 10);
  sblk_task_laptrigger(1, 1, time_getTimestamp(), 0);  // the lap in progress: nothing closes
  step_sb(window_ms - 100);
  EXPECT_TRUE(sblk_fast_mode()) << "the closing file of a lap may still ask for its status block";
  step_sb(200);
  EXPECT_FALSE(sb_in_progress());
  EXPECT_FALSE(sblk_fast_mode());
  EXPECT_EQ(blocks_[1].store.file->fileName, file);

  // The refresh renews the periodic masks as it asks the lap-trigger master; with the 1 s
  // wake-up it goes out within two seconds of the fast mode's end.
  const uint64_t all = ALL_SBLK_CONTROLLERS[0];
  ALL_SBLK_CONTROLLERS[0] = 1u << 4;
  sb_state().page[0].per_pending = 0;
  int ms = 0;
  const bool refreshed = step_until(
      [&] {
        if (ms++ % 1000 == 0) sblk_task_trigger_slow();
        return sb_state().page[0].per_pending == (1u << 4);
      },
      3000);
  ALL_SBLK_CONTROLLERS[0] = all;
  EXPECT_TRUE(refreshed) << "no periodic refresh after a lap update that began no status block";

  // A lap trigger whose file closes keeps the fast mode until that file's status block is done.
  meas[0].sb_blocks = 1;  // one block that never answers: the status block waits its 0.5 s
  sblk_task_laptrigger(2, 1, time_getTimestamp(), 0);
  LapOutFra_setLapOutCnt(2, 1, time_getTimestamp());
  step_ms(10);
  both(1);
  step_sb(300);
  EXPECT_TRUE(sb_in_progress());
  EXPECT_TRUE(sblk_fast_mode());
  ASSERT_TRUE(step_until(
      [&] {
        sblk_task_trigger_fast();
        return read_only(drives_.flash(file));
      },
      1500));
  EXPECT_FALSE(sblk_fast_mode()) << "ended with the status block";
}

TEST_F(AppStore, FilesClosingWhileALapStatusBlockWaitsEachGetTheirOwnInTurnWithNothingLost) {
  meas[0].sb_blocks = 1;  // every lap status block waits its 0.5 s for a block that never answers
  both(3);
  // Laps 50 ms apart: each file closes while the one before still waits for its status block.
  std::vector<std::string> closing;
  for (uint16_t lap = 2; lap <= 4; lap++) {
    sblk_task_laptrigger(lap, 1, time_getTimestamp(), 0);
    LapOutFra_setLapOutCnt(lap, 1, time_getTimestamp());
    step_ms(10);
    closing.push_back(blocks_[1].store.file->fileName);
    both(4);
  }
  EXPECT_TRUE(sb_in_progress());
  const auto closed = [&] {
    sblk_task_trigger_fast();
    return std::all_of(closing.begin(), closing.end(), [&](const std::string& n) { return read_only(drives_.flash(n)); });
  };
  ASSERT_TRUE(step_until(closed, 4000)) << "a file whose status block was asked for while another waited stays open";
  EXPECT_FALSE(sb_in_progress());
  EXPECT_GE(log_count("data timeout, static part of statusblock generated(laptrig)!"), 3);
  MeasAppStore_closeAllFilesFast();
  ASSERT_TRUE(flushed());

  const std::vector<File> fs = files();
  ASSERT_EQ(fs.size(), 4u);
  std::map<std::string, int> seen;
  for (const File& f : fs) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(f.status_last) << "every file ends with its status block";
    for (const std::string& r : f.records) seen[r]++;
  }
  EXPECT_EQ(seen.size(), sent_.size());
  for (const std::string& s : sent_) EXPECT_EQ(seen[s], 1) << "in exactly one file: " << s;
}

TEST_F(AppStore, AtTheFastStopAFileWhoseBlocksLeftBeforeTheOlderOnesClosesRightAfterItWithItsStatusBlock) {
  both(3);
  // Only block 0 has moved on to the new position's file; block 1 still writes into the old one.
  LapOutFra_setLapOutCnt(2, 1, time_getTimestamp());
  step_ms(10);
  rec(0, time_getTimestamp());
  const std::string older = blocks_[1].store.file->fileName, newer = blocks_[0].store.file->fileName;
  ASSERT_NE(older, newer);
  // The fast stop walks the blocks: the newer file's last block leaves first, while the older one
  // still has a block.
  MeasAppStore_closeAllFilesFast();
  EXPECT_GE(log_count("cannot close yet, not oldest (" + newer + ")"), 1);
  const auto closed = [&] {
    sblk_task_trigger_fast();
    return read_only(drives_.flash(older)) && read_only(drives_.flash(newer));
  };
  ASSERT_TRUE(step_until(closed, 1000)) << "the newer file waits for the 1 s check's time-out";
  EXPECT_EQ(MeasAppStore_filesQueued(), 0);
  for (const File& f : files()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(f.status_last) << "every file ends with its status block";
  }
}

// A unit's answer to the version request, as its command channel delivers it.
void answer_version(uint16_t pid, const char* text) {
  ci_msg_t m;
  ci_msg_init(m, pid, app_pid, CI_CMD_VERSION_REPLY, 0, 0);
  std::memset(m.payload(), 0, SB_VERSION_TEXT);
  std::memcpy(m.payload(), text, std::strlen(text));
  ci_set_length(m, SB_VERSION_TEXT);
  const ci_arrival_t a{CI_ARRIVAL_CHANNEL, 0, pid, 0};
  ci_get_version_info_reply(&m, &a);
}

TEST_F(AppStore, ALapStatusBlockWaitsForTheVersionTextsOfConnectedUnitsAndCarriesThemInPidOrder) {
  const uint64_t mask = local_host.ci_mask.load();
  local_host.ci_mask.fetch_or((1ull << 9) | (1ull << 3));  // the connection mask has bit PID
  // lap_to: a lap trigger moves both blocks on; → the name of the file that closes.
  const auto lap_to = [&](uint16_t lap) {
    sblk_task_laptrigger(lap, 1, time_getTimestamp(), 0);
    LapOutFra_setLapOutCnt(lap, 1, time_getTimestamp());
    step_ms(10);
    const std::string name = blocks_[1].store.file->fileName;
    both(1);
    return name;
  };
  both(3);
  const std::string first = lap_to(2);
  step_sb(200);
  EXPECT_TRUE(sb_in_progress()) << "no block is missing: only the two texts are waited for";
  EXPECT_FALSE(read_only(drives_.flash(first)));
  answer_version(9, "NINE 1.2");
  answer_version(3, "THREE 0.9");
  // The 5 ms raster wakes the task while it waits.
  const auto closed = [&](const std::string& n) {
    sblk_task_trigger_fast();
    return read_only(drives_.flash(n));
  };
  ASSERT_TRUE(step_until([&] { return closed(first); }, 1500));
  File f = read_file(drives_.flash(first), first);
  EXPECT_TRUE(f.status_last);
  EXPECT_NE(f.status.find("versions ['THREE 0.9', 'NINE 1.2']"), std::string::npos) << f.status;

  // A connected unit that never answers: after 0.5 s the file closes without its status block.
  local_host.ci_mask.fetch_or(1ull << 11);
  const std::string second = lap_to(3);
  step_sb(700);
  ASSERT_TRUE(step_until([&] { return closed(second); }, 1500));
  f = read_file(drives_.flash(second), second);
  EXPECT_TRUE(f.status.empty()) << f.status;
  EXPECT_GE(log_count("): version timeout no statusblock generated(laptrig)!"), 1);
  EXPECT_FALSE(sb_in_progress());
  local_host.ci_mask.store(mask);
  sb_version_empty();
}

// An event payload as 0x1500 carries it.
std::vector<uint8_t> event_payload(uint32_t id, uint32_t start, uint32_t duration, uint16_t pid, const char* name) {
  const size_t n = std::strlen(name);
  std::vector<uint8_t> p(16 + n + 2, 0);  // name, its NUL and an empty text's
  std::memcpy(p.data() + 16, name, n);
  be_put32(p.data(), id);
  be_put32(p.data() + 4, start);
  be_put32(p.data() + 8, duration);
  p[12] = 3;
  p[13] = 3;
  be_put16(p.data() + 14, pid);
  return p;
}

TEST_F(AppStore, EventsAreFiledOnceInTheFileOfTheirTimeNamedFromTheApplicationList) {
  char cfg[] = "/tmp/logger_cfg_XXXXXX";
  ASSERT_NE(mkdtemp(cfg), nullptr);
  ASSERT_EQ(fs_set_drive("cfg:", cfg), 0);
  std::ofstream(std::string(cfg) + "/apps.xml")
      << "<Applicationlist>\n  <Application pid=\"5\" name=\"Logger A\"/>\n  <Application pid=\"2A\" "
         "name=\"Dash\"/>\n</Applicationlist>\n";
  eventlogger_test_forget_names();
  meas[0].event_logger = eventLoggerInit(0, meas[0].pretrigger);
  ASSERT_NE(meas[0].event_logger, nullptr);
  EXPECT_STREQ(eventlogger_app_name(0x2A), "Dash");

  both(5);
  const uint32_t ta = time_getTimestamp() - 20;
  const auto open = event_payload(0x01000005, ta, EVENT_OPEN, 5, "OILP");
  eventlogger_put_all(5, open.data(), static_cast<uint32_t>(open.size()), ta);
  const auto other = event_payload(0x02000001, ta, 0, 7, "Shift");
  eventlogger_put_all(7, other.data(), static_cast<uint32_t>(other.size()), ta);
  both(5);
  const uint32_t t1 = time_getTimestamp();
  LapOutFra_setLapOutCnt(2, 1, t1);
  step_ms(10);
  // The open event's end, stamped in the next file's time; it arrives once that file is on the
  // drives (a metadata record opens no file: the writers open a file at its first frame).
  both(MAS_FRAME_RECORDS + 2);
  const uint32_t tc = t1 + 200;
  const auto closing = event_payload(0x01000005, ta, tc - ta, 5, "OILP");
  eventlogger_put_all(5, closing.data(), static_cast<uint32_t>(closing.size()), tc);
  both(10);
  MeasAppStore_closeAllFilesFast();
  ASSERT_TRUE(flushed());
  while_stepping([] { eventLoggerDelete(meas[0].event_logger); });  // waits for the logger's task
  meas[0].event_logger = nullptr;

  const std::vector<File> fs = files();
  ASSERT_EQ(fs.size(), 2u);
  auto events = [](const File& f) {
    std::vector<std::string> out;
    for (const std::string& l : f.lines)
      if (l.find(" event id ") != std::string::npos) out.push_back(l.substr(l.find(" event id ") + 1));
    return out;
  };
  const std::string a = std::to_string(ta);
  EXPECT_EQ(events(fs[0]),
            (std::vector<std::string>{
                "event id 0x01000005 start " + a + " duration 4294967295 kind 3 severity 3 pid 0x5 name 'OILP' "
                "text '' app 'Logger A'",
                "event id 0x02000001 start " + a + " duration 0 kind 3 severity 3 pid 0x7 name 'Shift' text '' app ''"}))
      << "an open event is filed at its start; an unnamed PID has the empty name";
  EXPECT_EQ(events(fs[1]), (std::vector<std::string>{"event id 0x01000005 start " + a + " duration " +
                                                     std::to_string(tc - ta) +
                                                     " kind 3 severity 3 pid 0x5 name 'OILP' text '' app 'Logger A'"}))
      << "its closing event at start + duration, in the file of that time";
  (void)std::system((std::string("rm -rf '") + cfg + "'").c_str());
}

// The error memory's entry of a path, or none.
const error_mgr_entry_t* error_entry(uint32_t path) {
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock)
    if (e.path == error_mgr_path_event[path].code) return &e;
  return nullptr;
}

// A "cfg:" drive holding an empty application list (a logger is made only with one), removed
// with the object.
struct EmptyAppList {
  char dir[23] = "/tmp/logger_cfg_XXXXXX";
  bool ok = false;
  EmptyAppList() {
    if (mkdtemp(dir) == nullptr || fs_set_drive("cfg:", dir) != 0) return;
    std::ofstream(std::string(dir) + "/apps.xml") << "<Applicationlist>\n</Applicationlist>\n";
    eventlogger_test_forget_names();
    ok = true;
  }
  ~EmptyAppList() { (void)std::system((std::string("rm -rf '") + dir + "'").c_str()); }
};

TEST_F(AppStore, EventsBeyondThePoolAreDroppedWithTheirPlaceLoggedAndTheOverloadErrorRaisedOnce) {
  ASSERT_EQ(error_mgr_init(), 1);
  const EmptyAppList apps;
  ASSERT_TRUE(apps.ok);
  eventlogger* l = eventLoggerInit(0, meas[0].pretrigger);
  ASSERT_NE(l, nullptr);
  // Stamped far ahead, so the logger's own task keeps them; the PID's node takes one item.
  const uint32_t later = time_getTimestamp() + 100000000u;
  const auto ev = event_payload(0x01000005, later, 0, 5, "OILP");
  for (int i = 0; i < EVENT_POOL_ITEMS - 1; i++) l->putEvent(5, ev.data(), static_cast<uint32_t>(ev.size()), later);
  EXPECT_EQ(log_count("pool full"), 0);
  EXPECT_EQ(error_entry(ERROR_MGR_PATH_EVENTLOGGING), nullptr);
  const struct {
    uint16_t pid;
    const char* logged;  // where the item was missing
  } full[] = {{5, "pool full (4), discarding event from pid 5"},
              {3, "pool full (2), discarding event from pid 3"},
              {9, "pool full (3), discarding event from pid 9"}};
  for (const auto& c : full) {
    l->putEvent(c.pid, ev.data(), static_cast<uint32_t>(ev.size()), later);
    EXPECT_EQ(log_count(c.logged), 1) << c.logged;
  }
  const error_mgr_entry_t* e = error_entry(ERROR_MGR_PATH_EVENTLOGGING);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, error_mgr_type_event[EVENT_ERR_TYPE_OVERLOAD].code);
  EXPECT_TRUE(e->flags & ERROR_MGR_ACTIVE);
  EXPECT_EQ(e->count, 1) << "raised once for the three drops";

  ASSERT_TRUE(l->flushUntil(later));  // the kept events go to the file and their items back
  l->putEvent(9, ev.data(), static_cast<uint32_t>(ev.size()), later);
  EXPECT_FALSE(error_entry(ERROR_MGR_PATH_EVENTLOGGING)->flags & ERROR_MGR_ACTIVE) << "the next item clears it";
  while_stepping([l] { eventLoggerDelete(l); });
}

TEST_F(AppStore, TheLoggersTaskWritesAnEventOnceOlderThanTheDataDelayAlsoAfterHoldingNoneForAWhile) {
  const EmptyAppList apps;
  ASSERT_TRUE(apps.ok);
  eventlogger* l = eventLoggerInit(0, meas[0].pretrigger);
  ASSERT_NE(l, nullptr);
  const uint32_t delay = static_cast<uint32_t>(DATADELAY) * 10u;  // timestamp units
  const auto written = [] { return event_counters().written.load(); };
  step_ms(50);  // empty all this time
  const uint32_t w0 = written();
  const uint32_t t0 = time_getTimestamp();
  const auto ev = event_payload(0x01000005, t0, 0, 5, "OILP");
  l->putEvent(5, ev.data(), static_cast<uint32_t>(ev.size()), t0);
  ASSERT_TRUE(step_until([&] { return time_getTimestamp() - t0 >= delay - 20; }, 1000));
  EXPECT_EQ(written(), w0) << "kept while younger than the delay";
  ASSERT_TRUE(step_until([&] { return written() == w0 + 1; }, 5));
  EXPECT_GE(time_getTimestamp() - t0, delay) << "written by the logger's own task, not before its time";

  step_ms(50);  // empty again
  const uint32_t t1 = time_getTimestamp() - delay - 1;  // already old enough
  l->putEvent(5, ev.data(), static_cast<uint32_t>(ev.size()), t1);
  step_ms(1);
  EXPECT_EQ(written(), w0 + 2) << "written at the next tick";
  while_stepping([l] { eventLoggerDelete(l); });
}

TEST_F(AppStore, AMalformedApplicationListIsLoggedWithItsPlaceAndRecordingGoesOnWithoutEvents) {
  char cfg[] = "/tmp/logger_cfg_XXXXXX";
  ASSERT_NE(mkdtemp(cfg), nullptr);
  ASSERT_EQ(fs_set_drive("cfg:", cfg), 0);
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"<Applicationlist>\n<Application pid=\"40\" name=\"Far\"/>\n</Applicationlist>\n", "pid too high in line 2"},
      {"<Applicationlist>\n<Application name=\"NoPid\"/>\n</Applicationlist>\n", "in line 2"},
      {"<Applicationlist>\n<Application pid=\"3\" name=\"Cut\"/>\n</Applicationlis>\n", "in line 3 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(std::string(cfg) + "/apps.xml") << c.text;
    eventlogger_test_forget_names();
    EXPECT_EQ(eventLoggerInit(0, meas[0].pretrigger), nullptr);
    EXPECT_GE(log_count(c.logged), 1) << unit_log().substr(unit_log().size() > 2000 ? unit_log().size() - 2000 : 0);
  }
  both(3);
  EXPECT_NE(blocks_[0].store.file, nullptr) << "recording goes on";
  (void)std::system((std::string("rm -rf '") + cfg + "'").c_str());
}

// The CSV exporter over a file the store wrote: the channel list the file carries (its
// channel description) names the columns and types, a configuration given instead only sizes.
class CsvExport : public AppStore {
protected:
  CsvExport() {
    qmv_ = "; BLOCK NAME TYPE SIZE\n1 s16 INT16 2 x\n1 u16 UINT16 2\n1 f FLOAT 4\n\n"
           "2 u8 UINT8 1\n2 s8 INT8 1\n# a comment\n2 s16 INT16 2\n2 s32 INT32 4\n";
  }
  // put: a record of both blocks at ts; *rows gets the CSV lines expected of each.
  void put(uint32_t ts, int k) {
    const int16_t a = static_cast<int16_t>(-300 * k), d = static_cast<int16_t>(1000 - k);
    const uint16_t b = static_cast<uint16_t>(65535 - k);
    const float f = 0.1f * static_cast<float>(k) - 2.5f;
    const int8_t s8 = static_cast<int8_t>(-k);
    const int32_t s32 = -2000000000 + k;
    uint8_t r[2][REC_LEN];
    be_put32(r[0], ts);
    r[0][4] = static_cast<uint8_t>(static_cast<uint16_t>(a) >> 8);
    r[0][5] = static_cast<uint8_t>(a);
    r[0][6] = static_cast<uint8_t>(b >> 8);
    r[0][7] = static_cast<uint8_t>(b);
    uint32_t fb = 0;
    std::memcpy(&fb, &f, 4);
    be_put32(r[0] + 8, fb);
    be_put32(r[1], ts);
    r[1][4] = static_cast<uint8_t>(200 + k);
    r[1][5] = static_cast<uint8_t>(s8);
    r[1][6] = static_cast<uint8_t>(static_cast<uint16_t>(d) >> 8);
    r[1][7] = static_cast<uint8_t>(d);
    be_put32(r[1] + 8, static_cast<uint32_t>(s32));
    char t[160];
    std::snprintf(t, sizeof t, "%.4f,%d,%u,%.9g", ts / 10000.0, a, b, static_cast<double>(f));
    rows_[0].push_back(t);
    std::snprintf(t, sizeof t, "%.4f,%u,%d,%d,%d", ts / 10000.0, static_cast<unsigned>(static_cast<uint8_t>(200 + k)), s8, d, s32);
    rows_[1].push_back(t);
    std::snprintf(t, sizeof t, "%.4f,%u,%u,%u,%u", ts / 10000.0, static_cast<unsigned>(static_cast<uint8_t>(200 + k)),
                  static_cast<unsigned>(static_cast<uint8_t>(s8)), static_cast<unsigned>(static_cast<uint16_t>(d)),
                  static_cast<uint32_t>(s32));
    raw_.push_back(t);
    for (size_t i = 0; i < 2; i++) {
      blocks_[i].last_timestamp = ts;
      meas_app_store_block(&blocks_[i], r[i]);
    }
  }
  // export → the exporter's status; *out what it printed.
  int run(const std::string& file, const std::string& args, std::string* out) {
    const std::string cmd = "/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tools/measfile_csv.py' '" + file + "' --out '" +
                            dir_ + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) *out += buf;
    const int rc = p != nullptr ? pclose(p) : -1;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::vector<std::string> csv(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/" + name);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void TearDown() override {
    AppStore::TearDown();
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_ = [] {
    char t[] = "/tmp/logger_csv_XXXXXX";
    return std::string(mkdtemp(t) != nullptr ? t : "/tmp");
  }();
  std::vector<std::string> rows_[2], raw_;
};

TEST_F(CsvExport, EachBlockBecomesACsvOfItsRecordsInTheTypesTheFilesChannelListNames) {
  for (int k = 0; k < 150; k++) {  // frames of 64 records and a last one not full
    put(time_getTimestamp(), k);
    step_ms(10);
  }
  MeasAppStore_closeAllFilesFast();
  ASSERT_TRUE(flushed());
  const std::vector<File> fs = files();
  ASSERT_EQ(fs.size(), 1u);
  const std::string file = drives_.flash(fs[0].name);
  std::string out;
  ASSERT_EQ(run(file, "", &out), 0) << out;
  EXPECT_NE(out.find(fs[0].name + ".1.csv: block 1, 150 rows"), std::string::npos) << out;
  std::vector<std::string> want = {"time_s,s16,u16,f"};
  want.insert(want.end(), rows_[0].begin(), rows_[0].end());
  EXPECT_EQ(csv(fs[0].name + ".1.csv"), want);
  want = {"time_s,u8,s8,s16,s32"};
  want.insert(want.end(), rows_[1].begin(), rows_[1].end());
  EXPECT_EQ(csv(fs[0].name + ".2.csv"), want);

  // A configuration in place of the channel list: addresses for names, unsigned values.
  const std::string xml = dir_ + "/m01.xml";
  auto write_xml = [&xml](int last_size) {
    std::ofstream(xml) << "<AcqInfo ident=\"t\" num_blocks=\"2\" num_conditions=\"0\" version=\"1\" protocol=\"0\">"
                          "<Block name=\"a\" idx=\"0\" num_seqs=\"2\" true_div=\"1\" false_div=\"1\" Raster=\"R10ms\">"
                          "<CopySeq idx=\"1\" align=\"4\" size=\"4\" num=\"1\"><adr idx=\"0\" adr=\"05040010\"/></CopySeq>"
                          "<CopySeq idx=\"0\" align=\"2\" size=\"2\" num=\"2\"><adr idx=\"1\" adr=\"05040016\"/>"
                          "<adr idx=\"0\" adr=\"05040014\"/></CopySeq></Block>"
                          "<Block name=\"b\" idx=\"1\" num_seqs=\"3\" true_div=\"1\" false_div=\"1\" Raster=\"R10ms\">"
                          "<CopySeq idx=\"0\" align=\"1\" size=\"1\" num=\"2\"><adr idx=\"0\" adr=\"05040020\"/>"
                          "<adr idx=\"1\" adr=\"05040021\"/></CopySeq>"
                          "<CopySeq idx=\"1\" align=\"2\" size=\"2\" num=\"1\"><adr idx=\"0\" adr=\"05040022\"/></CopySeq>"
                          "<CopySeq idx=\"2\" align=\"4\" size=\""
                       << last_size << "\" num=\"1\"><adr idx=\"0\" adr=\"05040024\"/></CopySeq></Block></AcqInfo>\n";
  };
  write_xml(4);
  out.clear();
  ASSERT_EQ(run(file, "--xml '" + xml + "'", &out), 0) << out;
  std::vector<std::string> got = csv(fs[0].name + ".2.csv");
  ASSERT_EQ(got.size(), 151u);
  EXPECT_EQ(got[0], "time_s,05040020,05040021,05040022,05040024");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), raw_);
  EXPECT_EQ(csv(fs[0].name + ".1.csv")[0], "time_s,05040014,05040016,05040010");

  // Layouts that do not fit the file are refused, naming the block; nothing is written.
  (void)std::system(("rm -f '" + dir_ + "'/*.csv").c_str());
  write_xml(2);
  out.clear();
  EXPECT_EQ(run(file, "--xml '" + xml + "'", &out), 2);
  EXPECT_NE(out.find("block 2: records of 12 bytes, the layout's channels make 6 + 4"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(run(file, "--xml '" + dir_ + "/none.xml'", &out), 2);
  EXPECT_NE(out.find("not a readable measurement configuration"), std::string::npos) << out;
  EXPECT_TRUE(csv(fs[0].name + ".1.csv").empty());
}

}  // namespace

namespace {

// Old files on a drive: only with the D-flag that desktop tools set (here through board.sock),
// only files named as measurement files, and never one marked to keep.
TEST(AppStoreCleanup, TheDFlagLetsOnlyRuleNamedFilesWithoutKeepGoAndIsCleared) {
  Drives drives;
  LapOutFra_test_reset();
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);
  ASSERT_EQ(LapOutFra_init(), 0);
  LapOutFra_initLapOutCnt(1, 1);
  const std::vector<std::string> planted = {"A0101001.001", "B01020a0.f01", "B0102002.001", "notes.txt",
                                            "a0101001.001", "A0101001.0012", "A010100.001"};
  struct Case {
    const char* name;
    bool dflag;
    uint8_t outingMode;
    std::vector<std::string> left;
    int outing;  // after the check
  };
  const Case cases[] = {
      {"no D-flag: everything stays", false, 1, planted, 1},
      {"D-flag: rule-named files without keep go", true, 0,
       {"B0102002.001", "notes.txt", "a0101001.001", "A0101001.0012", "A010100.001"}, 1},
      {"D-flag in test-bench mode: the outing rises", true, 1,
       {"B0102002.001", "notes.txt", "a0101001.001", "A0101001.0012", "A010100.001"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LapOutFra_initLapOutCnt(1, 1);
    for (const std::string& n : planted) std::ofstream(drives.flash(n)) << n;
    ASSERT_EQ(chmod(drives.flash("B01020a0.f01").c_str(), 0444), 0) << "read-only does not keep a file";
    EXPECT_EQ(board_sock_exec("keep meas:/B0102002.001 1"), "ok");
    EXPECT_EQ(board_sock_exec(c.dflag ? "dflag meas: 1" : "dflag meas: 0"), "ok");
    OUTINGCTR_MODE = c.outingMode;
    EXPECT_EQ(MeasAppStore_driveCheckDirectoryFlags("meas:"), 1);
    OUTINGCTR_MODE = 0;
    std::vector<std::string> left;
    for (const std::string& n : planted)
      if (exists(drives.flash(n))) left.push_back(n);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(board_sock_exec("dflag meas:"), "0") << "the flag is cleared";
    LapOutFraState_t pos{};
    LapOutFra_getState(&pos);
    EXPECT_EQ(pos.outing, c.outing);
  }
  EXPECT_GE(log_count("D-Flag on 'meas:' not set: 0x0"), 1);
  EXPECT_GE(log_count("MeasAppStore_cleanup_old_measfiles() ... 2 files deleted"), 2);
  EXPECT_GE(log_count("Testbenchmode: CF-Data changed, incrementing outingctr to 2"), 1);
  EXPECT_EQ(MeasAppStore_driveCheckDirectoryFlags("nodrive:"), -1);
  EXPECT_EQ(board_sock_exec("keep meas:/none.txt 1").rfind("error: ", 0), 0u);
}

}  // namespace
