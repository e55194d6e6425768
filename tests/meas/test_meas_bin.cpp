// Binary form of a measurement configuration: layouts, copy sequences, conditions and the refusals with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crc.h"
#include "meas_bin_load.h"
#include "meas_cfg_load.h"
#include "syslog_capture.h"
#include "temp_drive.h"

namespace {
// Builds binary measurement configurations byte by byte in memory, hands them to the loader and
// compares the resulting records and log messages with hand-worked values. config() lays out a
// valid image through the offset writers of Image and seals it with a checksum; a test then
// changes single fields, seals again where the header was touched, and passes the image to
// MeasBin::load(). The fixture captures the log around these loads, because a refusal shows as
// nullptr plus messages. One further test goes through a file on a temporary drive instead of a
// memory buffer.
constexpr int ERR19 = 155;
// Syslog priorities are facility x 8 + severity: 155 = 19 x 8 + 3 (error), 158 = 19 x 8 + 6
// (info), 147 = 18 x 8 + 3 (error).
constexpr int INFO19 = 158;
constexpr int ERR18 = 147;

// Deleter that gives a configuration back through the loader's own free function, so a test that
// leaves early on a failed ASSERT still releases it. unique_ptr does not call it for nullptr.
struct FreeCfg {
  void operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }
};
using Cfg = std::unique_ptr<MEASConfiguration, FreeCfg>;

// A file image written field by field at fixed offsets (big-endian).
struct Image {
  std::vector<uint8_t> b;
  explicit Image(size_t n) : b(n, 0) {}
  // Grows the image before writing, so fields may be set in any order; gaps are filled with zeros.
  // The wider writers all end up here and inherit this.
  void u8(size_t at, uint32_t v) { grow(at + 1), b[at] = uint8_t(v); }
  // High byte first: 0x1234 at 608 puts 0x12 in byte 608 and 0x34 in byte 609.
  void u16(size_t at, uint32_t v) { u8(at, v >> 8), u8(at + 1, v); }
  void u32(size_t at, uint32_t v) { u16(at, v >> 16), u16(at + 2, v); }
  void u64(size_t at, uint64_t v) { u32(at, uint32_t(v >> 32)), u32(at + 4, uint32_t(v)); }
  // The loop runs to <= strlen, so the terminating NUL is written too.
  void text(size_t at, const char* s) { for (size_t i = 0; i <= std::strlen(s); i++) u8(at + i, uint8_t(s[i])); }
  void grow(size_t n) { if (b.size() < n) b.resize(n, 0); }
  // Stores the checksum of the first `covered` bytes at 18..19. The field itself is left out: the
  // sum runs over bytes 0..17 from 0xFFFF and continues from byte 20. `covered` must be at least
  // 20 and no larger than the image, and later changes below that limit need a new call.
  void seal(uint32_t covered) {
    uint16_t crc = crc16_ccitt_lsb_accu(b.data(), 18, 0xFFFF);
    u16(18, crc16_ccitt_lsb_accu(b.data() + 20, covered - 20, crc));
  }
};

