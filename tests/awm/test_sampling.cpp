// Input sampling and the raster task: ring wrap and read modes, one timestamp per tick, raster cadence, re-phase, stop and overflow.
#include "awm_env.h"
#include "sem.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// What one raster's node saw; count and ts grow together, one entry per call.
struct Seen {
  uint32_t count = 0;
  std::vector<uint32_t> ts;
};
// Indexed by raster and not cleared in SetUp, so the tests that check absolute counts need it
// empty when they start.
Seen g_seen[AWM_PERIODIC_RASTERS];
void on_raster(void* user, uint32_t ts) {
  Seen* s = static_cast<Seen*>(user);
  s->count++;
  s->ts.push_back(ts);
}

struct Sampling : ::testing::Test {
  void SetUp() override {
    // The lists are initialized before the tasks start and before a node is queued. Each raster
    // then gets one on_raster node, with its own Seen as user pointer.
    madc_model_reset();
    awm_sched_common_ini();
    start_tasks();
    for (int r = 0; r < AWM_PERIODIC_RASTERS; r++) ASSERT_NE(awm_sched_queue_head(on_raster, &g_seen[r], r), nullptr);
  }
};

TEST_F(Sampling, FirstPassIsSlotZeroWithEveryRasterThenEachRasterAtItsPeriodWithTheSlotsTimestamp) {
  tick();
  for (int r = 0; r < AWM_PERIODIC_RASTERS; r++) EXPECT_EQ(g_seen[r].count, 1u) << r;
  EXPECT_EQ(adc_data.consumer.load(), 0);
  EXPECT_EQ(g_seen[0].ts[0], adc_data.timestamp[0]);
  EXPECT_EQ(g_seen[9].ts[0], adc_data.timestamp[0]) << "one timestamp for all rasters of a pass";
  // The first pass counts as millisecond 0, so a raster runs 1000 / period times in passes 0 to
  // 999: raster 6 at 0, 100 up to 900, ten times, and raster 9 at 0 alone.
  for (int i = 1; i < 1000; i++) tick();
  const uint32_t expect[AWM_PERIODIC_RASTERS] = {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};
  for (int r = 0; r < AWM_PERIODIC_RASTERS; r++) EXPECT_EQ(g_seen[r].count, expect[r]) << r;
  for (size_t i = 1; i < g_seen[0].ts.size(); i++) ASSERT_EQ(g_seen[0].ts[i] - g_seen[0].ts[i - 1], 10u) << i;
  for (size_t i = 1; i < g_seen[6].ts.size(); i++) ASSERT_EQ(g_seen[6].ts[i] - g_seen[6].ts[i - 1], 1000u) << i;
  // Both pointers count passes and don't wrap with the ring, so 1000 is far past its 128 slots.
  EXPECT_EQ(global_writep.load(), 1000u);
  EXPECT_EQ(global_readp.load(), 1000u);
}

// What the getters give inside a pass of raster 0.
struct Read {
  float sync, newest, unfil, avg10;
};
std::vector<Read> g_reads;
// Runs as a node of raster 0, so the sync getters are read while a pass is under way, not after
// tick() has returned.
void on_read(void*, uint32_t) {
  g_reads.push_back({adc_get_adcchannel_sync(2), adc_get_adcchannel_newest(2), adc_get_adc_unfil_sync(2),
                     adc_get_adc_unfil_avg10(2)});
}

TEST_F(Sampling, RingWrapsAndTheReadModesReadTheirSlots) {
  ASSERT_NE(awm_sched_queue_tail(on_read, nullptr, nullptr, 0), nullptr);
  const float mv_per_count = 5000.0f / 4096;
  // Pass i samples i counts filtered and 2i unfiltered on input 3 (index 2).
  for (int i = 0; i < 132; i++) {
    madc_model_set_counts(2, static_cast<int16_t>(i), static_cast<int16_t>(2 * i));
    tick();
    // All 128 slots are written and the producer is back at 0, so the newest value has to be found
    // by stepping back across the ring's end.
    if (i == 127) {
      EXPECT_EQ(adc_data.producer.load(), 0);
      EXPECT_FLOAT_EQ(adc_get_adcchannel_newest(2), 127 * mv_per_count) << "newest is slot 127";
    }
  }
  ASSERT_EQ(g_reads.size(), 132u);
  // With one slot taken and processed per tick, the synchronous and the newest read fall on the
  // same slot.
  for (int i = 0; i < 132; i++) {
    EXPECT_FLOAT_EQ(g_reads[i].sync, i * mv_per_count) << i;
    EXPECT_FLOAT_EQ(g_reads[i].newest, i * mv_per_count) << i;
    EXPECT_FLOAT_EQ(g_reads[i].unfil, 2 * i * mv_per_count) << i;
  }
  // Pass 131 is slot 3: slots 3, 2, 1, 0, 127 .. 122 hold passes 131 .. 122.
  EXPECT_EQ(adc_data.consumer.load(), 3);
  // The mean of passes 122 to 131 is 126.5; unfiltered counts are twice that, 253, or about 308.8
  // mV. The ten slots straddle the wrap.
  EXPECT_NEAR(g_reads[131].avg10, 2 * 126.5f * mv_per_count, 1e-3);
  EXPECT_EQ(adc_get_adcchannel_sync(26), 0.0f) << "no such input";
  EXPECT_EQ(adc_get_frqchannel_sync(4), 0.0f);
}

