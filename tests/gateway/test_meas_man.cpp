// Measurement server by address: request checks, sampling with divisors, the offline gate, timestamp errors, stop and state requests, removal under concurrent sampling.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "dynkomm.h"
#include "dynkomm_path.h"
#include "gw_env.h"
#include "gateway_config.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "meas_man_internal.h"
#include "seram_meas.h"
#include "tsyn.h"
#include "tsyn_model.h"

using namespace gwtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);
constexpr int32_t SIG = 0x40000; // a signal-page variable
constexpr uint16_t KEPT = MM_TYPE_OFFLINE_FIFO; // every sample stays in the FIFO until read
constexpr uint16_t OFFLINE = MM_TYPE_OFFLINE_FIFO | MM_TYPE_OFFLINE_DATA;

// A 0x0500 request; each case states only what differs.
struct Req {
  uint16_t raster = 0, divisor = 1, slot_size = 8, slot_count = 16, type = KEPT;
  std::vector<int32_t> list = {-4, SIG, 0, 0};
  int16_t list_len = -1; // -1: the list's own length
};

ci_msg_t create_msg(const Req& r, uint16_t src) {
  std::vector<uint8_t> p;
  put16(p, 0, r.raster);
  put16(p, 2, r.divisor);
  put16(p, 4, r.slot_size);
  put16(p, 6, r.list_len < 0 ? static_cast<uint16_t>(4 * r.list.size()) : static_cast<uint16_t>(r.list_len));
  put16(p, 8, r.slot_count);
  put16(p, 10, r.type);
  for (size_t i = 0; i < r.list.size(); i++) put32(p, 12 + 4 * i, static_cast<uint32_t>(r.list[i]));
  return msg(0x0500, p, src, OWN, 0xCAFE0001);
}

std::vector<ci_msg_t> g_replies;          // 0x0501, 0x0506 and 0x1100 that reached this unit
std::map<uint32_t, uint16_t> g_flags;     // reply flags set by 0x0103 / 0x0104
void record(ci_msg_t* m, const ci_arrival_t*) { g_replies.push_back(*m); }
bool record_flag(uint32_t handle, uint16_t value) {
  g_flags[handle] = value;
  return true;
}

std::vector<ci_msg_t> replies(uint16_t cmd) {
  std::vector<ci_msg_t> out;
  for (const ci_msg_t& m : g_replies)
    if (ci_cmd(m) == cmd) out.push_back(m);
  return out;
}

// A served list as its requester knows it.
struct List {
  dynkomm_fifo_t* fifo = nullptr;
  uint32_t fifo_handle = 0;
  uint32_t server = 0; // the server handle
};

void set_sync(uint8_t state) {
  TsynSignal s;
  s.state = state;
  tsyn_model_set_signal(s);
}

struct MeasMan : ::testing::Test {
  void SetUp() override {
    meas_man_ini();
    SerNet_man_ini();
    ASSERT_EQ(dynkomm_ini(), 1);
    for (uint16_t c : {0x0501, 0x0506, 0x1100}) ASSERT_EQ(ci_register_handler(c, record), 1);
    ci_register_reply_flags(record_flag);
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F000009}, PEER, PEER), 1);
    open_gate();
    g_replies.clear();
    (void)sent(0);
  }
  // create → the list the 0x0501 names (fifo nullptr when refused); *reply the 0x0501.
  static List create(const Req& r, ci_msg_t* reply = nullptr) {
    g_replies.clear();
    deliver(create_msg(r, OWN), OWN);
    std::vector<ci_msg_t> a = replies(0x0501);
    EXPECT_EQ(a.size(), 1u);
    if (a.empty()) return {};
    if (reply) *reply = a[0];
    List l;
    l.fifo_handle = be_get32(a[0].bytes + 20);
    l.server = ci_req_handle(a[0]);
    if (l.fifo_handle == 0 || dynkomm_get_fifo(l.fifo_handle, &l.fifo) != 1) l.fifo = nullptr;
    return l;
  }
  // drain → the timestamps of the slots waiting in the FIFO, oldest first.
  static std::vector<uint32_t> drain(dynkomm_fifo_t* f) {
    std::vector<uint32_t> ts;
    for (const uint8_t* s; (s = dynkomm_read(f)) != nullptr; dynkomm_readdone(f)) ts.push_back(be_get32(s));
    return ts;
  }
  // to_server: a request naming a served list, from src on the channel of `channel`.
  static void to_server(uint16_t cmd, uint32_t server, uint16_t src, uint16_t channel, std::vector<uint8_t> p = {}) {
    g_replies.clear();
    deliver(msg(cmd, p, src, OWN, 0x5150, server), channel);
  }
  static void ticks(int r, int n, uint32_t t0) {
    for (int i = 0; i < n; i++) meas_man_copy(r, t0 + static_cast<uint32_t>(i));
  }
};

