// The recording state machine in a stepped unit: the recording raster's own body each tick, blocks fed
// through the gateway callbacks, files on the unit's drives read back by the independent decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <regex>

#include "../meas_app/meas_app_fixture.h"
#include "../meas_store/record_env.h"
#include "board_sock.h"
#include "cfg_system.h"
#include "framework.h"
#include "lapoutfra.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_drives.h"
#include "nvram_dbs.h"
#include "pretrigger.h"
#include "sblk.h"
#include "timeserv.h"
#include "tsyn_model.h"

namespace {

using namespace recordtest;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new SteppedUnit(std::string("pid = 5\nip = 127.0.0.5\nonewire_rom_id = ") + ROM_ID + "\n"));

constexpr uint16_t PID = 9;  // a unit that is not on the network: the test answers for it
constexpr uint8_t LATENCIES[8] = {};

void set_sync(uint8_t state) {
  TsynSignal s;
  s.state = state;
  tsyn_model_set_signal(s);
}

std::string meas_dir() { return kernel_unit_dir() + "/meas"; }
std::string usb_dir() { return kernel_unit_dir() + "/usb_meas"; }

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool read_only(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// What the decoder reads of one file: its position and the ramp values of each block's records.
struct Read {
  int status = -1;
  int lap = -1, outing = -1, fragment = -1;
  std::map<int, std::vector<uint32_t>> values;  // block number → the fed counter of each record
  std::map<int, std::vector<uint32_t>> stamps;
  std::string out;
};

Read read(const std::string& path) {
  Read r;
  const Decoded d = decode(path);
  r.status = d.status;
  r.out = d.out;
  std::smatch m;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, std::regex("lap (\\d+) outing (\\d+) fragment (\\d+)"))) {
      r.lap = std::stoi(m[1]);
      r.outing = std::stoi(m[2]);
      r.fragment = std::stoi(m[3]);
    } else if (std::regex_search(line, m, std::regex("^record block (\\d+): ([0-9a-f]{8})([0-9a-f]{8})$"))) {
      r.stamps[std::stoi(m[1])].push_back(static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)));
      r.values[std::stoi(m[1])].push_back(static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)));
    }
  }
  return r;
}