TEST_F(Sampling, ValuesAreLimitedToTheInputRange) {
  // 5.2 V and -0.5 V lie outside the range and are clamped; 5.0 V is the upper edge and passes
  // unchanged.
  const struct {
    double volts;
    float mv;
  } cases[] = {{5.2, 5000.0f}, {-0.5, 0.0f}, {2.5, 2500.0f}, {5.0, 5000.0f}};
  for (const auto& c : cases) {
    madc_model_set_volts(0, c.volts);
    tick();
    EXPECT_FLOAT_EQ(adc_get_adcchannel_sync(0), c.mv) << c.volts;
    EXPECT_FLOAT_EQ(adc_get_adc_unfil_sync(0), c.mv) << c.volts;
  }
}

TEST_F(Sampling, StoppedSamplingWritesNoSlotWhileTheLagStillFollowsTheCounters) {
  for (int i = 0; i < 5; i++) tick();
  adc_filter_stop();
  for (int i = 0; i < 5; i++) tick();
  EXPECT_EQ(global_writep.load(), 5u);
  EXPECT_EQ(g_seen[0].count, 5u) << "nothing computed without slots";
  EXPECT_EQ(ss_delay, 0);
}

TEST_F(Sampling, AStoppedSchedulerTakesNoLockAndPassesGoOn) {
  awm_man_stop();
  // Taken without waiting, so a held lock fails the test instead of hanging it. Were the raster
  // task to want this lock, it would block and global_readp would fall short of 20.
  ASSERT_EQ(semTake(awm_sched_semaphore, NO_WAIT), OK) << "the test holds the list lock";
  for (int i = 0; i < 20; i++) tick();
  EXPECT_EQ(global_readp.load(), 20u);
  EXPECT_EQ(g_seen[0].count, 0u);
  (void)semGive(awm_sched_semaphore);
}

TEST_F(Sampling, RephaseSetsTheCounterToTheSyncedMillisecondOfTheSlot) {
  // 123456 tenths are millisecond 12345; three less is 12342.
  EXPECT_EQ(softSched_rephase_ts(123456, 3) / 10, 12342u) << "two slots pending and the task ready";
  tick();
  softSchedSyncTo100ms(123456);  // nothing pending: the newest slot is the next to be processed
  const uint32_t before = g_seen[6].count;
  int passes = 0;
  // The cap ends the loop if raster 6 fails to run. Counting from 12345, the pass at 12400 is
  // number 12400 - 12345 + 1 = 56, and the counter then stands one further.
  while (g_seen[6].count == before && passes < 200) {
    tick();
    passes++;
  }
  EXPECT_EQ(passes, 56) << "counter 12345 on the first pass, raster 6 at 12400";
  EXPECT_EQ(softSched_tick_counter(), 12401u);
  EXPECT_EQ(log_count("SoftSched: jumping to full sync... at"), 1);
}

TEST_F(Sampling, AnOverrunRingIsReportedAsSetbackAndProcessingGoesOn) {
  for (int i = 0; i < 3; i++) tick();
  ASSERT_EQ(semTake(awm_sched_semaphore, NO_WAIT), OK);  // the raster task blocks in its next pass
  // More than the ring holds, so unread slots are overwritten. Slots up to 74 end with passes up
  // to 202 while slot 75 still holds pass 75, and there the timestamps jump back.
  for (int i = 0; i < 200; i++) tick();
  (void)semGive(awm_sched_semaphore);
  // A step of zero lets the released task catch up without taking another sample: 3 + 200 passes.
  ASSERT_EQ(plat_clock_step(0), 0);
  EXPECT_EQ(global_readp.load(), 203u) << "every pass runs, overwritten or not";
  EXPECT_GE(log_count("timestamp setback / queue overflow!!!"), 1);
}

TEST(SchedLists, HeadNodesRunBeforeTailNodesAndUnlinkingKeepsTheEnds) {
  awm_sched_common_ini();
  std::vector<int> order;
  // A lambda turned into a plain function pointer can't capture, so it reaches the local vector
  // through this static pointer.
  static std::vector<int>* g_order = &order;
  // The user pointer carries just a number for the order and is not dereferenced.
  auto mark = +[](void* u, uint32_t) { g_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(u))); };
  // The numbers give the expected run order, not the queueing order: each head insert goes in
  // front of the earlier ones, each tail insert behind.
  awm_sched_node_t* t1 = awm_sched_queue_tail(mark, reinterpret_cast<void*>(3), nullptr, 5);
  awm_sched_node_t* h1 = awm_sched_queue_head(mark, reinterpret_cast<void*>(2), 5);
  awm_sched_node_t* h2 = awm_sched_queue_head(mark, reinterpret_cast<void*>(1), 5);
  awm_sched_node_t* t2 = awm_sched_queue_tail(mark, reinterpret_cast<void*>(4), nullptr, 5);
  awm_sched_call(5, 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(awm_sched_queue_head(mark, nullptr, RASTER_IDX_ROWS), nullptr) << "no such raster row";
  EXPECT_EQ(awm_sched_unqueue(nullptr), 0);
  // Takes away the first node, the last and then the new first, which leaves t1 as both ends of
  // the row.
  for (awm_sched_node_t* n : {h2, t2, h1}) EXPECT_EQ(awm_sched_unqueue(n), 1);
  EXPECT_EQ(awm_cyclic_head[5], t1);
  EXPECT_EQ(awm_cyclic_tail[5], t1);
  EXPECT_EQ(awm_sched_unqueue(t1), 1);
  EXPECT_EQ(awm_cyclic_head[5], nullptr);
  EXPECT_EQ(awm_cyclic_tail[5], nullptr);
  // Handle 0 is refused with a log line, although the row itself exists.
  EXPECT_EQ(awm_sched_check_filter_in_queue(0, 5, mark), nullptr);
  EXPECT_EQ(log_count("awm_sched_check_in_queue: invalid instance handle for AWM sched"), 1);
}
}  // namespace