TEST_F(MeasMan, RefusedRequestsAreAnsweredWithHandleZeroAndKeepNothing) {
  struct Case {
    const char* what;
    Req r;
  } cases[] = {
      {"raster 20", {20}},
      {"slot size too small for the value", {0, 1, 7}},
      {"slot size too small for the timestamp", {0, 1, 3, 16, KEPT, {0}}},
      {"slot size above 1464", {0, 1, 1468}},
      {"slot size wrapping past 65535 when rounded", {0, 1, 65535}},
      {"slot count 0", {0, 1, 8, 0}},
      {"slot count not a power of two", {0, 1, 8, 12}},
      {"bad width code", {0, 1, 8, 16, KEPT, {-3, SIG, 0, 0}}},
      {"width code where an address stands", {0, 1, 8, 16, KEPT, {-4, -2, 0, 0}}},
      {"list does not end", {0, 1, 8, 16, KEPT, {-4, SIG}}},
      {"list ends in its last group", {0, 1, 8, 16, KEPT, {-4, SIG, 0}}},
      {"list length above the payload", {0, 1, 8, 16, KEPT, {-4, SIG, 0, 0}, 20}},
      {"list length above 480", {0, 1, 8, 16, KEPT, {-4, SIG, 0, 0}, 484}},
      {"payload shorter than the fields", {0, 1, 8, 16, KEPT, {}, 0}},
  };
  cases[13].r.list.clear();
  for (const Case& c : cases) {
    ci_msg_t m = create_msg(c.r, OWN);
    if (c.r.list.empty()) ci_set_length(m, 10);
    g_replies.clear();
    deliver(m, OWN);
    std::vector<ci_msg_t> a = replies(0x0501);
    ASSERT_EQ(a.size(), 1u) << c.what;
    EXPECT_EQ(ci_length(a[0]), 4) << c.what;
    EXPECT_EQ(be_get32(a[0].bytes + 20), 0u) << c.what;
    EXPECT_EQ(ci_req_handle(a[0]), 0u) << c.what;
    EXPECT_EQ(ci_reply_handle(a[0]), 0xCAFE0001u) << c.what;
  }
  for (auto& chain : meas_man_measlist) EXPECT_EQ(chain.load(), nullptr);
  // A request of another unit first asks it to open the path (0x0300); when it cannot, the
  // request is refused and the source FIFO goes. One whose source is not the unit its channel
  // names gets no answer at all.
  deliver(create_msg({}, PEER), PEER);
  std::vector<ci_msg_t> open = sent(0x0300);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(ci_dst(open[0]), PEER);
  EXPECT_EQ(ci_reply_handle(open[0]), CI_REPLY_OP_OPEN_PATH);
  ci_msg_t no_path = msg(CI_CMD_RETURN_FUNC, std::vector<uint8_t>(16, 0), PEER, OWN, ci_req_handle(open[0]),
                         CI_REPLY_OP_OPEN_PATH);
  be_put32(no_path.bytes + 20, be_get32(open[0].bytes + 28));
  deliver(no_path, OTHER); // only the unit asked answers for the path
  EXPECT_TRUE(sent(0x0501).empty());
  deliver(no_path, PEER);
  std::vector<ci_msg_t> peer = sent(0x0501);
  ASSERT_EQ(peer.size(), 1u);
  EXPECT_EQ(ci_dst(peer[0]), PEER);
  EXPECT_EQ(be_get32(peer[0].bytes + 20), 0u);
  EXPECT_EQ(dynkomm_get_fifo(ci_req_handle(open[0]), nullptr), 0);
  g_replies.clear();
  deliver(create_msg({}, OWN), PEER);
  EXPECT_TRUE(g_replies.empty());
  EXPECT_TRUE(sent(0x0501).empty());
  EXPECT_TRUE(sent(0x0300).empty());
  for (auto& chain : meas_man_measlist) EXPECT_EQ(chain.load(), nullptr);
}