// A recording unit: the state machine's rasters run by the test, one tick at a time; the serving
// unit is played by the test through the gateway callbacks (start answers, one slot per raster period).
class Recording : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    for (const std::string& d : {meas_dir(), usb_dir()}) (void)mkdir(d.c_str(), 0777);
    gw_meas_ini();
    ASSERT_EQ(timeserv_init(0, 0), 1);
    nvram_dbs_test_reset();
    ASSERT_EQ(nvram_dbs_init(), 1);
    LapOutFra_test_reset();
    ASSERT_EQ(LapOutFra_init(), 0);
    ASSERT_EQ(sblk_task_init(SBLK_TASK_NAME, SBLK_TASK_PRIORITY, SBLK_TASK_STACK), 1);
    cfg_system.logging_active = 1;
  }

  void SetUp() override {
    ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
    set_sync(3);
    meas_app_ini();  // requests cleared; logging active asks for a re-initialisation
    meas_app_reinitreq = 0;
    powerdown = 0;
    LapOutFra_initLapOutCnt(1, 1);
    counter_ = 0;
  }

  void TearDown() override {
    meas_app_faststopreq = 0;
    meas_app_destroyreq = 1;
    meas_app_stopreq = 1;
    // Destruction waits for the store's tasks to end: the raster runs as a task while time goes on.
    while_stepping([] {
      for (int i = 0; i < 5000 && (meas_app_get_flags() & MEAS_FLAG_REQUESTS) != 0; i++) {
        rMeasure(0);
        (void)taskDelay(1);
      }
    });
    ASSERT_EQ(meas_app_get_flags() & MEAS_FLAG_REQUESTS, 0u);
    ASSERT_TRUE(ticks_until([] { return MeasAppStore_filesQueued() == 0; }, 10000));
    for (const std::string& d : {meas_dir(), usb_dir()})
      (void)std::system(("chmod -R u+w '" + d + "' && rm -f '" + d + "'/*").c_str());
  }

  // One tick of the unit: the recording raster, every 10th the start conditions, then the serving
  // unit's slots of that tick.
  void tick() {
    rMeasure(0);
    if (++ticks_ % 10 == 0) meas_app_check_measconditions();
    feed();
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) tick();
  }
  bool ticks_until(const std::function<bool()>& pred, int n) {
    for (int i = 0; i < n && !pred(); i++) tick();
    return pred();
  }

  // The serving unit answers every list set up and not yet answered.
  static void answer_all() {
    for (Measurement_t& m : meas) {
      if (m.blocks == nullptr) continue;
      for (int j = 0; j < m.configuration->num_blocks + m.configuration->num_conditions; j++) {
        Mblk* b = &m.blocks[j];
        if ((b->state & MBLK_ST_LIST_SETUP) && !(b->state & MBLK_ST_RUNNING)) meas_app_gw_cbStart(0, LATENCIES, b);
      }
    }
  }

  // Every running data block at speed 1 gets one slot per period of its raster: the timestamp and
  // a counter that rises by one per slot over all blocks (its value names the slot).
  void feed() {
    Measurement_t& m = meas[0];
    if (m.blocks == nullptr) return;
    const tsyn_timestamp_t now = time_getTimestamp();
    for (int j = 0; j < m.configuration->num_blocks; j++) {
      Mblk* b = &m.blocks[j];
      const uint16_t run = MBLK_ST_FIRST_ANSWER | MBLK_ST_RUNNING;
      if ((b->state & run) != run || (b->state & MBLK_ST_SPEED0)) continue;
      if (b->blkinfo->raster == R10ms && ticks_ % 10 != 0) continue;
      uint8_t slot[8];
      be_put32(slot, now);
      be_put32(slot + 4, ++counter_);
      fed_[b->blkinfo->block_number].push_back(counter_);
      (void)meas_app_gw_cbData(0, slot, b);
    }
  }

  // A condition sample of value v, stamped now.
  static void condition(Mblk* c, uint8_t v) {
    uint8_t slot[5];
    be_put32(slot, time_getTimestamp());
    slot[4] = v;
    (void)meas_app_gw_cbData(0, slot, c);
  }

  // Creates measType 0 from a configuration, asks for the start and runs until it records.
  void start(MEASConfiguration* k) {
    ASSERT_EQ(meas_app_meascreate(0, k, 0), 1);
    meas_app_startreq = 1;
    ASSERT_TRUE(ticks_until([] { return meas_app_running != 0; }, 100));
    answer_all();
  }

  // A normal stop, and every file of the run closed: made read-only by its writer.
  void stop_and_close() {
    meas_app_stopreq = 1;
    ASSERT_TRUE(ticks_until([] { return (meas_app_get_flags() & MEAS_FLAG_REQUESTS) == 0; }, 5000));
    ASSERT_TRUE(ticks_until([] { return MeasAppStore_filesQueued() == 0; }, 10000));
    ASSERT_TRUE(ticks_until(
        [] {
          const std::vector<std::string> names = files_in(meas_dir());
          return !names.empty() && std::all_of(names.begin(), names.end(),
                                                [](const std::string& n) { return read_only(meas_dir() + "/" + n); });
        },
        10000));
  }

  uint32_t ticks_ = 0;
  uint32_t counter_ = 0;
  std::map<int, std::vector<uint32_t>> fed_;  // block number → counters fed, in order
};

