// FIR filter cascade: shared filters and their chains, refusals, latencies, DC, the centre of each stage and a numpy reference.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include "awm_env.h"
#include "awm_fir.h"
#include "syslog.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr float MV_PER_COUNT = 5000.0f / 4096;

// Channels of the test type on an analog, a frequency, a digital and a differential input.
struct Fir : ::testing::Test {
  void SetUp() override {
    register_test_type();
    madc_model_reset();
    ASSERT_TRUE(set_records({test_record(0x0101), test_record(0x0201), test_record(0x0301), test_record(0x0501)}));
    ASSERT_EQ(awm_man_ini(), 1);
    start_tasks();
  }
  // The filters on raster r's list, counted through the scheduler's nodes.
  static int queued(int r) {
    int n = 0;
    for (awm_sched_node_t* x = awm_cyclic_head[r]; x != nullptr; x = x->next) n += x->handler == awm_fir_filter_meas;
    return n;
  }
  static awm_meas_t* start(uint32_t ch, uint16_t raster, float** out) {
    void* v = nullptr;
    awm_meas_t* m = awm_man_AWM_start(vc_addr(ch, 0), raster, AWM_TYPE_FIR, &v);
    *out = static_cast<float*>(v);
    return m;
  }
};

TEST_F(Fir, A100msOutputMakesFiveFiltersASecondUserAddsLinksAndTheLastReleaseFreesTheChain) {
  float *a = nullptr, *b = nullptr, *c = nullptr;
  awm_meas_t* m1 = start(0, R100ms, &a);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(awm_fir_filter_count(), 5);
  for (int r : {0, 2, 3, 5, 6}) EXPECT_EQ(queued(r), 1) << r;
  for (int r : {1, 4, 7, 8, 9}) EXPECT_EQ(queued(r), 0) << r;
  awm_meas_t* m2 = start(0, R100ms, &b);
  EXPECT_EQ(m2, m1) << "the running filter's measurement";
  EXPECT_EQ(b, a);
  EXPECT_EQ(awm_fir_filter_count(), 5);
  EXPECT_EQ(awm_fir_filter_link_count(m1->object), 2);
  // A 10 ms output of the channel shares rasters 0, 2 and 3.
  awm_meas_t* m3 = start(0, R10ms, &c);
  ASSERT_NE(m3, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(awm_fir_filter_count(), 5);
  EXPECT_EQ(queued(R10ms), 1);
  EXPECT_EQ(awm_fir_filter_link_count(m3->object), 3);
  EXPECT_EQ(awm_fir_filter_link_count(fir_filter_llist[0].filter), 3);
  // Another channel has filters of its own.
  float* d = nullptr;
  awm_meas_t* m4 = start(1, R2ms, &d);
  ASSERT_NE(m4, nullptr);
  EXPECT_EQ(awm_fir_filter_count(), 7);
  EXPECT_EQ(queued(0), 2);

  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m2), 0);
  EXPECT_EQ(awm_fir_filter_count(), 7);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m1), 1);
  EXPECT_EQ(awm_fir_filter_count(), 5) << "rasters 5 and 6 went, 0, 2, 3 stay for the 10 ms user";
  EXPECT_EQ(queued(R100ms), 0);
  EXPECT_EQ(queued(R50ms), 0);
  EXPECT_EQ(awm_fir_filter_link_count(fir_filter_llist[0].filter), 1);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m3), 1);
  EXPECT_EQ(awm_fir_filter_count(), 2);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m4), 1);
  EXPECT_EQ(awm_fir_filter_count(), 0);
  for (int r = 0; r < RASTER_IDX_ROWS; r++) {
    EXPECT_EQ(queued(r), 0) << r;
    EXPECT_EQ(fir_filter_llist[r].prev, nullptr) << r;
  }
}

// The table's own entry of a list takes over the next entry when its filter goes first.
TEST_F(Fir, ListsKeepTheirOrderWhicheverFilterGoesFirst) {
  float* v = nullptr;
  awm_meas_t* m[3] = {start(0, R1ms, &v), start(1, R1ms, &v), start(3, R1ms, &v)};
  for (awm_meas_t* x : m) ASSERT_NE(x, nullptr);
  EXPECT_EQ(awm_fir_filter_count(), 3);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m[0]), 1);
  EXPECT_EQ(fir_filter_llist[0].filter, m[1]->object);
  EXPECT_EQ(fir_filter_llist[0].next->filter, m[2]->object);
  EXPECT_EQ(fir_filter_llist[0].prev, fir_filter_llist[0].next);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m[2]), 1);
  EXPECT_EQ(fir_filter_llist[0].prev, &fir_filter_llist[0]);
  EXPECT_EQ(fir_filter_llist[0].next, nullptr);
  float* again = nullptr;
  EXPECT_EQ(start(1, R1ms, &again), m[1]) << "still found after the move";
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m[1]), 0);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m[1]), 1);
  EXPECT_EQ(awm_fir_filter_count(), 0);
}