TEST_F(MeasMan, DivisorsSampleEveryNthTickAndASpeedChangeTakesEffect) {
  List l0 = create({0, 0}), l1 = create({0, 1}), l3 = create({0, 3});
  ASSERT_TRUE(l0.fifo && l1.fifo && l3.fifo);
  ticks(0, 9, 1000);
  EXPECT_TRUE(drain(l0.fifo).empty());
  EXPECT_EQ(drain(l1.fifo), (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
  EXPECT_EQ(drain(l3.fifo), (std::vector<uint32_t>{1002, 1005, 1008}));
  std::vector<uint8_t> two, one;
  put16(two, 0, 2);
  put16(one, 0, 1);
  // Another unit cannot change the speed of this unit's lists.
  to_server(0x0503, l0.server, PEER, PEER, one);
  to_server(0x0503, l3.server, OWN, OWN, two);
  ticks(0, 4, 2000);
  EXPECT_TRUE(drain(l0.fifo).empty());
  EXPECT_EQ(drain(l3.fifo), (std::vector<uint32_t>{2001, 2003}));
  to_server(0x0503, l0.server, OWN, OWN, one);
  ticks(0, 2, 3000);
  EXPECT_EQ(drain(l0.fifo), (std::vector<uint32_t>{3000, 3001}));
  EXPECT_TRUE(g_replies.empty()) << "speed changes are not answered";
}

TEST_F(MeasMan, AddressesBelow512ReadZerosValuesFollowInListOrder) {
  seram_meas_handle_t h;
  seramMeasSetupMeas(SIG, 0, &h);
  ASSERT_NE(seramMeasGetAddr(&h), 0u);
  const uint32_t value = 0x11223344;
  std::memcpy(reinterpret_cast<void*>(seramMeasGetAddr(&h)), &value, 4);
  ci_msg_t reply;
  List l = create({0, 1, 14, 2, KEPT, {-2, 100, 0, -4, SIG, 0, -2, 511, 0, 0}}, &reply);
  ASSERT_NE(l.fifo, nullptr);
  EXPECT_EQ(ci_length(reply), 4 + 2 * 3) << "one latency per address";
  EXPECT_EQ(l.fifo->slot_size, 16);
  // Both slots hold 0xFF, so that only what the pass writes reads otherwise.
  for (int i = 0; i < 2; i++) {
    std::memset(dynkomm_write(l.fifo), 0xFF, 16);
    dynkomm_writedone(l.fifo);
  }
  EXPECT_EQ(drain(l.fifo).size(), 2u);
  meas_man_copy(0, 0x01020304);
  const uint8_t* s = dynkomm_read(l.fifo);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(be_get32(s), 0x01020304u);
  EXPECT_EQ(be_get16(s + 4), 0) << "address 100";
  EXPECT_EQ(be_get32(s + 6), value);
  EXPECT_EQ(be_get16(s + 10), 0) << "address 511";
  EXPECT_EQ(be_get16(s + 12), 0xFFFF) << "beyond the values nothing is written";
  (void)seramMeasFreeMeas(&h);
}

TEST_F(MeasMan, OfflineGateOpensOnThe11thTickOfFullSyncAndClosesAt5sWithSync) {
  set_sync(1);
  List l = create({0, 1, 8, 16, OFFLINE});
  List online = create({0, 1, 8, 16, KEPT});
  ASSERT_TRUE(l.fifo && online.fifo);
  ticks(0, 3, 0);
  EXPECT_TRUE(drain(l.fifo).empty());
  EXPECT_EQ(drain(online.fifo).size(), 3u) << "online lists do not wait for the gate";
  set_sync(3);
  for (int i = 0; i < 10; i++) meas_man_10ms();
  meas_man_copy(0, 5);
  EXPECT_TRUE(drain(l.fifo).empty()) << "10 ticks of full synchronisation";
  meas_man_10ms();
  EXPECT_TRUE(meas_man_copy_offline_data_enabled());
  ticks(0, 2, 6);
  EXPECT_EQ(drain(l.fifo), (std::vector<uint32_t>{6, 7}));
  set_sync(2);
  for (int i = 0; i < 499; i++) meas_man_10ms();
  EXPECT_TRUE(meas_man_copy_offline_data_enabled()) << "4.99 s";
  EXPECT_EQ(sync_error(), 0);
  meas_man_10ms();
  EXPECT_FALSE(meas_man_copy_offline_data_enabled());
  uint8_t flags = 0;
  EXPECT_EQ(sync_error(&flags), 0x0130) << "SYNC / Logging sync";
  EXPECT_EQ(flags & ERROR_MGR_ACTIVE, ERROR_MGR_ACTIVE);
  meas_man_copy(0, 9);
  EXPECT_TRUE(drain(l.fifo).empty());
  set_sync(3);
  meas_man_10ms();
  EXPECT_EQ(sync_error(&flags), 0x0130);
  EXPECT_EQ(flags & ERROR_MGR_ACTIVE, 0) << "full synchronisation clears it";
}

TEST_F(MeasMan, TheSyncErrorWaitsOneSecondAfterAnOfflineListIsOpened) {
  (void)error_mgr_clear(GW_ERR_PATH_SYNC);
  auto active = [] {
    uint8_t flags = 0;
    return sync_error(&flags) != 0 && (flags & ERROR_MGR_ACTIVE) != 0;
  };
  set_sync(1);
  for (int i = 0; i < 2 * MM_GATE_GRACE; i++) meas_man_10ms();
  EXPECT_FALSE(active()) << "no offline list asked for";
  List l = create({0, 1, 8, 16, OFFLINE});
  ASSERT_NE(l.fifo, nullptr);
  const int logged = log_count("meas_man_10ms: set ERROR_MGR_ERR_TYPE_SYNC_ERROR");
  for (int i = 0; i < 99; i++) meas_man_10ms();
  EXPECT_FALSE(active()) << "within 1 s of the list's opening";
  meas_man_10ms();
  EXPECT_TRUE(active());
  EXPECT_EQ(log_count("meas_man_10ms: set ERROR_MGR_ERR_TYPE_SYNC_ERROR"), logged + 1);
}

// Every 100th call of the 10 ms step reports the sum of lost samples when it changed, and the
// number of stopped lists once it held for two reports.
TEST_F(MeasMan, LostSamplesAndStoppedListsAreCountedAndLoggedOncePerChange) {
  List full = create({2, 1, 8, 4, KEPT});
  ASSERT_NE(full.fifo, nullptr);
  ticks(2, 7, 1);
  EXPECT_EQ(data_loss_cnt[2].load(), 3u) << "four slots";
  for (int i = 0; i < 2 * MM_STATS_EVERY; i++) meas_man_10ms();
  EXPECT_EQ(meas_man_get_data_loss_cnt(), 3u);
  EXPECT_EQ(log_count("meas_man_10ms(): data loss update: loss count :3"), 1);
  (void)drain(full.fifo);
  ticks(2, 5, 10);
  for (int i = 0; i < MM_STATS_EVERY; i++) meas_man_10ms();
  EXPECT_EQ(meas_man_get_data_loss_cnt(), 4u);
  EXPECT_EQ(log_count("meas_man_10ms(): data loss update: loss count :4"), 1);

  set_sync(3);
  for (int i = 0; i < 11; i++) meas_man_10ms();
  List l = create({4, 1, 8, 16, OFFLINE});
  ASSERT_NE(l.fifo, nullptr);
  meas_man_copy(4, 0);
  tsyn_model_set_timestamp(time_getTimestamp() - 50);
  meas_man_copy(4, 0); // backwards: stopped
  meas_man_copy(4, 0); // a pass that finds it stopped
  settle();
  EXPECT_EQ(measblock_stopped[4].load(), 1u);
  for (int i = 0; i < MM_STATS_EVERY; i++) meas_man_10ms();
  EXPECT_EQ(log_count("meas_man_10ms(): stopped measbocks found:1"), 0) << "seen once only";
  for (int i = 0; i < 2 * MM_STATS_EVERY; i++) meas_man_10ms();
  EXPECT_EQ(log_count("meas_man_10ms(): stopped measbocks found:1"), 1);
}

TEST_F(MeasMan, OfflineTimestampRunningBackwardsStopsTheListWithOneTimestampError) {
  set_sync(3);
  for (int i = 0; i < 11; i++) meas_man_10ms();
  List l = create({4, 1, 8, 16, OFFLINE});
  ASSERT_NE(l.fifo, nullptr);
  meas_man_copy(4, 0);
  EXPECT_EQ(drain(l.fifo).size(), 1u);
  tsyn_model_set_timestamp(time_getTimestamp() - 50);
  ticks(4, 3, 0);
  settle();
  EXPECT_TRUE(drain(l.fifo).empty());
  std::vector<ci_msg_t> e = replies(0x0506);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(ci_req_handle(e[0]), 4u) << "the raster index";
  EXPECT_EQ(ci_reply_handle(e[0]), l.server);
  EXPECT_EQ(ci_length(e[0]), 0);
  tsyn_model_set_timestamp(time_getTimestamp() + 1000);
  ticks(4, 2, 0);
  settle();
  EXPECT_TRUE(drain(l.fifo).empty()) << "stopped until its requester restarts it";
  EXPECT_EQ(replies(0x0506).size(), 1u);
}

TEST_F(MeasMan, BothFormsOfTheStateRequestAreAnsweredOnlyAfterBothReadinessFlags) {
  meas_man_state2_ini();
  ASSERT_EQ(ci_register_handler(0x0517, record), 1);
  const ci_msg_t first = msg(0x0505, {}, OWN, OWN, 0x77, OWN), second = msg(0x0516, {}, OWN, OWN, 0x78, OWN);
  const struct {
    bool virtchan, canio;
  } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "channels " << row.virtchan << ", CAN " << row.canio);
    mm_virtchan_ready.store(row.virtchan);
    mm_canio_ready.store(row.canio);
    g_flags.clear();
    g_replies.clear();
    deliver(first, OWN);
    deliver(second, OWN);
    bool ready = row.virtchan && row.canio;
    EXPECT_EQ(g_flags, ready ? (std::map<uint32_t, uint16_t>{{0x77, 0}}) : (std::map<uint32_t, uint16_t>{}))
        << "0x0104: nothing measured for the own PID";
    std::vector<ci_msg_t> r = replies(0x0517);
    ASSERT_EQ(r.size(), ready ? 1u : 0u);
    if (ready) {
      EXPECT_EQ(be_get32(r[0].bytes + 20), 0u);
    }
  }
  ASSERT_NE(create({}).fifo, nullptr);
  g_replies.clear();
  deliver(first, OWN);
  deliver(second, OWN);
  EXPECT_EQ(g_flags[0x77], 1) << "0x0103";
  std::vector<ci_msg_t> r = replies(0x0517);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(be_get32(r[0].bytes + 20), 1u);
}