TEST_F(Recording, AStartWaitsForSynchronisationAndRecordsFromItsFirstTickWithNothingLostAtTheStop) {
  set_sync(1);
  ASSERT_EQ(meas_app_meascreate(0, make_config({{PID, R1ms}, {PID, R10ms}}, 0), 0), 1);
  meas_app_startreq = 1;
  ticks(200);
  EXPECT_EQ(meas_app_running, 0) << "no recording without full synchronisation";
  EXPECT_EQ(meas_app_get_flags(), MEAS_FLAG_START_REQ);
  EXPECT_FALSE(meas_app_startreq_condition());
  set_sync(3);
  const tsyn_timestamp_t synced = time_getTimestamp();
  tick();
  EXPECT_EQ(meas_app_running, 1) << "the first tick after synchronisation starts";
  answer_all();
  ticks(2);
  EXPECT_EQ(meas_app_get_flags(), MEAS_FLAG_RUNNING) << "running, no request pending";
  ticks(1500);
  EXPECT_GT(meas[0].records_stored, 1000u);
  EXPECT_GE(meas[0].first_timestamp, synced);
  EXPECT_NEAR(meas_cnt_ecu, meas[0].records_stored, 2) << "the channel follows the count a tick behind";
  EXPECT_EQ(meas_cnt_m01request, 2);
  EXPECT_EQ(meas_cnt_m01reply, 2);
  // The normal stop writes what the FIFOs still held for the data delay before the blocks go.
  stop_and_close();
  EXPECT_EQ(meas_app_running, 0);
  const std::vector<std::string> names = files_in(meas_dir());
  ASSERT_EQ(names.size(), 1u);
  const std::string path = meas_dir() + "/" + names[0];
  EXPECT_TRUE(read_only(path));
  const Read r = read(path);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lap, 1);
  EXPECT_EQ(r.outing, 1);
  for (int blk : {1, 2}) {
    const std::vector<uint32_t>& got = r.values.at(blk);
    const std::vector<uint32_t>& fed = fed_.at(blk);
    EXPECT_EQ(got, fed) << "block " << blk << ": every slot, once, in order; " << got.size() << " of " << fed.size()
                        << ", last " << got.back() << " of " << fed.back();
  }
  EXPECT_GE(r.stamps.at(1).front(), synced);
  // The flash writer counted its writes into the recording's channels (summed by the next tick).
  tick();
  EXPECT_GT(meas_cnt_int_arr[0], 0u);
  EXPECT_EQ(meas_cnt_int, meas_cnt_int_arr[0] + meas_cnt_int_arr[1]);
  EXPECT_GT(meas_rate_m01, 0) << "the last full second's bytes";
}

TEST_F(Recording, AStartAfterAStopAtTheSamePositionRecordsIntoTheNextFragmentsFile) {
  start(make_config({{PID, R1ms}}, 0));
  ticks(500);
  // Started again at once: the stopped run's file is still being closed.
  meas_app_stopreq = 1;
  ASSERT_TRUE(ticks_until([] { return (meas_app_get_flags() & MEAS_FLAG_REQUESTS) == 0; }, 5000));
  meas_app_startreq = 1;
  ASSERT_TRUE(ticks_until([] { return meas_app_running != 0; }, 100));
  answer_all();
  ticks(500);
  stop_and_close();
  const std::vector<std::string> names = files_in(meas_dir());
  ASSERT_EQ(names.size(), 2u);
  std::vector<uint32_t> all;
  int fragment = 0;
  for (const std::string& n : names) {
    const Read r = read(meas_dir() + "/" + n);
    ASSERT_EQ(r.status, 0) << n << "\n" << r.out;
    EXPECT_GT(r.fragment, fragment) << n;
    fragment = r.fragment;
    EXPECT_GT(r.values.at(1).size(), 400u) << n;
    all.insert(all.end(), r.values.at(1).begin(), r.values.at(1).end());
  }
  EXPECT_EQ(all, fed_.at(1)) << "both runs whole";
}

