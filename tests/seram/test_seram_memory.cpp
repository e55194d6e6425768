// The calibration tool's memory operations: page switch, downloads, copies, reads and checksums at the region ends.
#include <gtest/gtest.h>

#include <cstring>

#include "crc.h"
#include "seram_fixture.h"

namespace {

// One past the last byte, 0x60000; the rules below differ in whether a range may end exactly here.
constexpr uint32_t AREA_END = SERAM_AREA_SIZE;
constexpr uint32_t ADAPT_END = SERAM_ADAPTVOL_ADDR + SERAM_ADAPTVOL_SIZE;
constexpr uint32_t WRAPPING_LEN = 0xFFFFFF80;  // 0x100 + this wraps to 0x80 in 32 bits

// A started calibration memory with a known pattern in both data pages.
class SeramMemory : public ::testing::Test {
protected:
  void SetUp() override {
    write_bytes(dataset_path(), default_dataset());
    ASSERT_EQ(seramInitialize(), 1);
    // Overwrites the whole working page, CRC cell included, after start-up has accepted the data
    // set. Neighbouring bytes differ by 7, so a copy that is off by one shows.
    for (uint32_t i = 0; i < SERAM_PAGE_SIZE; i++) seram_area.work.raw[i] = static_cast<uint8_t>(i * 7);
  }
  static bytes_t area_copy() { return bytes_t(seram_base(), seram_base() + SERAM_AREA_SIZE); }
  static bytes_t pattern(size_t n, uint8_t seed) {
    bytes_t b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i);
    return b;
  }
};

TEST_F(SeramMemory, ParameterFollowsTheActivePage) {
  const uint8_t one = 1;
  ASSERT_EQ(seramDownload(SERAM_WORKPAGE_ADDR + seram_addr::ADC_DIAGNOSTIC, &one, 1), 1);
  EXPECT_EQ(seram_active(ADC_DIAGNOSTIC), 0);  // reference page active

  // The switch moves the active offset from 0 to 0x20000. seram_active follows it, while the plain
  // parameter name stays on the reference page.
  seramSetWorkpageActive();
  EXPECT_EQ(seramActiveOffset.load(), SERAM_WORKPAGE_ADDR);
  EXPECT_EQ(seram_active(ADC_DIAGNOSTIC), 1);
  EXPECT_EQ(ADC_DIAGNOSTIC, 0);  // read from the reference page: unchanged by the switch
  EXPECT_EQ(seramGetActivePage(), seram_base() + SERAM_WORKPAGE_ADDR);
  EXPECT_EQ(log_count("SERAM: WORKPAGE ACTIVE"), 1);

  seramSetRefpageActive();
  EXPECT_EQ(seram_active(ADC_DIAGNOSTIC), 0);
}