TEST_F(Fir, InputsWithoutFiltersAndRastersWithoutThemAreRefusedAndKeepNothing) {
  float* v = nullptr;
  const int wrong = log_count("awm_fir_filter_setupmeas(): wrong input channel for fir filter!");
  EXPECT_EQ(start(2, R10ms, &v), nullptr) << "digital input";
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(log_count("awm_fir_filter_setupmeas(): wrong input channel for fir filter!"), wrong + 1);
  EXPECT_EQ(start(4, R100ms, &v), nullptr) << "a channel without record has no board input";
  for (uint16_t r : {uint16_t{RSYNC}, uint16_t{RLAP}, uint16_t{15}}) {
    SCOPED_TRACE(r);
    const int logged = log_count("awm_fir_filter_setupmeas: no filter on raster");
    EXPECT_EQ(start(0, r, &v), nullptr);
    EXPECT_EQ(log_count("awm_fir_filter_setupmeas: no filter on raster"), logged + 1);
  }
  EXPECT_EQ(awm_fir_filter_count(), 0);
  for (int r = 0; r < RASTER_IDX_ROWS; r++) EXPECT_EQ(queued(r), 0) << r;
  EXPECT_EQ(awm_fir_filter_link_count(nullptr), 0);
  EXPECT_EQ(awm_fir_filter_get_VC_NUM(nullptr), 0xFFFF);
  EXPECT_EQ(awm_fir_filter_get_raster(nullptr), 20);
  EXPECT_EQ(awm_fir_filter_shutdownMeasure(nullptr), 0);
}

// Each filter reports its class's latency; the table follows the cascade for every class.
TEST_F(Fir, LatenciesAreTheTablesInPeriodsOfTheFiltersRaster) {
  const struct {
    uint32_t ch;
    uint16_t lat[FIR_RASTERS];
  } rows[] = {{0, {21, 25, 16, 22, 25, 16, 20, 10, 4, 2}},
              {1, {0, 15, 12, 21, 25, 16, 20, 10, 4, 2}},
              {3, {15, 22, 15, 22, 25, 16, 20, 10, 4, 2}}};
  for (const auto& row : rows)
    for (uint16_t r = 0; r < FIR_RASTERS; r++) {
      float* v = nullptr;
      awm_meas_t* m = start(row.ch, r, &v);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(awm_man_AWM_getLatency(m), row.lat[r]) << row.ch << " raster " << r;
      EXPECT_EQ(awm_man_AWM_shutdownMeasure(m), 1);
    }
  for (int cls = 0; cls < FIR_CLASSES; cls++)
    for (uint16_t r = 1; r < FIR_RASTERS; r++) {
      const uint16_t s = FIR_SOURCE[r];
      EXPECT_EQ(FIR_PARAMS[cls][r].latency * AWM_RASTER_TICKS[r],
                (FIR_PARAMS[cls][s].latency + FIR_PARAMS[cls][r].m) * AWM_RASTER_TICKS[s])
          << "class " << cls << " raster " << r;
    }
  EXPECT_EQ(awm_fir_filter_count(), 0);
}

// The given coefficients stand as listed; every table is of unit gain as the filter sums it.
TEST(FirTables, KeepTheirGivenValuesAndUnitGain) {
  const struct {
    const float* c;
    int len;
    float given[4];
  } tables[] = {{fir64d28_coeffs, 28, {0.00072519050f, 0.04880458f, 0.31459010f, 0.45139098f}},
                {fir64d24_coeffs, 24, {0.0028512035f, 0.04885972f, 0.31531516f, 0.45257270f}},
                {fir128d58_coeffs, 58, {0.0026977032f, 0.14463158f, 0.17152941f, 0.18110572f}}};
  for (const auto& t : tables) {
    EXPECT_EQ(t.c[0], t.given[0]);
    EXPECT_EQ(t.c[t.len - 3], t.given[1]);
    EXPECT_EQ(t.c[t.len - 2], t.given[2]);
    EXPECT_EQ(t.c[t.len - 1], t.given[3]);
    double sum = t.c[t.len - 1];
    for (int i = 0; i < t.len - 1; i++) sum += 2.0 * t.c[i];
    EXPECT_NEAR(sum, 1.0, 1e-8) << t.len;
  }
}

// A steady input shows unchanged at every stage from the first computation on; the last three
// rasters carry the raster-6 output.
TEST_F(Fir, ASteadyInputIsExactAtEveryStageFromTheFirstComputation) {
  madc_model_set_counts(0, 1024, 1024);  // 1250 mV
  float* out[FIR_RASTERS];
  awm_meas_t* m[FIR_RASTERS];
  bool computed[FIR_RASTERS] = {};
  for (uint16_t r = 0; r < FIR_RASTERS; r++) ASSERT_NE(m[r] = start(0, r, &out[r]), nullptr);
  for (int t = 0; t < 2000; t++) {
    const uint32_t count = softSched_tick_counter();
    tick();
    for (uint16_t r = 0; r < FIR_RASTERS; r++) {
      computed[r] = computed[r] || count % AWM_RASTER_TICKS[r] == 0;
      ASSERT_EQ(*out[r], computed[r] ? 1250.0f : 0.0f) << "raster " << r << " tick " << t;
    }
  }
  // From the top down each user is the last of its filter.
  for (int r = FIR_RASTERS - 1; r >= 0; r--) EXPECT_EQ(awm_man_AWM_shutdownMeasure(m[r]), 1) << r;
  EXPECT_EQ(awm_fir_filter_count(), 0);
}