// One block with one copy sequence of header (m, width, count) and the given entries, one
// condition; version 2 or 3 layout. Texts at 200.., block records at 300, sequences at 400,
// conditions at 600.
Image config(int version, std::vector<uint32_t> entries, uint8_t width = 4, uint8_t count = 1) {
  // The header takes 66 bytes in version 2 and 72 in version 3, because the start mask grows from
  // 2 to 8 bytes: 6 more.
  Image f(version == 2 ? 66 : 72);
  f.text(0, "twin");
  f.u16(16, uint16_t(version));
  f.text(200, "proj.pst");
  f.u32(20, 200);
  f.text(210, "asap");
  f.u32(24, 210);
  f.text(220, "pst");
  f.u32(28, 220);
  f.text(230, "user info");
  f.u32(32, 230);
  f.text(240, "blk");
  f.u16(38, 1);
  f.u32(44, 300);
  f.u32(48, 600);
  f.u16(52, 1);
  f.u16(54, 1);
  f.u32(300, 400);
  f.u32(304, 240);
  f.u16(308, 260); // 10 ms
  // The condition mask at 310 is 2 bytes wide in version 2 and 8 in version 3, so the fields after
  // it start at 312 or 318. In version 3 the block number therefore lies at 318 + 6 = 324 and the
  // record ends at 330.
  size_t r = 310;
  if (version == 2) {
    f.u16(r, 0x0001), r += 2;
    f.u16(56, 0x0001);
    f.u16(58, 1);
  } else {
    f.u64(r, 0x0001), r += 8;
    f.u64(56, 0x0001);
    f.u16(64, 1);
  }
  f.u16(r, 7), f.u16(r + 2, 1), f.u16(r + 4, 3), f.u16(r + 6, 5), f.u16(r + 8, 0), f.u16(r + 10, 1);
  f.u16(400, uint16_t(entries.size()));
  f.u8(402, width);
  f.u8(403, count);
  for (size_t i = 0; i < entries.size(); i++) f.u32(404 + 4 * i, entries[i]);
  // Zero word that must close the entries; with one entry it lies at 408.
  f.u32(404 + 4 * entries.size(), 0);
  // The condition: a 2-byte value (2 x 1 in version 2, 2 x 1 the other way round in 3).
  f.u32(600, 0x01041200);
  f.u8(604, version == 2 ? 1 : 2);
  f.u8(605, version == 2 ? 2 : 1);
  f.u16(608, 0x1234);
  f.u16(610, 0x5678);
  f.seal(version == 2 ? 66 : 72);
  return f;
}

class MeasBin : public ::testing::Test {
protected:
  // Loads the image as measurement 0 from a heap copy. The size passed leaves out the spare byte.
  // After a successful load the buffer is freed before the caller looks at the result, so the
  // configuration must hold its own copies of texts and lists.
  Cfg load(const Image& f) {
    char* buf = static_cast<char*>(std::malloc(f.b.size() + 1));
    std::memcpy(buf, f.b.data(), f.b.size());
    MEASConfiguration* c = meas_app_load(0, buf, uint32_t(f.b.size()));
    if (c != nullptr) std::free(buf);
    return Cfg(c);
  }
  SyslogCapture log_;
};

// An entry such as 0x01040010 splits into PID 0x01 and address 0x040010.
TEST_F(MeasBin, Version3FillsTheRecordsTheXmlFormFills) {
  Cfg c = load(config(3, {0x01040010, 0x01040014}));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ident, "twin");
  EXPECT_STREQ(c->projectFileName, "proj.pst");
  EXPECT_STREQ(c->UserInfo, "user info");
  EXPECT_EQ(c->protocol, 1);
  EXPECT_EQ(c->startMask, 1u);
  EXPECT_EQ(c->startCondFlag, 1);
  EXPECT_EQ(c->teleInfo, nullptr) << "no telemetry record offset: telemetry has nothing to start";
  ASSERT_EQ(c->num_blocks, 1);
  const BlkInfo& b = c->blocks[0];
  EXPECT_STREQ(b.name, "blk");
  EXPECT_EQ(b.raster, 3u);
  EXPECT_EQ(b.block_mode, 7);
  EXPECT_EQ(b.true_div, 1);
  EXPECT_EQ(b.false_div, 3);
  EXPECT_EQ(b.block_number, 5);
  EXPECT_EQ(b.tele_blk, 0);
  // Size word, two addresses, a zero ending the sequence and a zero ending the list: 5 words, 20
  // bytes. The record length is 2 channels x 4 bytes + 4 = 12.
  const int32_t list[] = {-4, 0x040010, 0x040014, 0, 0};
  EXPECT_EQ(std::memcmp(b.list, list, sizeof list), 0);
  EXPECT_EQ(b.list_bytes, 20u);
  EXPECT_EQ(b.channels, 2u);
  EXPECT_EQ(b.record_length, 12u);
  EXPECT_EQ(b.count4, 2);
  EXPECT_EQ(b.pid, 1);
  ASSERT_EQ(c->num_conditions, 1);
  const BlkInfo& k = c->conditions[0];
  EXPECT_STREQ(k.name, "CondBlk #0");
  EXPECT_EQ(k.list[0], -2);
  EXPECT_EQ(k.list[1], 0x041200);
  EXPECT_EQ(k.record_length, 6u);
  EXPECT_EQ(k.cond_mask, 1u);
  EXPECT_EQ(k.pid, 1);
  EXPECT_TRUE(log_.has(INFO19, "Configuration based on: proj.pst"));
}