TEST_F(SeramMemory, DownloadsKeepOutOfTheReferencePageAndBelowTheAreaEnd) {
  // A download must end below the area end: 0x5FFF0 + 15 = 0x5FFFF is accepted, 0x5FFF0 + 16 =
  // 0x60000 is not. The adapt page may be filled to its end, 0x51C00 + 24 = 0x51C18. The wrapping
  // case starts in the working page and its 32-bit sum is 0x20080, so a plain check of the sum
  // would let it through.
  struct download_t {
    const char* what;
    uint32_t addr;
    uint32_t len;
    int accepted;
  } const cases[] = {
      {"working page", SERAM_WORKPAGE_ADDR + 0x10, 16, 1},
      {"signal page", SERAM_SIGPAGE_ADDR, 4, 1},
      {"reference page", 0x100, 4, 0},
      {"last byte of the reference page", SERAM_WORKPAGE_ADDR - 1, 1, 0},
      {"end one below the area end", AREA_END - 16, 15, 1},
      {"end at the area end", AREA_END - 16, 16, 0},
      {"start past the area", AREA_END, 1, 0},
      {"wrapping length", 0x100 + SERAM_WORKPAGE_ADDR, WRAPPING_LEN, 0},
      {"adapt page to its end", ADAPT_END - 24, 24, 1},
      {"adapt page past its end", ADAPT_END - 24, 25, 0},
  };
  for (const download_t& c : cases) {
    SCOPED_TRACE(c.what);
    // At most 64 bytes are built, since the wrapping length would ask for nearly 4 GB. Accepted
    // cases must stay within 64 bytes, as the comparison below reads c.len bytes from src.
    const bytes_t src = pattern(c.len > 64 ? 64 : c.len, 0x31);
    const bytes_t before = area_copy();
    // A wrapping length must be refused before a byte is read from src.
    EXPECT_EQ(seramDownload(c.addr, src.data(), c.len), c.accepted);
    const bytes_t after = area_copy();
    if (c.accepted) {
      EXPECT_EQ(memcmp(after.data() + c.addr, src.data(), c.len), 0);
      EXPECT_EQ(memcmp(after.data(), before.data(), c.addr), 0);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(SeramMemory, DownloadAtTheActivePageStartStopsTheSchedulerEvenWhenRefused) {
  const uint8_t b = 0xAB;
  // The address is the start of the active page, which alone stops the scheduler; the write into
  // the reference page is still refused.
  EXPECT_EQ(seramDownload(SERAM_REFPAGE_ADDR, &b, 1), 0);
  EXPECT_EQ(log_count("seramDownload(): stopped AWM scheduler due to CalPage download"), 1);
  seramSetWorkpageActive();
  EXPECT_EQ(seramDownload(SERAM_WORKPAGE_ADDR, &b, 1), 1);
  EXPECT_EQ(seram_area.work.raw[0], 0xAB);
  EXPECT_EQ(log_count("seramDownload(): stopped AWM scheduler due to CalPage download"), 2);
  // One byte past the page start is an ordinary download, so the count stays at 2.
  EXPECT_EQ(seramDownload(SERAM_WORKPAGE_ADDR + 1, &b, 1), 1);
  EXPECT_EQ(log_count("seramDownload(): stopped AWM scheduler due to CalPage download"), 2);
}

TEST_F(SeramMemory, CopiesReachTheReferencePageButNotTheAreaEnd) {
  // Source and destination follow the same end rule as downloads: 0x5FFF0 + 0x10 = 0x60000 is
  // refused, 0x5FFF0 + 0xF is accepted. Unlike a download, a copy may write the reference page.
  struct copy_t {
    const char* what;
    uint32_t dst, src, len;
    int accepted;
  } const cases[] = {
      {"working page into the reference page", 0x1000, SERAM_WORKPAGE_ADDR + 0x1000, 0x100, 1},
      {"source ending at the area end", SERAM_WORKPAGE_ADDR, AREA_END - 0x10, 0x10, 0},
      {"destination ending at the area end", AREA_END - 0x10, SERAM_WORKPAGE_ADDR, 0x10, 0},
      {"source ending one below", SERAM_WORKPAGE_ADDR, AREA_END - 0x10, 0xF, 1},
      {"wrapping length", SERAM_WORKPAGE_ADDR, 0x100, WRAPPING_LEN, 0},
  };
  for (const copy_t& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes_t before = area_copy();
    EXPECT_EQ(seramCopyPage(c.dst, c.src, c.len), c.accepted);
    const bytes_t after = area_copy();
    if (c.accepted) {
      EXPECT_EQ(memcmp(after.data() + c.dst, before.data() + c.src, c.len), 0);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  const uint8_t b = 1;
  EXPECT_EQ(seramDownload(0x1000, &b, 1), 0);  // what a copy may write, a download may not
}

// Overlapping ranges copy as if through a buffer, in both directions.
TEST_F(SeramMemory, OverlappingCopiesKeepTheSourceBytes) {
  // Moving up by 16, a plain ascending copy would overwrite source bytes before reading them;
  // moving down by 16, a descending one would. Both directions are needed to catch either.
  for (int32_t shift : {16, -16}) {
    SCOPED_TRACE(shift);
    const uint32_t src = SERAM_WORKPAGE_ADDR + 0x400;
    const bytes_t before = area_copy();
    ASSERT_EQ(seramCopyPage(static_cast<uint32_t>(src + shift), src, 0x200), 1);
    EXPECT_EQ(memcmp(seram_base() + src + shift, before.data() + src, 0x200), 0);
  }
}

TEST_F(SeramMemory, ReadsAndChecksumsMayEndAtTheAreaEndButNotWrap) {
  const uint8_t last = 0x5C;
  ASSERT_EQ(seramDownload(AREA_END - 2, &last, 1), 1);  // downloads cannot reach the very last byte
  seram_base()[AREA_END - 1] = 0xC5;

  uint8_t buf[2] = {};
  EXPECT_EQ(seramReadMemory(buf, AREA_END - 2, 2), 1);
  EXPECT_EQ(buf[0], 0x5C);
  EXPECT_EQ(buf[1], 0xC5);
  // This checksum is the CCITT one, unlike the CRC-16/ARC in the data set's CRC cell.
  EXPECT_EQ(seramBuildChksum(AREA_END - 1, 1), crc16_ccitt(&buf[1], 1));
  EXPECT_EQ(seramBuildChksum(AREA_END - 2, 2), crc16_ccitt(buf, 2));
  EXPECT_EQ(seramVirtualAddrRangeIsReadAccessAllowed(AREA_END - 1, 1), 1);

  // A refusal returns 0, which a real checksum can also be, so the log lines are checked as well.
  EXPECT_EQ(seramBuildChksum(AREA_END - 1, 2), 0);
  EXPECT_EQ(seramVirtualAddrRangeIsReadAccessAllowed(AREA_END - 1, 2), 0);
  EXPECT_EQ(seramBuildChksum(0x100, WRAPPING_LEN), 0);
  EXPECT_EQ(seramVirtualAddrRangeIsReadAccessAllowed(0x100, WRAPPING_LEN), 0);
  EXPECT_EQ(log_count("seramBuildChksum(): Access denied: virt. address: 0x5ffff"), 1);
  EXPECT_EQ(log_count("seramBuildChksum(): Access denied: virt. address: 0x100"), 1);

  EXPECT_EQ(seramReadMemory(buf, AREA_END - 1, 2), 0);
  // buf holds two bytes, so the range must be refused before anything is copied.
  EXPECT_EQ(seramReadMemory(buf, 0x100, WRAPPING_LEN), 0);
  EXPECT_EQ(log_count("seramReadMemory(): Access denied, requested virtual address: 0x100,"), 1);
}

TEST_F(SeramMemory, RegionTestsFollowTheRegionBounds) {
  // The probes sit at the region edges. 0x41820 and 0x51C18 are the first addresses after the
  // signal and volatile adapt pages and belong to none of the five regions tested.
  struct probe_t {
    uint32_t addr;
    int ref, work, sig, adapt, adaptvol;
  } const cases[] = {
      {0x00000, 1, 0, 0, 0, 0}, {0x1FFFF, 1, 0, 0, 0, 0}, {0x20000, 0, 1, 0, 0, 0}, {0x3FFFF, 0, 1, 0, 0, 0},
      {0x40000, 0, 0, 1, 0, 0}, {0x4181F, 0, 0, 1, 0, 0}, {0x41820, 0, 0, 0, 0, 0}, {0x50000, 0, 0, 0, 0, 1},
      {0x51C17, 0, 0, 0, 0, 1}, {0x51C18, 0, 0, 0, 0, 0}, {0xFFFFFFFF, 0, 0, 0, 0, 0},
  };
  for (const probe_t& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(seramVirtualAddrIsRefpage(c.addr), c.ref);
    EXPECT_EQ(seramVirtualAddrIsWorkpage(c.addr), c.work);
    EXPECT_EQ(seramVirtualAddrIsSignalpage(c.addr), c.sig);
    EXPECT_EQ(seramVirtualAddrIsAdaptpage(c.addr), c.adapt);
    EXPECT_EQ(seramVirtualAddrIsAdaptVolatilepage(c.addr), c.adaptvol);
  }
}

TEST_F(SeramMemory, ErrorCellTurnsOverEverySecond) {
  EXPECT_EQ(seramErrorToggle.load(), 0u);
  // The zeros are written as uint64_t because a braced list in a range-for needs one element type.
  // Odd calls set the cell, even calls clear it.
  for (uint64_t expected : {SERAM_ERROR_TOGGLE_ON, uint64_t{0}, SERAM_ERROR_TOGGLE_ON, uint64_t{0}}) {
    seram_1s();
    EXPECT_EQ(seramErrorToggle.load(), expected);
  }
}

}  // namespace