TEST_F(MeasMan, StopAndKillActOnlyOnTheSendersOwnLists) {
  List a = create({}), b = create({1}), c = create({2});
  ASSERT_TRUE(a.fifo && b.fifo && c.fifo);
  // Another unit naming this unit's list is told the list is not its own, and kills nothing.
  to_server(0x0502, a.server, PEER, PEER);
  EXPECT_EQ(sent(0x1100).size(), 1u);
  to_server(0x0504, 0, PEER, PEER);
  meas_man_copy(0, 1);
  meas_man_copy(1, 1);
  EXPECT_EQ(drain(a.fifo).size(), 1u);
  EXPECT_EQ(drain(b.fifo).size(), 1u);
  // Handle 0 is ignored; an unknown handle is answered with 0x1100; a stop is not answered.
  to_server(0x0502, 0, OWN, OWN);
  EXPECT_TRUE(g_replies.empty());
  to_server(0x0502, a.server ^ 0x00010000, OWN, OWN);
  std::vector<ci_msg_t> n = replies(0x1100);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(ci_reply_handle(n[0]), 0x5150u);
  EXPECT_EQ(ci_req_handle(n[0]), 0u);
  g_replies.clear();
  to_server(0x0502, a.server, OWN, OWN);
  EXPECT_TRUE(g_replies.empty());
  dynkomm_fifo_t* f = nullptr;
  EXPECT_NE(dynkomm_get_fifo(a.fifo_handle, &f), 1) << "the path is closed";
  to_server(0x0502, a.server, OWN, OWN);
  EXPECT_EQ(replies(0x1100).size(), 1u) << "a stopped list is no serving record";
  to_server(0x0504, 0, OWN, OWN);
  EXPECT_NE(dynkomm_get_fifo(b.fifo_handle, &f), 1);
  EXPECT_NE(dynkomm_get_fifo(c.fifo_handle, &f), 1);
  for (auto& chain : meas_man_measlist) EXPECT_EQ(chain.load(), nullptr);
}