// The version field stays 2 in both halves; what separates the layouts is how far the checksum
// reaches, 66 or 72 bytes. The image stores 0 for tele_blk, yet plain version 2 yields -1 and the
// mixed layout yields the stored 0.
TEST_F(MeasBin, AVersion2SumOverTheLongerHeaderReadsTheMixedLayout) {
  Cfg c = load(config(2, {0x01040010}));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blocks[0].cond_mask, 1u);
  EXPECT_EQ(c->blocks[0].tele_blk, -1);
  EXPECT_EQ(c->conditions[0].sizes[0], 2) << "version 2: byte 5 x (byte 4 & 0x3F)";
  EXPECT_TRUE(log_.has(INFO19, "Measurement configuration is valid, version 2"));

  // The same version-2 blocks under a version-3 header whose sum covers 52 bytes.
  Image f = config(2, {0x01040010});
  f.grow(72);
  // Overwrites the 2-byte mask at 56 and the start flag at 58 of version 2, which is why the flag
  // is written again at 64.
  f.u64(56, 0x8000000000000001ull);
  f.u16(64, 1);
  f.u8(604, 2), f.u8(605, 1); // width first, as in version 3
  f.seal(72);
  c = load(f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->startMask, 0x8000000000000001ull);
  EXPECT_EQ(c->blocks[0].cond_mask, uint64_t{1} << 48) << "the 2-byte mask gives bits 63..48";
  EXPECT_EQ(c->blocks[0].tele_blk, 0);
  EXPECT_EQ(c->conditions[0].sizes[0], 2);
  EXPECT_TRUE(log_.has(INFO19, "Measurement configuration is valid, version -1"));
}

// The codes do not map linearly: 257..266 give code - 257, while 267 and 271 give code - 253.
// Codes without an entry, here 0 and 999, fall back to 9, the same result as 266.
TEST_F(MeasBin, RasterCodes) {
  const struct { uint32_t code, raster; } table[] = {
      {257, 0}, {265, 8}, {266, 9}, {267, 14}, {271, 18}, {768, 10}, {1024, 11}, {1025, 12}, {0, 9}, {999, 9}};
  for (const auto& t : table) EXPECT_EQ(meas_app_convraster(t.code), t.raster) << t.code;
}

TEST_F(MeasBin, ChannelSizeIsCountTimesWidthAndEntriesOfAnotherPidAreKeptWithAMessage) {
  // 0x0002 0x04 0x01: two 4-byte channels; the second entry's PID differs.
  Cfg c = load(config(3, {0x01040010, 0x02040014}));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blocks[0].list[0], -4);
  EXPECT_EQ(c->blocks[0].list[2], 0x040014);
  EXPECT_EQ(c->blocks[0].pid, 2) << "the PID of the last entry read";
  EXPECT_TRUE(log_.has(ERR18, "meas_app_convert_seq2MeasList(): unexpected pid id (0x02) measblock #5"));
  // Width 1 x count 2: a 2-byte channel.
  c = load(config(3, {0x01040010}, 1, 2));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blocks[0].list[0], -2);
  EXPECT_EQ(c->blocks[0].count2, 1);

  // Overwrites the closing zero of the one-entry sequence. The load still succeeds and logs the
  // fault.
  Image f = config(3, {0x01040010});
  f.u32(408, 0xDEAD);
  c = load(f);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(
      log_.has(ERR18, "meas_app_convert_seq2MeasList(): no expected NULL at end of copy sequence in measblock #5"));
}

