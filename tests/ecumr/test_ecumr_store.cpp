// The ECU masters' shared store: packing into ODTs, slots per byte order, time-outs, which lists a DAQ times, and linked lists served through the real measurement server.
#include <cstring>
#include <thread>

#include "ccpmr.h"
#include "ecumr_env.h"
#include "meas_man_internal.h"
#include "seram_meas.h"

using namespace ecutest;

namespace {
// GoogleTest takes ownership of this object and calls its SetUp once before the first test runs,
// so the tests of one run share one unit. Registering it from a static initialiser gets it in
// before main starts the tests.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new EcuUnit);
constexpr uint32_t ROW = 3; // the DAQ row the channels 0..3 belong to

// Channels 0..3 of sizes 1, 4, 2, 4 in DAQ row 3 of instance 0, with two ODTs.
void configure(uint8_t odts = 2, uint8_t big_endian = 1) {
  // This only fills the tables; they take effect when daq_init or daq_setup packs from them. The
  // four channels need 1 + 4 + 2 + 4 = 11 bytes, so one 7-byte ODT cannot hold them and two can.
  CfgMat_CcpMr_DAQ_MRID[ROW] = 0;
  CfgMat_CcpMr_DAQ_ODT_NUM[ROW] = odts;
  CfgMat_CcpMr_BIGENDIAN[0] = big_endian;
  const uint8_t sizes[4] = {1, 4, 2, 4};
  for (uint32_t c = 0; c < 4; c++) {
    CfgMat_CcpMr_CHAN_SIZE[c] = sizes[c];
    CfgMat_CcpMr_CHAN_DAQ[c] = ROW;
  }
}
// The index is the DAQ's place within the instance, not its table row: row 3 is found at index 0.
// The pointer dies with the next present(), which allocates the records anew.
ecumr_daq_t* daq0() { return &ccpmr_store::inst[0].daqs[0]; }
// A fixture's own records go when it sets up again (the unit makes them once and keeps them).
void release(ecumr_daq_t* d) {
  // Clearing the pointers makes a second release harmless, and a zero-initialised record whose
  // arrays were never allocated may be passed too.
  delete[] d->odts;
  delete[] d->elems;
  d->odts = nullptr;
  d->elems = nullptr;
}
// Rebuilds the records of instance 0 from the tables as they are now, so configure() has to come
// first. Each record's arrays go before the array that holds the records. Nothing may be receiving
// into the old records or keep a pointer to them meanwhile.
void present() {
  if (ccpmr_store::inst[0].daqs != nullptr) {
    for (uint16_t j = 0; j < ccpmr_store::inst[0].daq_count; j++) release(&ccpmr_store::inst[0].daqs[j]);
    delete[] ccpmr_store::inst[0].daqs;
    ccpmr_store::inst[0].daqs = nullptr;
  }
  // On failure the assertion leaves present() here, so the instance is neither marked present nor
  // offered to the measurement server. The caller still carries on, as the assertion only returns
  // from this function.
  ASSERT_EQ(ccpmr_store::daq_setup(0, ECUMR_ODT_CAN, false, CfgMat_CcpMr_OdtElemIdx), 0);
  ccpmr_store::inst[0].present.store(true);
  meas_man_ecu_masters[MM_ECU_CCPMR].store(&ccpmr_store::master_ops);
}
// One whole DAQ cycle of the packed channels: ODT 0 then ODT 1.
void cycle(uint32_t ts, const uint8_t odt0[7], const uint8_t odt1[4]) {
  // The lengths follow from the packing: ODT 0 holds channels 1, 2 and 0 (4 + 2 + 1 = 7 bytes),
  // ODT 1 only channel 3. ODT 1 is stamped one tick later so that a test can tell which ODT's time
  // a list was given.
  ccpmr_store::receive_odt(daq0(), 0, ts, odt0, 7);
  ccpmr_store::receive_odt(daq0(), 1, ts + 1, odt1, 4);
}
uint32_t slot(uint32_t c) { return ccpmr_measdata[c].load(); }

TEST(EcumrStore, ChannelsArePackedLargestFirstIntoTheFirstOdtWithRoom) {
  configure();
  // Both modes must give the same layout; only the element numbers differ. By size the order is
  // channels 1, 3, 2, 0: channel 1 takes bytes 0 to 3, channel 3 no longer fits in the remaining
  // three and opens ODT 1, then channel 2 fills bytes 4 and 5 and channel 0 byte 6.
  for (bool bytes_only : {false, true}) {
    ecumr_daq_t d{};
    d.row = ROW;
    d.odt_num = 2;
    d.capacity = ECUMR_ODT_CAN;
    ASSERT_EQ(ccpmr_store::daq_init(&d, bytes_only, CfgMat_CcpMr_OdtElemIdx), 0);
    EXPECT_EQ(d.odts_packed, 2);
    ASSERT_EQ(d.odts[0].elem_count, 3);
    EXPECT_EQ(d.odts[0].bytes_used, 7);
    const uint16_t chans[3] = {1, 2, 0}, offsets[3] = {0, 4, 6};
    for (int e = 0; e < 3; e++) {
      EXPECT_EQ(d.odts[0].elem[e].chan, chans[e]);
      EXPECT_EQ(d.odts[0].elem[e].offset, offsets[e]);
    }
    ASSERT_EQ(d.odts[1].elem_count, 1);
    EXPECT_EQ(d.odts[1].elem[0].chan, 3);
    // Element numbers: byte offsets in bytes-only mode, else element indexes.
    EXPECT_EQ(CfgMat_CcpMr_OdtElemIdx[0], bytes_only ? 6 : 2);
    EXPECT_EQ(CfgMat_CcpMr_OdtElemIdx[2], bytes_only ? 4 : 1);
    EXPECT_EQ(CfgMat_CcpMr_OdtElemIdx[3], 0);
    release(&d);
  }
  // Eleven bytes for a single 7-byte ODT must be refused. The record is released all the same,
  // since a failed daq_init may have allocated arrays by then.
  ecumr_daq_t small{};
  small.row = ROW;
  small.odt_num = 1;
  small.capacity = ECUMR_ODT_CAN;
  EXPECT_EQ(ccpmr_store::daq_init(&small, false, nullptr), -1);
  release(&small);
  EXPECT_EQ(log_count("CCPMR: more channels in daq than possible"), 1);
}

TEST(EcumrStore, SlotsHoldTheEcuValueInEitherByteOrderAndShortDtosAreDropped) {
  struct Case {
    uint8_t big_endian;
    uint32_t ch0, ch1, ch2;
  } cases[] = {{1, 0x9A, 0x01020304, 0x1234}, {0, 0x9A, 0x04030201, 0x3412}};
  for (const Case& k : cases) {
    configure(2, k.big_endian);
    // The instance is marked absent while its records are replaced for the other byte order.
    ccpmr_store::inst[0].present.store(false);
    present();
    const uint8_t odt0[7] = {0x01, 0x02, 0x03, 0x04, 0x12, 0x34, 0x9A}, odt1[4] = {0, 0, 0, 1};
    cycle(100, odt0, odt1);
    EXPECT_EQ(slot(0), k.ch0);
    EXPECT_EQ(slot(1), k.ch1);
    EXPECT_EQ(slot(2), k.ch2);
    EXPECT_EQ(slot(3), k.big_endian ? 1u : 0x01000000u);
  }
  // Six bytes would be enough for channels 1 and 2, but the ODT needs seven, so the whole DTO is
  // dropped and counted. A partial write would show as 0x09090909 in channel 1, which still holds
  // the value of the little-endian round.
  const uint8_t short_odt[6] = {9, 9, 9, 9, 9, 9};
  uint32_t before = ccpmr_store::dto_short.load();
  ccpmr_store::receive_odt(daq0(), 0, 200, short_odt, 6);
  EXPECT_EQ(ccpmr_store::dto_short.load(), before + 1);
  EXPECT_EQ(slot(1), 0x04030201u) << "nothing of a short DTO is taken";
}

TEST(EcumrStore, DefaultsAtStartAndAfterTheTimeOutUntilDataComesAgain) {
  configure(2, 1);
  CfgMat_CcpMr_CHAN_DEFAULT[2] = 0x7777;
  CfgMat_CcpMr_CHAN_TIMEOUT[2] = 100;
  CfgMat_CcpMr_CHAN_DEFAULT[0] = 0x155;  // written with its size: one byte
  // The upper byte is a marker: a default of one byte turns 0xAB00 into 0xAB55, whereas a write of
  // the full word would wipe out the 0xAB.
  ccpmr_measdata[0].store(0xAB00);
  ccpmr_data_ini();
  EXPECT_EQ(slot(2), 0x7777u);
  EXPECT_EQ(slot(0), 0xAB55u);
  present();
  const uint8_t odt0[7] = {0, 0, 0, 0, 0x12, 0x34, 0}, odt1[4] = {};
  cycle(1, odt0, odt1);
  ASSERT_EQ(slot(2), 0x1234u);
  // At 10 ms a call, nine calls make 90 ms and stay below the 100 ms time-out; the tenth reaches
  // it.
  for (int i = 1; i <= 9; i++) {
    ccpmr_data_10ms();
    EXPECT_EQ(slot(2), 0x1234u) << "call " << i;
  }
  ccpmr_data_10ms();
  EXPECT_EQ(slot(2), 0x7777u) << "tenth call";
  EXPECT_EQ(slot(0), 0xAB00u) << "no time-out: never substituted; only the channel's byte was written";
  cycle(2, odt0, odt1);
  EXPECT_EQ(slot(2), 0x1234u);
}

TEST(EcumrStore, OnlyListsOfOneDaqOfThisMasterAreTimedByIt) {
  configure();
  CfgMat_CcpMr_CHAN_DAQ[5] = 4;  // another DAQ of the same instance
  CfgMat_CcpMr_DAQ_MRID[4] = 0;
  CfgMat_CcpMr_DAQ_ODT_NUM[4] = 1;
  CfgMat_CcpMr_CHAN_SIZE[5] = 1;
  CfgMat_CcpMr_CHAN_DAQ[6] = 40;  // beyond the DAQ rows
  CfgMat_CcpMr_CHAN_DAQ[7] = 7;   // a row of no instance
  CfgMat_CcpMr_DAQ_MRID[7] = 9;
  present();
  const int32_t C = CCP_CLASS;
  struct Case {
    // A list is a run of groups: a negative word gives the byte size of the channels after it, a
    // zero closes the group, and a further zero ends the list. So -2, C | 2, 0 is one group with
    // the 2-byte channel 2.
    std::vector<int32_t> list;
    int timed;
    const char* log;
  } cases[] = {
      {{-4, C | 1, 0, -2, C | 2, 0, -1, C | 0, 0, 0}, 1, nullptr},
      {{-4, 0x40000, 0, 0}, 0, nullptr},
      // (the log folds a message repeated at once: each mixture follows another message)
      {{-4, C | 1, 0x40000, 0, 0}, 0, "CCPMR: mixture CCPMR and normal channel detected, no special timing treatment."},
      {{-4, C | 1, C | 250, 0, 0}, 0, "CCPMR: list with a slot beyond the store, sampled by its raster"},
      {{-4, C | 1, C | 0x1002, 0, 0}, 0, "CCPMR: mixture CCPMR and normal channel detected"},
      {{-4, C | 1, 0, -1, C | 5, 0, 0}, 0, "CCPMR: list with channels of more than one DAQ, sampled by its raster"},
      {{-4, XCP_CLASS | 1, C | 1, 0, 0}, 0, "CCPMR: mixture CCPMR"},
      {{-8, C | 1, 0, 0}, 0, "CCPMR: list with an 8-byte group, sampled by its raster"},
      {{-4, C | 6, 0, 0}, 0, "CCPMR: channel 6 names DAQ row 40, beyond the 20 rows"},
      {{-4, C | 7, 0, 0}, 0, "ccpmr_meas: ccpmr not initialized (9)"},
  };
  for (const Case& k : cases) {
    // Counted as a difference because several cases look for texts that overlap: "CCPMR: mixture
    // CCPMR" also matches the messages of earlier cases.
    int before = k.log ? log_count(k.log) : 0;
    void* daq = nullptr;
    // The length is in bytes, four per word, and the last argument says whether the words are
    // big-endian. The DAQ handed back is only looked at when the list is accepted.
    EXPECT_EQ(ccpmr_checkMeasList(k.list.data(), static_cast<uint16_t>(4 * k.list.size()), &daq, 0), k.timed)
        << k.list[1];
    if (k.timed) {
      EXPECT_EQ(daq, daq0());
    }
    if (k.log) {
      EXPECT_EQ(log_count(k.log), before + 1) << k.log;
    }
  }
  // Words as they arrive, big-endian, when flagged.
  std::vector<int32_t> be;
  for (int32_t w : {-4, C | 1, 0, 0}) be.push_back(static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(w))));
  void* daq = nullptr;
  EXPECT_EQ(ccpmr_checkMeasList(be.data(), 16, &daq, 1), 1);
}