// An impulse shows each stage's centre coefficient where the stage is centred: the raster-1
// filter 29 samples of 1 ms behind the newest, the raster-2 filter 59, the raster-3 filter 28
// samples of 5 ms behind its source's newest.
TEST_F(Fir, EachStageIsCentredItsOffsetBehindTheNewestSample) {
  float *o1 = nullptr, *o2 = nullptr, *o3 = nullptr;
  awm_meas_t* m1 = start(0, R2ms, &o1);
  awm_meas_t* m3 = start(0, R10ms, &o3);
  awm_meas_t* m2 = start(0, R5ms, &o2);
  // Steady 0 first, past the warm-up of raster 2 (256 computations of 5 ms).
  while (softSched_tick_counter() % 1000 != 0) tick();
  for (int t = 0; t < 1500; t++) tick();
  const uint32_t imp = softSched_tick_counter() + 1;  // an odd count: one sample of 5000 mV
  const uint32_t c2 = imp + 59, c3 = c2 + 28 * 5;
  std::map<uint32_t, float> r2;
  float r1_centre = -1, r3_centre = -1;
  for (int t = 0; t < 400; t++) {
    const uint32_t count = softSched_tick_counter();
    madc_model_set_counts(0, count == imp ? 4096 : 0, 0);
    tick();
    if (count == imp + 29) r1_centre = *o1;
    if (count % 5 == 0) r2[count] = *o2;
    if (count == c3) r3_centre = *o3;
  }
  EXPECT_FLOAT_EQ(r1_centre, 5000.0f * fir64d28_coeffs[27]);
  EXPECT_FLOAT_EQ(r2[c2], 5000.0f * fir128d58_coeffs[57]);
  double expect3 = 0;
  for (int k = -27; k <= 27; k++) expect3 += static_cast<double>(r2[c2 + 5 * k]) * fir64d28_coeffs[27 - abs(k)];
  EXPECT_NEAR(r3_centre, expect3, 1e-3);
  EXPECT_GT(r3_centre, r2[c2] * fir64d28_coeffs[27]);
  for (awm_meas_t* x : {m1, m3, m2}) awm_man_AWM_shutdownMeasure(x);
  EXPECT_EQ(awm_fir_filter_count(), 0);
}

// Every raster's output, warm-up included, agrees with a numpy cascade written from the
// impulse responses (no ring) over the committed tables, for a steady input, a step, a sine
// sweep and noise; its step responses cross 50 % at the table's latencies.
TEST_F(Fir, EveryRasterAgreesWithTheNumpyReference) {
  float* out[FIR_RASTERS];
  awm_meas_t* m[FIR_RASTERS];
  std::mt19937 rng(28);
  std::uniform_int_distribution<int> noise(0, 4095);
  const char* kinds[] = {"dc", "step", "sweep", "noise"};
  // Named for this process: parallel runs of the suite share the temporary directory.
  const std::string path = std::string(::testing::TempDir()) + "fir_cascade." + std::to_string(getpid()) + ".csv";
  std::ofstream csv(path);
  csv << "kind,count,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9\n";
  for (const char* kind : kinds) {
    while (softSched_tick_counter() % 1000 != 0) tick();
    for (uint16_t r = 0; r < FIR_RASTERS; r++) ASSERT_NE(m[r] = start(0, r, &out[r]), nullptr);
    for (int t = 0; t < 4000; t++) {
      double mv = 2500;
      if (!strcmp(kind, "step")) mv = t < 1000 ? 500 : 4500;
      if (!strcmp(kind, "sweep")) mv = 2500 + 2000 * sin(2 * M_PI * (0.1 * t / 1000 + 0.5 * 400.0 * t * t / 4.0 / 1e6));
      int16_t counts = static_cast<int16_t>(lround(mv / MV_PER_COUNT));
      if (!strcmp(kind, "noise")) counts = static_cast<int16_t>(noise(rng));
      madc_model_set_counts(0, counts, counts);
      const uint32_t count = softSched_tick_counter();
      tick();
      char line[512];
      int n = snprintf(line, sizeof line, "%s,%u", kind, count);
      for (uint16_t r = 0; r < FIR_RASTERS; r++) n += snprintf(line + n, sizeof line - n, ",%.9g", *out[r]);
      csv << line << "\n";
    }
    for (int r = FIR_RASTERS - 1; r >= 0; r--) ASSERT_EQ(awm_man_AWM_shutdownMeasure(m[r]), 1) << r;
  }
  csv.close();
  const std::string cmd = "/usr/bin/python3 " LOGGER_SOURCE_DIR "/tests/awm/fir_reference.py " LOGGER_SOURCE_DIR
                          "/modules/awm/awm_fir_coeffs.cpp " + path;
  int status = -1;
  const std::string said = run_script(cmd, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("agree"), std::string::npos) << said;
  remove(path.c_str());
}

}  // namespace
