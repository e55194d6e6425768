// Measurement by address: resolution of every address class, copies in both byte orders, the error handle, cleared handles.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ecumr_slots.h"
#include "../frame/unit_env.h"
#include "appman.h"
#include "error_mgr.h"
#include "nvram_dbs.h"
#include "seram.h"
#include "raster.h"
#include "seram_meas.h"

namespace {

using bytes8_t = std::array<uint8_t, 8>;

uintptr_t mem(uint32_t virt) { return reinterpret_cast<uintptr_t>(seram_base() + virt); }
uintptr_t error_cell() { return reinterpret_cast<uintptr_t>(&seramErrorToggle); }

seram_meas_handle_t setup(meas_addr_t addr) {
  seram_meas_handle_t h;
  seramMeasClearHandle(&h);
  seramMeasSetupMeas(addr, R10ms, &h);
  return h;
}

// copy → the 8 destination bytes after a copy of len into a destination filled with 0xAA.
bytes8_t copy(const seram_meas_handle_t* h, uint32_t len, bool big_endian) {
  bytes8_t out;
  out.fill(0xAA);
  if (big_endian) seramMeasCopy_bigEndian(out.data(), len, h);
  else seramMeasCopy(out.data(), len, h);
  return out;
}

// The short refusal text of the virtual-channel, ECU-slot and conversion-page classes, as a whole line.
std::string refusal(uint32_t addr) {
  char s[96];
  snprintf(s, sizeof s, "seramMeasSetupMeas(): Address: 0x%x outside seram range\n", addr);
  return s;
}
// The refusal of a calibration-memory address, with the area's memory bounds.
std::string area_refusal(uint32_t addr) {
  const auto start = static_cast<unsigned>(mem(0));
  char s[128];
  snprintf(s, sizeof s, "seramMeasSetupMeas(): Address: 0x%x outside seram range %X...%X", addr, start,
           start + SERAM_AREA_SIZE);
  return s;
}

constexpr uint32_t RECORD = 481;                    // path row
constexpr uint32_t INVALID_EXTERNAL_REQUEST = 34;   // type row

// record_raised → true when RECORD / "Invalid external request" is active with the MIL flag.
bool record_raised() {
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock) {
    if (e.path != error_mgr_path_event[RECORD].code) continue;
    const uint8_t want = ERROR_MGR_ACTIVE | ERROR_MGR_MIL;
    return (e.flags & want) == want && e.type == error_mgr_type_event[INVALID_EXTERNAL_REQUEST].code;
  }
  return false;
}

class SeramMeasSetup : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(raster_initializeStep0(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
    ASSERT_STREQ(error_mgr_path_event[RECORD].text, "RECORD");
    ASSERT_STREQ(error_mgr_type_event[INVALID_EXTERNAL_REQUEST].text, "Invalid external request");
  }
};