// Measurement by address reads a slot whole while a DAQ task writes it (ThreadSanitizer build too).
TEST(EcumrStore, SlotsAreReadWholeWhileADaqTaskWritesThem) {
  configure(2, 1);
  present();
  seram_meas_handle_t h;
  seramMeasSetupMeas(CCP_CLASS | 1, R10ms, &h);
  // A plain memory copy would race with the writer's atomic stores, so the handle has to send the
  // copy down the other path.
  ASSERT_FALSE(seramMeasIsPlain(&h)) << "not copied as plain memory";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t n = 0; !done.load(); n++) {
      // Channel 1 flips between two patterns with no byte in common, so a torn read such as
      // 0x11112222 matches none of the accepted values. Zero is accepted for reads made before the
      // writer's first store.
      const uint8_t a[7] = {0x11, 0x11, 0x11, 0x11, 0, 0, 0}, b[7] = {0x22, 0x22, 0x22, 0x22, 0, 0, 0};
      ccpmr_store::receive_odt(daq0(), 0, n, n % 2 ? a : b, 7);
    }
  });
  for (int i = 0; i < 100000; i++) {
    uint32_t v = 0;
    seramMeasCopy(&v, 4, &h);
    ASSERT_TRUE(v == 0x11111111u || v == 0x22222222u || v == 0) << std::hex << v;
  }
  done.store(true);
  writer.join();
}