TEST_F(Recording, ADestroyRightAfterTheStopWaitsUntilTheFileIsWrittenWholeWithItsStatusBlock) {
  start(make_config({{PID, R1ms}, {PID, R10ms}}, 0));
  ticks(800);
  const std::vector<std::string> names = files_in(meas_dir());
  ASSERT_EQ(names.size(), 1u);
  const std::string path = meas_dir() + "/" + names[0];
  // As the configuration program asks: stop and take the measurement down in one request. Taking
  // the store down stops its writers; on a loaded host they may still hold the file's end then.
  const LogWatch waited("destroy waits until the stopped measurement's files are written");
  meas_app_stopreq = 1;
  meas_app_destroyreq = 1;
  bool closed_before_destroy = false;
  while_stepping([&] {
    for (int i = 0; i < 5000 && meas_app_destroyreq != 0; i++) {
      const bool closed = read_only(path);
      rMeasure(0);
      if (meas[0].pretrigger == nullptr) closed_before_destroy = closed;
      (void)taskDelay(1);
    }
  });
  ASSERT_EQ(meas_app_destroyreq, 0);
  EXPECT_EQ(meas[0].pretrigger, nullptr);
  EXPECT_TRUE(closed_before_destroy) << "the writer closed the file before the measurement went";
  EXPECT_TRUE(waited.seen());
  const Read r = read(path);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_NE(last.find(" type 2 length "), std::string::npos) << "the file ends with its status block: " << last;
  for (int blk : {1, 2}) {
    ASSERT_EQ(r.values.count(blk), 1u) << r.out;
    EXPECT_EQ(r.values.at(blk), fed_.at(blk)) << "block " << blk << ": every slot, once, in order";
  }
}

TEST_F(Recording, ATimestampJumpBackStopsAndStartsAgainAtLap0Outing0InANewFile) {
  start(make_config({{PID, R1ms}}, 0));
  ticks(1000);
  ASSERT_GT(meas[0].records_stored, 500u);
  LogWatch reset("meas_app_main(): timestamp reset detected: restarting measurement");
  tsyn_model_set_timestamp(time_getTimestamp() / 2);
  ticks(5);
  EXPECT_TRUE(reset.seen());
  // Stop, wait for every request to be done, position back to lap 0 / outing 0, start again.
  ASSERT_TRUE(ticks_until([] { return meas_app_stopstart_state() == MEAS_STOPSTART_IDLE && meas_app_running; }, 2000));
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  EXPECT_EQ(pos.lap, 0);
  EXPECT_EQ(pos.outing, 0);
  answer_all();
  ticks(1000);
  stop_and_close();
  const std::vector<std::string> names = files_in(meas_dir());
  ASSERT_EQ(names.size(), 2u);
  std::map<std::pair<int, int>, Read> by_position;
  for (const std::string& n : names) {
    Read r = read(meas_dir() + "/" + n);
    ASSERT_EQ(r.status, 0) << n << "\n" << r.out;
    by_position[{r.lap, r.outing}] = r;
  }
  ASSERT_EQ(by_position.count({1, 1}), 1u);
  ASSERT_EQ(by_position.count({0, 0}), 1u);
  // Nothing lost or doubled across the restart: the two files hold every slot fed, in order.
  std::vector<uint32_t> all = by_position[{1, 1}].values[1];
  const std::vector<uint32_t>& second = by_position[{0, 0}].values[1];
  EXPECT_GT(second.size(), 500u);
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(all, fed_.at(1));
}

TEST_F(Recording, AStartConditionWhoseSourceStopsAnsweringCountsTrueAfterAbout2s) {
  start(make_config({{PID, R1ms}}, 1, 0x1));
  Mblk* data = &meas[0].blocks[0];
  Mblk* cond = meas[0].first_condition;
  ASSERT_EQ(cond->kind, MBLK_KIND_COND);
  condition(cond, 0);
  ticks(100);
  EXPECT_TRUE(meas[0].condition_state & MEAS_COND_HELD);
  EXPECT_TRUE(data->state & MBLK_ST_SPEED0) << "held at speed 0 while the condition is false";
  // The source stops answering: its list reports the error.
  EXPECT_EQ(meas_app_gw_cbData(6, nullptr, cond), 1);
  ASSERT_EQ(cond->cond_state, 255);
  ticks(1900);
  EXPECT_TRUE(data->state & MBLK_ST_SPEED0) << "not before about 2 s";
  ticks(300);
  EXPECT_FALSE(data->state & MBLK_ST_SPEED0);
  EXPECT_FALSE(meas[0].condition_state & MEAS_COND_HELD);
  EXPECT_TRUE(meas[0].condition_state & MEAS_COND_TRUE);
  EXPECT_TRUE(meas_led_status & 0x10000) << "nothing held";
  ticks(200);
  EXPECT_GT(meas[0].records_stored, 50u) << "so recording runs";
}