TEST_F(SeramMeasSetup, EveryAddressClassResolvesOrGivesTheErrorHandle) {
  struct row_t {
    meas_addr_t addr;
    uint32_t kind;
    uintptr_t source;   // expected source
    std::string log;    // the refusal logged once, "" when none
  };
  const row_t rows[] = {
      {0x00000000, SERAM_MEAS_KIND_MEMORY, mem(0), ""},               // first byte of the reference page
      {0x0005FFFF, SERAM_MEAS_KIND_MEMORY, mem(0x5FFFF), ""},         // last byte of the area
      {0x00040010, SERAM_MEAS_KIND_MEMORY, reinterpret_cast<uintptr_t>(&ana01), ""},
      {0x00060000, SERAM_MEAS_KIND_MEMORY, error_cell(), area_refusal(0x00060000)},
      {0x006FFFFF, SERAM_MEAS_KIND_MEMORY, error_cell(), area_refusal(0x006FFFFF)},  // class 27
      {0x00780000, SERAM_MEAS_KIND_MEMORY, error_cell(), area_refusal(0x00780000)},  // class 30: never valid
      {0x2A7BFFFF, SERAM_MEAS_KIND_MEMORY, error_cell(), area_refusal(0x2A7BFFFF)},  // class 30, PID in the log
      {0x007C0100, SERAM_MEAS_KIND_MEMORY, error_cell(), refusal(0x007C0100)},       // no virtual channel 1
      {0x00E00000, SERAM_MEAS_KIND_MEMORY, error_cell(), refusal(0x00E00000)},       // conversion page 6: none
      // ECU-master slots: inside the store the slot, past the store's size refused.
      {0x00700000 + 999, SERAM_MEAS_KIND_MEMORY, reinterpret_cast<uintptr_t>(&xcpmr_measdata[999]), ""},
      {0x00700000 + 1000, SERAM_MEAS_KIND_MEMORY, error_cell(), refusal(0x00700000 + 1000)},
      {0x0073FFFF, SERAM_MEAS_KIND_MEMORY, error_cell(), refusal(0x0073FFFF)},
      {0x00740000 + 199, SERAM_MEAS_KIND_MEMORY, reinterpret_cast<uintptr_t>(&ccpmr_measdata[199]), ""},
      {0x00740000 + 200, SERAM_MEAS_KIND_MEMORY, error_cell(), refusal(0x00740000 + 200)},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.addr);
    const int logged = r.log.empty() ? 0 : log_count(r.log);
    (void)error_mgr_clear(RECORD);  // so that every refusal is seen raising it again
    ASSERT_FALSE(record_raised());
    const seram_meas_handle_t h = setup(r.addr);
    EXPECT_EQ(h.kind, r.kind);
    EXPECT_EQ(h.source, r.source);
    EXPECT_EQ(h.module_meas, nullptr);
    EXPECT_EQ(record_raised(), !r.log.empty());
    if (!r.log.empty()) {
      EXPECT_EQ(log_count(r.log), logged + 1);
    }
  }
}

TEST_F(SeramMeasSetup, PidByteIsIgnored) {
  const seram_meas_handle_t own = setup(0x00000010);
  const seram_meas_handle_t other = setup(0x05000010);
  EXPECT_EQ(own.kind, other.kind);
  EXPECT_EQ(own.source, other.source);
  EXPECT_EQ(own.source, mem(0x10));
}