struct EcumrLink : ::testing::Test {
  void SetUp() override {
    road_up();
    // Tables before records, as present() packs from what configure() wrote. New records also
    // start with empty links, so lists left over from an earlier test take up none of the sixteen
    // places.
    configure();
    present();
  }
};

// A list with divisor 2 gets every second cycle, stamped with its first ODT, values big-endian in their widths.
TEST_F(EcumrLink, ALinkedListGetsEveryDivisorthCycleAndIsUnlinkedByItsStop) {
  const int32_t C = CCP_CLASS;
  // The list asks for R10ms but is moved to RDAQ, because all its channels belong to one DAQ. That
  // is why the R10ms copy below must put nothing into its FIFO.
  Served s = request_list({-4, C | 1, 0, -2, C | 2, 0, -1, C | 0, 0, 0}, R10ms, 2, MM_TYPE_OFFLINE_FIFO);
  ASSERT_NE(s.fifo, nullptr);
  meas_man_list_t* rec = meas_man_measlist[RDAQ].load();
  ASSERT_NE(rec, nullptr) << "the list waits on raster 13";
  EXPECT_EQ(rec->raster_idx, static_cast<uint32_t>(RDAQ));
  EXPECT_EQ(daq0()->links[0].load(), rec);
  meas_man_copy(R10ms, 5);
  EXPECT_TRUE(drain(s.fifo).empty()) << "not sampled by its raster";
  for (uint32_t n = 1; n <= 4; n++) {
    // Byte 3 is the low byte of channel 1 in big-endian order, so the channel's value is the cycle
    // number. With divisor 2, cycles 2 and 4 are delivered, stamped 2000 and 4000; a stamp of 2001
    // would be ODT 1's.
    const uint8_t odt0[7] = {0, 0, 0, static_cast<uint8_t>(n), 0x12, 0x34, 0x56}, odt1[4] = {};
    cycle(1000 * n, odt0, odt1);
  }
  auto slots = drain(s.fifo);
  ASSERT_EQ(slots.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(be_get32(slots[i].data()), 2000u * (i + 1)) << "the first ODT's time";
    EXPECT_EQ(be_get32(slots[i].data() + 4), 2u * (i + 1));
    EXPECT_EQ(be_get16(slots[i].data() + 8), 0x1234);
    EXPECT_EQ(slots[i][10], 0x56);
  }
  stop_list(s.server);
  EXPECT_EQ(daq0()->links[0].load(), nullptr);
  EXPECT_EQ(meas_man_measlist[RDAQ].load(), nullptr);
  EXPECT_EQ(log_count("could not unlink"), 0);
}