// A path closed twice: the second close finds the FIFO gone without reading it (under
// AddressSanitizer a read of the released FIFO is reported) and says so.
// The requester of an open-path request is another unit: it goes there with only source and
// destination changed.
TEST_F(MeasMan, AnOpenPathForAnotherUnitIsForwardedWithOnlySourceAndDestinationChanged) {
  std::vector<uint8_t> p(20, 0);
  put16(p, 0, PEER);   // server
  put16(p, 2, OTHER);  // requester
  put16(p, 6, 8);      // slot size
  put16(p, 12, 4);     // slot count
  ci_msg_t m = msg(0x0300, p, PEER, OWN, 0xAB01, CI_REPLY_OP_OPEN_PATH);
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F00000A}, OTHER, OTHER), 1);
  deliver(m, PEER);
  std::vector<ci_msg_t> fwd = sent(0x0300);
  ASSERT_EQ(fwd.size(), 1u);
  EXPECT_EQ(ci_dst(fwd[0]), OTHER);
  EXPECT_EQ(ci_src(fwd[0]), OWN);
  EXPECT_EQ(std::memcmp(fwd[0].bytes + 8, m.bytes + 8, CI_HEADER_SIZE - 8 + 20), 0);
  EXPECT_EQ(ci_length(fwd[0]), 20);
}