// Each case starts from a fresh valid image and spoils one thing, so the expected message can be
// tied to that change.
TEST_F(MeasBin, RefusalsSayWhatAndLoadNothing) {
  struct Case {
    const char* what;
    // Changes inside the first 72 bytes must seal again, or the checksum refusal would hide the
    // one under test; the checksum case leaves that out on purpose. Block, sequence and condition
    // bytes lie outside the sum. Limits worked out: 254 entries need 1 + 254 + 2 = 257 list words,
    // and the text without end starts at the last byte, 0x78, with no NUL after it.
    void (*spoil)(Image&);
    const char* message;
  };
  const Case cases[] = {
      {"version", [](Image& f) { f.u16(16, 4), f.seal(72); }, "Measurement configuration has invalid version, 4"},
      {"checksum", [](Image& f) { f.u8(1, 'X'); }, "Measurement configuration invalid! Checksum is: "},
      {"num_blocks", [](Image& f) { f.u16(52, 255), f.seal(72); }, "num_blocks 255 above 254"},
      {"num_conditions", [](Image& f) { f.u16(54, 63), f.seal(72); }, "num_conditions 63 above 62"},
      {"block number 0", [](Image& f) { f.u16(324, 0); }, "block number 0 outside 1..254"},
      {"block number 255", [](Image& f) { f.u16(324, 255); }, "block number 255 outside 1..254"},
      {"text without end", [](Image& f) { f.u32(24, uint32_t(f.b.size() - 1)), f.seal(72); }, "AsapName at offset"},
      {"channel size 3", [](Image& f) { f.u8(402, 3); }, "channel size 3 is not 1, 2 or 4"},
      {"list of 257 words", [](Image& f) { f.u16(400, 254); }, "list longer than 256 words"},
      {"sequences past the end", [](Image& f) { f.u32(300, 0xFFFFFFFF); }, "copy sequences at offset"},
      {"condition value size 0", [](Image& f) { f.u8(605, 0); }, "condition 0: value size 0 outside 1..255"},
      {"telemetry record past the end", [](Image& f) { f.u32(40, 610), f.seal(72); }, "telemetry record at offset"},
  };
  for (const Case& k : cases) {
    Image f = config(3, {0x01040010});
    k.spoil(f);
    (void)log_.take();
    EXPECT_EQ(load(f), nullptr) << k.what;
    const auto records = log_.take();
    std::string all;
    for (const auto& r : records) all += std::to_string(r.priority) + " " + r.text + "\n";
    EXPECT_NE(all.find(k.message), std::string::npos) << k.what << "\n" << all;
    EXPECT_NE(all.find(std::to_string(ERR19) + " "), std::string::npos) << k.what;
    EXPECT_NE(all.find("no measurement for M01"), std::string::npos) << k.what << "\n" << all;
  }
  // Two blocks with one number.
  Image f = config(3, {0x01040010});
  f.u16(52, 2);
  // Copies the 30-byte version 3 record from 300 to 330 as the second block. Both records then
  // carry number 5 and point to the same sequence at 400.
  for (size_t i = 0; i < 30; i++) f.u8(330 + i, f.b[300 + i]);
  f.seal(72);
  EXPECT_EQ(load(f), nullptr);
  EXPECT_TRUE(log_.has(ERR19, "block number 5 given twice"));
  EXPECT_EQ(meas_app_load(0, nullptr, 0), nullptr);
  EXPECT_TRUE(log_.has(ERR19, "Loading measurement configuration failed"));
}

// Measurement index 2 belongs to m03, and with no m03.xml on the drive the loader falls back to
// the .dat file.
TEST(MeasBinFiles, ABinaryFileAloneIsLoadedAndItsSizeGiven) {
  TempDrive drive;
  ASSERT_TRUE(drive.ok());
  const Image f = config(3, {0x01040010});
  ASSERT_TRUE(drive.write("m03.dat", std::string(f.b.begin(), f.b.end())));
  uint32_t size = 0;
  Cfg c(meas_app_get_MEASConfiguration(2, &size));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(size, f.b.size());
  EXPECT_STREQ(c->blocks[0].name, "blk");
}
} // namespace