TEST_F(EcumrLink, TheSeventeenthListOfADaqIsRefusedAndStaysOnItsRaster) {
  // Sixteen lists use up the link places of the DAQ. The next request still gets a FIFO: failing
  // to link only changes what times the list.
  for (int i = 0; i < 16; i++) ASSERT_NE(request_list({-4, CCP_CLASS | 1, 0, 0}, R10ms, 1, MM_TYPE_OFFLINE_FIFO).fifo, nullptr);
  Served s = request_list({-4, CCP_CLASS | 1, 0, 0}, R10ms, 1, MM_TYPE_OFFLINE_FIFO);
  ASSERT_NE(s.fifo, nullptr);
  EXPECT_EQ(log_count("ccpmr_meas: could not link daq to measlist, no free element in daq"), 1);
  meas_man_list_t* rec = meas_man_measlist[R10ms].load();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->daq_unlink, nullptr);
  // The slot is written directly, with no DTO received, so the one sample below can only come from
  // the raster copy.
  ccpmr_measdata[1].store(0xBEEF);
  meas_man_copy(R10ms, 77);
  auto slots = drain(s.fifo);
  ASSERT_EQ(slots.size(), 1u) << "sampled by its raster as any list";
  EXPECT_EQ(be_get32(slots[0].data() + 4), 0xBEEFu);
  // A list without type bit 0 is never offered.
  Served plain = request_list({-4, CCP_CLASS | 1, 0, 0}, R10ms, 1, 0);
  ASSERT_NE(plain.fifo, nullptr);
  EXPECT_EQ(meas_man_measlist[R10ms].load()->daq_unlink, nullptr);
}