TEST(SeramMeasCopy, BothByteOrdersForEveryWidth) {
  const uint8_t value[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ASSERT_EQ(seramDownload(0x20100, value, sizeof value), 1);
  const uint32_t v32 = 0x11223344;  // memory bytes 44 33 22 11
  ASSERT_EQ(seramDownload(0x20110, &v32, sizeof v32), 1);
  const seram_meas_handle_t h = setup(0x20100);
  const seram_meas_handle_t h32 = setup(0x20110);

  struct row_t {
    const seram_meas_handle_t* h;
    uint32_t len;
    bool big_endian;
    bytes8_t out;
  };
  const row_t rows[] = {
      {&h, 1, false, {0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 1, true, {0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 2, false, {0x01, 0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 2, true, {0x02, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 4, false, {0x01, 0x02, 0x03, 0x04, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 4, true, {0x04, 0x03, 0x02, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 8, false, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {&h, 8, true, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},  // reversed whole
      {&h32, 4, true, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 3, true, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},  // not a value width: nothing
      {&h, 0, false, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {&h, 16, false, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << "len " << r.len << (r.big_endian ? " big-endian" : ""));
    EXPECT_EQ(copy(r.h, r.len, r.big_endian), r.out);
  }
}

// The copy runs give, byte for byte, what value-by-value copies give: every width, run lengths
// around the loop's four-value step, plain runs beside runs of the error cell and cleared handles.
TEST(SeramMeasCopy, RunsGiveTheBytesOfValueByValueCopies) {
  uint8_t pattern[128];
  for (size_t i = 0; i < sizeof pattern; i++) pattern[i] = static_cast<uint8_t>(0x30 + 7 * i);
  ASSERT_EQ(seramDownload(0x20200, pattern, sizeof pattern), 1);
  std::vector<seram_meas_handle_t> handles;
  for (uint32_t i = 0; i < 9; i++) handles.push_back(setup(0x20200 + 13 * i)); // unaligned on purpose
  seram_meas_handle_t cleared;
  seramMeasClearHandle(&cleared);
  handles.push_back(setup(0x00780000)); // the error cell
  handles.push_back(cleared);
  EXPECT_TRUE(seramMeasIsPlain(&handles[0]));
  EXPECT_FALSE(seramMeasIsPlain(&handles[9]));
  EXPECT_FALSE(seramMeasIsPlain(&cleared));
  EXPECT_FALSE(seramMeasIsPlain(nullptr));

  for (uint8_t width : {1, 2, 4, 8}) {
    for (uint16_t count = 1; count <= 9; count++) {
      SCOPED_TRACE(testing::Message() << "width " << int(width) << ", " << count << " plain values");
      // The plain run, then one run of the two handles that are not plain.
      const seram_meas_run_t runs[] = {{0, count, width, 1}, {9, 2, width, 0}};
      std::vector<uint8_t> got((count + 2) * width + 1, 0xAA), want(got);
      uint8_t* end = seramMeasCopyRuns_bigEndian(got.data(), runs, 2, handles.data());
      EXPECT_EQ(end, got.data() + (count + 2) * width);
      uint8_t* w = want.data();
      for (uint16_t i = 0; i < count; i++, w += width) seramMeasCopy_bigEndian(w, width, &handles[i]);
      for (uint16_t i = 9; i < 11; i++, w += width) seramMeasCopy_bigEndian(w, width, &handles[i]);
      EXPECT_EQ(got, want);
    }
  }
}

// Runs made by seramMeasRunAppend: values lying back to back become blocks swapped 16 bytes at
// a time, and every layout (blocks of every length around the 16-byte step, a gap, a step
// back, an unaligned start, the error cell between) still gives the value-by-value bytes.
TEST(SeramMeasCopy, AppendedRunsGiveTheBytesOfValueByValueCopies) {
  uint8_t pattern[512];
  for (size_t i = 0; i < sizeof pattern; i++) pattern[i] = static_cast<uint8_t>(0x11 + 13 * i);
  ASSERT_EQ(seramDownload(0x20400, pattern, sizeof pattern), 1);
  for (uint8_t width : {1, 2, 4, 8}) {
    for (uint32_t count = 1; count <= 20; count++) {
      SCOPED_TRACE(testing::Message() << "width " << int(width) << ", blocks of " << count);
      std::vector<seram_meas_handle_t> handles;
      for (uint32_t i = 0; i < count; i++) handles.push_back(setup(0x20401 + width * i)); // unaligned block
      handles.push_back(setup(0x20401 + width * (count + 3)));                            // a gap
      handles.push_back(setup(0x20400));                                                  // a step back
      for (uint32_t i = 0; i < count; i++) handles.push_back(setup(0x20500 + width * i)); // another block
      handles.push_back(setup(0x00780000));                                               // the error cell
      for (uint32_t i = 0; i < 3; i++) handles.push_back(setup(0x20580 + width * i));
      std::vector<seram_meas_run_t> runs(handles.size());
      uint32_t n = 0;
      for (uint32_t i = 0; i < handles.size(); i++) seramMeasRunAppend(runs.data(), &n, i, width, handles.data());
      uint32_t covered = 0;
      for (uint32_t r = 0; r < n; r++) covered += runs[r].count;
      EXPECT_EQ(covered, handles.size());
      if (count > 1) { // a block of one is taken into the scattered run that follows
        EXPECT_EQ(runs[0].plain, SERAM_RUN_BLOCK);
        EXPECT_EQ(runs[0].count, count);
      }
      std::vector<uint8_t> got(handles.size() * width + 1, 0xAA), want(got);
      EXPECT_EQ(seramMeasCopyRuns_bigEndian(got.data(), runs.data(), n, handles.data()), got.data() + handles.size() * width);
      uint8_t* w = want.data();
      for (const seram_meas_handle_t& h : handles) seramMeasCopy_bigEndian(w, width, &h), w += width;
      EXPECT_EQ(got, want);
    }
  }
}

// An 8-byte value at the area's last address runs past its end: it reads the padding behind
// the area (zeros) rather than whatever lies beyond the allocation.
TEST(SeramMeasCopy, WideValueAtTheAreasEndStaysInMemory) {
  const uint8_t last = 0x5A;
  seram_base()[0x5FFFF] = last;  // no download reaches the area's last byte
  const seram_meas_handle_t h = setup(0x5FFFF);
  EXPECT_EQ(copy(&h, 8, false), (bytes8_t{last, 0, 0, 0, 0, 0, 0, 0}));
  seram_base()[0x5FFFF] = 0;
}

TEST(SeramMeasCopy, ErrorHandleBlinksOncePerSecondInEveryWidth) {
  const seram_meas_handle_t h = setup(0x00780000);
  ASSERT_EQ(h.source, error_cell());
  const uint64_t first = seramErrorToggle.load();
  ASSERT_TRUE(first == 0 || first == SERAM_ERROR_TOGGLE_ON);
  for (int second = 0; second < 3; second++) {
    const uint8_t b = seramErrorToggle.load() != 0 ? 0x7F : 0x00;
    SCOPED_TRACE(testing::Message() << "byte " << int(b));
    EXPECT_EQ(copy(&h, 8, true), (bytes8_t{b, b, b, b, b, b, b, b}));
    EXPECT_EQ(copy(&h, 4, false), (bytes8_t{b, b, b, b, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(copy(&h, 1, false), (bytes8_t{b, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    seram_1s();  // the 1 s step turns the cell over
  }
  EXPECT_NE(seramErrorToggle.load(), first);
}

// A list word the server keeps without a resolved value (a cleared handle, or none) reads
// zeros and touches no memory.
TEST(SeramMeasCopy, ClearedHandleWritesZeros) {
  seram_meas_handle_t h = setup(0x20100);
  seramMeasClearHandle(&h);
  EXPECT_EQ(h.source, 0u);
  EXPECT_EQ(h.kind, uint32_t{SERAM_MEAS_KIND_NONE});
  EXPECT_EQ(h.module_meas, nullptr);
  for (const seram_meas_handle_t* p : {static_cast<const seram_meas_handle_t*>(&h),
                                       static_cast<const seram_meas_handle_t*>(nullptr)}) {
    EXPECT_EQ(copy(p, 8, true), (bytes8_t{}));
    EXPECT_EQ(copy(p, 2, false), (bytes8_t{0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  }
  seramMeasClearHandle(nullptr);
  seramMeasSetupMeas(0x10, R10ms, nullptr);
}

TEST(SeramMeasHandle, MemoryHandlesHaveNoLatencyAndNothingToFree) {
  for (meas_addr_t addr : {0x00000010u, 0x00780000u}) {
    seram_meas_handle_t h = setup(addr);
    const seram_meas_handle_t before = h;
    EXPECT_EQ(seramMeasGetLatency(&h), 0);
    EXPECT_EQ(seramMeasFreeMeas(&h), 0);
    EXPECT_EQ(h.source, before.source);
    EXPECT_EQ(h.kind, before.kind);
    EXPECT_EQ(seramMeasGetAddr(&h), before.source);
  }
  EXPECT_EQ(seramMeasGetLatency(nullptr), 0);
  EXPECT_EQ(seramMeasFreeMeas(nullptr), 0);
  EXPECT_EQ(seramMeasGetAddr(nullptr), 0u);
}

TEST(SeramMeasAddr, VariableAddressCarriesTheOwnPid) {
  ASSERT_EQ(AppMan_init(), 1);
  ASSERT_EQ(app_pid, 5);
  EXPECT_EQ(seramConvertAddr2SeramAddr(&ana01), 0x05040010u);
  EXPECT_EQ(seramConvertAddr2SeramAddr(seram_base()), 0x05000000u);
  EXPECT_EQ(seramConvertAddr2SeramAddr(seram_base() + SERAM_AREA_SIZE - 1), 0x0505FFFFu);
  EXPECT_EQ(seramConvertAddr2SeramAddr(seram_base() + SERAM_AREA_SIZE), 0u);
  EXPECT_EQ(seramConvertAddr2SeramAddr(reinterpret_cast<const void*>(mem(0) - 1)), 0u);
  EXPECT_EQ(seramConvertAddr2SeramAddr(&seramErrorToggle), 0u);
  // The address it gives resolves back to the variable.
  EXPECT_EQ(setup(seramConvertAddr2SeramAddr(&ana01)).source, reinterpret_cast<uintptr_t>(&ana01));
}

}  // namespace