TEST_F(Recording, WithAPretriggerAConditionTrueFalseTrueTriggersArmsAndTriggersAgain) {
  start(make_config({{PID, R1ms}}, 1, 0x1, 1.0f));
  Mblk* cond = meas[0].first_condition;
  Mblk* data = &meas[0].blocks[0];
  ticks(50);
  EXPECT_FALSE(data->state & MBLK_ST_SPEED0) << "with a pretrigger the data blocks run from the start";
  ASSERT_TRUE(ticks_until([] { return meas_pretrig_buf_state_ecu == measure::store::PRETRIG_ARMED; }, 2000));
  auto triggered = [] {
    return meas_pretrig_buf_state_ecu == measure::store::STATE_FLUSH ||
           meas_pretrig_buf_state_ecu == measure::store::STATE_FLUSHED;
  };
  struct Step {
    uint8_t value;
    bool held;
  };
  for (const Step& s : {Step{1, false}, Step{0, true}, Step{1, false}}) {
    condition(cond, s.value);
    if (s.value) EXPECT_TRUE(ticks_until(triggered, 3000)) << "triggered";
    else EXPECT_TRUE(ticks_until([] { return meas_pretrig_buf_state_ecu == measure::store::PRETRIG_ARMED; }, 3000)) << "armed";
    EXPECT_EQ((meas[0].condition_state & MEAS_COND_HELD) != 0, s.held);
    EXPECT_EQ(meas_globcond_m01, s.value);
  }
}

TEST_F(Recording, AStickInsertedStartsAFragmentAndFromTheSecondInsertionTheFileIsCopied) {
  meas_app_usb_reset();
  start(make_config({{PID, R1ms}}, 0));
  ticks(1500);  // the first 1 s check only notes the stick absent
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  const uint16_t first = pos.fragment;
  ASSERT_EQ(board_sock_exec("drive usb_meas: present"), "ok");
  ticks(4500);  // settles in 3 s, seen by the next 1 s check
  LapOutFra_getState(&pos);
  EXPECT_EQ(pos.fragment, first + 1) << "a new fragment";
  const uint16_t second = pos.fragment;
  ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
  ticks(1500);
  ASSERT_EQ(board_sock_exec("drive usb_meas: present"), "ok");
  ticks(4500);
  LapOutFra_getState(&pos);
  EXPECT_EQ(pos.fragment, second + 1);
  // The file of the fragment written at the second insertion is copied whole, read-only (the live
  // copy of that fragment broke off when the stick was pulled).
  char name[LOF_FILENAME_SIZE];
  ASSERT_GT(LapOutFra_genFilename(name, sizeof name, 0, pos.outing, pos.lap, second), 0);
  const std::string flash = meas_dir() + "/" + name, usb = usb_dir() + "/" + name;
  EXPECT_TRUE(ticks_until([&] { return read_only(flash) && read_only(usb) && slurp(usb) == slurp(flash); }, 20000))
      << name;
}

TEST_F(Recording, AStickInFromPowerOnIsNoInsertionOnceItHasSettled) {
  meas_app_usb_reset();
  ASSERT_EQ(meas_app_driveAvDebounce("usb_meas:"), MEAS_DRIVE_ABSENT);  // so that it settles anew
  ASSERT_EQ(board_sock_exec("drive usb_meas: present"), "ok");
  start(make_config({{PID, R1ms}}, 0));
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  const uint16_t first = pos.fragment;
  ticks(6000);  // the first 1 s check meets it settling; it settles 3 s after its first query
  LapOutFra_getState(&pos);
  EXPECT_EQ(pos.fragment, first) << "one file from power-on";
}

}  // namespace