// A list taken off its DAQ while a DAQ pass may hold it is freed only after that pass.
TEST_F(EcumrLink, AStoppedListWaitsForTheDaqPassThatMayHoldIt) {
  Served s = request_list({-4, CCP_CLASS | 1, 0, 0}, R10ms, 1, MM_TYPE_OFFLINE_FIFO);
  ASSERT_NE(s.fifo, nullptr);
  // The open pass stands for a DAQ task that may already have loaded the list pointer. Stopping
  // unlinks the list at once, but its memory has to outlast the pass.
  meas_man_daq_pass_begin();
  stop_list(s.server);
  EXPECT_EQ(daq0()->links[0].load(), nullptr);
  EXPECT_EQ(mm_passes_active[RDAQ].load(), 1u);
  // The handle is saved now because the FIFO it is read from is gone after the reclaim.
  uint32_t fh = s.fifo->own_handle;
  dynkomm_fifo_t* f = nullptr;
  EXPECT_EQ(dynkomm_get_fifo(fh, &f), 1) << "the FIFO lives while the pass may use it";
  meas_man_daq_pass_end();
  meas_man_reclaim();
  EXPECT_NE(dynkomm_get_fifo(fh, &f), 1);
}

TEST(EcumrCond, ComparisonsTakeTheWidthAndSignednessOfTheirCode) {
  // The size of the code is the width in bytes and a minus sign means signed. 0xFF below 0 holds
  // for code -1, where it reads as -1, but not for code 1, where it is 255. With code 1, 0x1FF is
  // cut to 0xFF before comparing. The unknown operator 9 counts as fulfilled.
  struct Case {
    uint32_t v;
    int32_t code;
    uint32_t ref;
    uint8_t op;
    int want;
  } cases[] = {
      {1, 4, 2, 0, 1},          {2, 4, 2, 1, 1},        {3, 4, 2, 2, 1},          {2, 4, 2, 3, 1},
      {2, 4, 2, 4, 1},          {2, 4, 2, 5, 0},        {2, 4, 2, 9, 1},          {0x1FF, 1, 0x01, 4, 0},
      {0x1FF, 1, 0xFF, 4, 1},   {0xFF, -1, 0, 0, 1},    {0xFF, 1, 0, 0, 0},       {0xFFFF, -2, 1, 0, 1},
      {0xFFFFFFFF, -4, 0, 0, 1}, {0xFFFFFFFF, 4, 0, 0, 0}, {5, 3, 9, 0, 1},
  };
  for (const Case& k : cases) EXPECT_EQ(calc_cond(k.v, k.code, k.ref, k.op), k.want) << k.v << " " << k.code << " " << int(k.op);
}

} // namespace