TEST_F(MeasMan, ASecondCloseOfAPathIsLoggedAndReadsNothing) {
  uint32_t h = dynkomm_fifo_reserve(OWN);
  dynkomm_fifo_t* f = dynkomm_fifo_create_local(h, 3, 4, 8, 0);
  ASSERT_NE(f, nullptr);
  const int logged = log_count("already freed?");
  dynkomm_closepath(OWN, f, OWN);
  dynkomm_fifo_t* g = nullptr;
  EXPECT_NE(dynkomm_get_fifo(h, &g), 1);
  EXPECT_EQ(log_count("already freed?"), logged);
  dynkomm_closepath(OWN, f, OWN);
  EXPECT_EQ(log_count("already freed?"), logged + 1);
}

// A sampling pass of the raster is held open by hand: the stopped list must outlive it and be
// freed by the periodic reclaim alone, with no further request to the server.
TEST_F(MeasMan, AStoppedListIsFreedWithinATickOfTheLastPassThatMayHoldIt) {
  for (uint16_t cmd : {0x0502, 0x0504}) {
    SCOPED_TRACE(cmd);
    List l = create({3});
    ASSERT_NE(l.fifo, nullptr);
    dynkomm_fifo_t* f = nullptr;
    mm_passes_active[3].fetch_add(1);
    to_server(cmd, cmd == 0x0502 ? l.server : 0, OWN, OWN);
    for (int i = 0; i < 3; i++) {
      meas_man_10ms();
      settle();
    }
    EXPECT_EQ(dynkomm_get_fifo(l.fifo_handle, &f), 1) << "freed while a pass may hold it";
    EXPECT_EQ(mm_lookup(l.server), nullptr) << "the handle goes at once";
    mm_passes_active[3].fetch_sub(1);
    meas_man_10ms();
    settle();
    EXPECT_NE(dynkomm_get_fifo(l.fifo_handle, &f), 1) << "kept after its last pass";
    EXPECT_TRUE(g_replies.empty());
  }
}

// The status-block raster is sampled by the lap task and by the periodic status-block task: a
// pass of one never shares a FIFO slot with a pass of the other.
TEST_F(MeasMan, TwoTasksSamplingTheSharedRasterLoseAndMixNoSlot) {
  constexpr uint32_t N = 2048;
  std::vector<int32_t> list = {-4};
  for (int i = 0; i < 60; i++) list.push_back(SIG);
  list.push_back(0);
  list.push_back(0);
  List l = create({RLAP_SB, 1, 244, 2 * N, KEPT, list});
  ASSERT_NE(l.fifo, nullptr);
  auto sampler = [](uint32_t mark) {
    for (uint32_t i = 0; i < N; i++) meas_man_copy(RLAP_SB, mark | i);
  };
  std::thread lap(sampler, 0xA0000000u), sb(sampler, 0xB0000000u);
  lap.join();
  sb.join();
  std::vector<uint32_t> ts = drain(l.fifo);
  EXPECT_EQ(ts.size(), 2 * N);
  EXPECT_EQ(data_loss_cnt[RLAP_SB].load(), 0u);
  std::sort(ts.begin(), ts.end());
  EXPECT_EQ(std::adjacent_find(ts.begin(), ts.end()), ts.end()) << "no slot written twice";
  EXPECT_EQ(std::count_if(ts.begin(), ts.end(), [](uint32_t t) { return (t >> 28) == 0xA; }), N);
}
} // namespace
