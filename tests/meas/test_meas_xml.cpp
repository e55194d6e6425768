// XML form of a measurement configuration: one table of fixtures, good ones with their block words, bad ones with their refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chandata.h"
#include "meas_cfg_load.h"
#include "meas_xml_load.h"

namespace {

// What one BlkInfo must hold; fields of the table row left out are 0.
struct Blk {
  // Each copy sequence is a size word, its addresses and a zero; one more zero ends the list. The
  // size word is negative when the size equals the alignment and positive when it is larger.
  std::vector<int32_t> list;
  // One entry per channel in list order; the number of entries is also the expected channel count.
  std::vector<uint8_t> sizes;
  // record_length is the sum of the channel sizes x sub_samples + 4. With sizes 2, 2, 4, 1 and ten
  // samples: 9 x 10 + 4 = 94.
  uint32_t list_bytes, record_length;
  uint32_t raster;
  uint16_t pid;
  // In a condition this is its own bit, 1 shifted left by its index: the fourth condition has 8.
  uint64_t cond_mask;
  // Blocks are numbered from 1 in index order; 0 marks a condition, and expect_block() derives the
  // block mode from that.
  uint16_t block_number, true_div, false_div;
  // Signed: -1 is an ordinary value here, and the lower limit -32768 is covered by a fixture.
  int16_t tele_blk;
  // The counts go by alignment, not by size: a 4-byte channel on alignment 2 adds one to count2
  // and nothing to count4.
  uint16_t pretrigger, count4, count2, count1, sub_samples;
};

// One table row. The defaults let a refused file be described by its name and message alone, since
// the test stops at the message for such rows.
struct Case {
  const char* file;
  const char* error; // nullptr: the file loads
  std::vector<Blk> blocks = {}, conditions = {};
  // Flag and mask are separate: good_start_none.xml expects flag 1 with mask 0, and
  // good_start_bit3.xml expects flag 1 with mask 1 << 3 = 8.
  uint16_t start_flag = 0;
  uint64_t start_mask = 0;
};

// The longest list allowed: 1 + 200 + 1 words for the 4-byte sequence, 1 + 51 + 1 for the 2-byte
// one and the final zero make 256 words, 1024 bytes. The addresses advance by the channel size, 4
// and then 2.
std::vector<int32_t> big_list() {
  std::vector<int32_t> w = {-4};
  for (int i = 0; i < 200; i++) w.push_back(0x040000 + 4 * i);
  w.push_back(0);
  w.push_back(-2);
  for (int i = 0; i < 51; i++) w.push_back(0x041000 + 2 * i);
  w.push_back(0);
  w.push_back(0);
  return w;
}
// Channel sizes matching big_list(), in the same order: 200 x 4 + 51 x 2 = 902 bytes, and with the
// 4 extra bytes the record length 906 in the table.
std::vector<uint8_t> big_sizes() {
  std::vector<uint8_t> s(200, 4);
  s.insert(s.end(), 51, 2);
  return s;
}

// Condition blocks: raster 10 ms, dividers 1, telemetry none, one channel.
Blk cond(int32_t size, int32_t adr, uint16_t pid, uint64_t bit, uint16_t pretrigger) {
  return {{-size, adr, 0, 0}, {static_cast<uint8_t>(size)}, 12, static_cast<uint32_t>(size) + 4, 3, pid, bit, 0, 1, 1,
          -1, pretrigger, 0, 0, 0, 1};
}

// Good rows give the blocks, then the conditions, then start flag and mask. The first block of
// good_base.xml, traced: 8 list words are 32 bytes, and 4 + 4 + 2 + 4 gives record length 14. Bad
// rows give the complete message, which names the element, the fault, usually the attribute in
// brackets, and the position; it is compared as a whole, so a changed wording or a shifted line in
// a fixture fails the row.
const Case CASES[] = {
    {"good_base.xml", nullptr,
     {{{-4, 0x040010, 0x040014, 0, -2, 0x041200, 0, 0}, {4, 4, 2}, 32, 14, 3, 1, 1, 1, 1, 2, -1, 0, 2, 1, 0, 1},
      {{-1, 0x041205, 0, 0}, {1}, 16, 5, 0, 1, 0, 2, 1, 1, -1, 0, 0, 0, 1, 1}},
     {cond(4, 0x040010, 1, 1, 100), cond(1, 0x041205, 1, 2, 0)},
     1, 2},
    // -2 for size = align, +4 for size 4 on align 2; ten samples of 9 bytes on R100us.
    {"good_widths_r100us.xml", nullptr,
     {{{-2, 0x041200, 0x041202, 0, 4, 0x040030, 0, -1, 0x041205, 0, 0}, {2, 2, 4, 1}, 44, 94, 17, 0xFF, 0, 1, 1, 1, 2,
       0, 0, 3, 1, 10}},
     {}, 0, 0},
    {"good_start_none.xml", nullptr, {}, {cond(2, 0x040010, 1, 1, 65535)}, 1, 0},
    {"good_start_bit3.xml", nullptr,
     {{{0}, {}, 4, 4, 12, 0, 4, 1, 1, 0, -1, 0, 0, 0, 0, 1}},
     {cond(8, 0, 0, 1, 0), cond(2, 0x041200, 1, 2, 10), cond(1, 0x041205, 3, 4, 0), cond(4, 0x040010, 1, 8, 500)},
     1, 8},
    {"good_teleinfo_noip.xml", nullptr,
     {{{-4, 0x040010, 0, 0}, {4}, 16, 8, 3, 1, 0, 1, 1, 1, -1, 0, 1, 0, 0, 1},
      {{-4, 0x040014, 0, 0}, {4}, 16, 8, 9, 1, 0, 2, 1, 1, -32768, 0, 1, 0, 0, 1}},
     {}, 0, 0},
    {"good_teleinfo_ip.xml", nullptr, {}, {}, 0, 0},
    {"good_unknown_elements.xml", nullptr,
     {{{-4, 0x040010, 0, 0}, {4}, 16, 8, 5, 1, 0, 1, 2, 3, -1, 0, 1, 0, 0, 1}},
     {cond(4, 0x040014, 1, 1, 20)}, 0, 0},
    {"good_empty.xml", nullptr, {}, {}, 0, 0},
    {"good_list_256_words.xml", nullptr,
     {{big_list(), big_sizes(), 1024, 906, 6, 1, 0, 1, 1, 1, -1, 0, 200, 51, 0, 1}},
     {}, 0, 0},

    {"bad_acqinfo_empty.xml", "AcqInfo: /> expected in line 2 column 1"},
    {"bad_adr_content.xml", "adr: > expected in line 7 column 7"},
    {"bad_adr_idx_high.xml", "adr: address index too high (idx) in line 7 column 7"},
    {"bad_adr_never_defined.xml", "CopySeq: address 2 never defined (num) in line 5 column 5"},
    {"bad_adr_twice.xml", "adr: address index defined twice (idx) in line 7 column 7"},
    {"bad_align_8.xml", "CopySeq: align must be 1, 2 or 4 (align) in line 5 column 5"},
    {"bad_asapname_content.xml", "AsapName: /> expected in line 3 column 3"},
    {"bad_block_empty.xml", "Block: > expected in line 13 column 3"},
    {"bad_block_idx_high.xml", "Block: block index too high (idx) in line 13 column 3"},
    {"bad_block_idx_negative.xml", "Block: block index too high (idx) in line 13 column 3"},
    {"bad_block_never_defined.xml", "AcqInfo: block 2 never defined (num_blocks) in line 2 column 1"},
    {"bad_block_twice.xml", "Block: block index defined twice (idx) in line 13 column 3"},
    {"bad_chandata_missing_b.xml", "GPSLat: mandatory attribute not found (b) in line 5 column 5"},
    {"bad_chandata_pid.xml", "lapdist: value 64 out of range 0..63 (pid) in line 5 column 5"},
    {"bad_cond_id_64.xml", "Block: value 64 out of range -1..1 (cond_id) in line 4 column 3"},
    {"bad_cond_id_high.xml", "Block: value 2 out of range -1..1 (cond_id) in line 4 column 3"},
    {"bad_condition_content.xml", "Condition: /> expected in line 18 column 3"},
    {"bad_condition_idx_high.xml", "Condition: block index too high (idx) in line 18 column 3"},
    {"bad_condition_never_defined.xml", "AcqInfo: condition 2 never defined (num_conditions) in line 2 column 1"},
    {"bad_condition_pretrigger.xml", "Condition: value -1 out of range 0..65535 (pretrigger) in line 18 column 3"},
    {"bad_condition_size.xml", "Condition: value 0 out of range 1..255 (size) in line 18 column 3"},
    {"bad_condition_twice.xml", "Condition: condition index defined twice (idx) in line 19 column 3"},
    {"bad_copyseq_empty.xml", "CopySeq: > expected in line 14 column 5"},
    {"bad_copyseq_idx_high.xml", "CopySeq: CopySeq index too high (idx) in line 9 column 5"},
    {"bad_copyseq_twice.xml", "CopySeq: CopySeq index defined twice (idx) in line 9 column 5"},
    {"bad_false_div_negative.xml", "Block: value -1 out of range 0..65535 (false_div) in line 13 column 3"},
    {"bad_globstart_content.xml", "GlobStartCond: /> expected in line 3 column 3"},
    {"bad_hex_with_prefix.xml", "adr: attribute is no hex number (adr) in line 7 column 7"},
    {"bad_list_257_words.xml", "Block: list longer than 256 words (num_seqs) in line 3 column 3"},
    {"bad_mandatory_missing.xml", "Block: mandatory attribute not found (false_div) in line 13 column 3"},
    {"bad_not_wellformed.xml", "XmlScan Error: (not well-formed (invalid token)) in line 19 column 30"},
    {"bad_num_201.xml", "CopySeq: too many addresses (num) in line 5 column 5"},
    {"bad_num_blocks_255.xml", "AcqInfo: value 255 out of range 0..254 (num_blocks) in line 2 column 1"},
    {"bad_num_blocks_negative.xml", "AcqInfo: value -1 out of range 0..254 (num_blocks) in line 2 column 1"},
    {"bad_num_conditions_63.xml", "AcqInfo: value 63 out of range 0..62 (num_conditions) in line 2 column 1"},
    {"bad_num_conditions_negative.xml", "AcqInfo: value -2 out of range 0..62 (num_conditions) in line 2 column 1"},
    {"bad_num_negative.xml", "CopySeq: negative number of addresses (num) in line 5 column 5"},
    {"bad_num_seqs_21.xml", "Block: too many copy sequences (num_seqs) in line 13 column 3"},
    {"bad_num_seqs_negative.xml", "Block: negative number of copy sequences (num_seqs) in line 13 column 3"},
    {"bad_protocol_high.xml", "AcqInfo: value 65536 out of range 0..65535 (protocol) in line 2 column 1"},
    {"bad_raster_name.xml", "Block: unknown name 'R3ms' (Raster) in line 13 column 3"},
    {"bad_seq_never_defined.xml", "Block: copy sequence 1 never defined (num_seqs) in line 13 column 3"},
    {"bad_size_3.xml", "CopySeq: size must be 1, 2 or 4 (size) in line 5 column 5"},
    {"bad_start_idx_high.xml", "GlobStartCond: value 2 out of range -1..1 (idx) in line 3 column 3"},
    {"bad_start_idx_negative.xml", "GlobStartCond: value -2 out of range -1..1 (idx) in line 3 column 3"},
    {"bad_tele_blk_high.xml", "Block: value 32768 out of range -32768..32767 (tele_blk) in line 13 column 3"},
    {"bad_teleip.xml", "TeleInfo: not a dotted IPv4 address (TeleIp) in line 4 column 3"},
    {"bad_teleport_high.xml", "TeleInfo: attribute has wrong number (TelePort) in line 4 column 3"},
    {"bad_true_div_high.xml", "Block: value 65536 out of range 0..65535 (true_div) in line 13 column 3"},
};

// An unreadable file comes back as an empty string, so the table test checks for that before
// loading; otherwise a missing fixture would look like a refusal.
std::string fixture(const char* name) {
  std::ifstream f(std::string(MEAS_FIXTURES) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Freeing must go through this function because it also deletes the channel objects of the
// telemetry settings, which the instance counts below check.
struct FreeCfg {
  void operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }
};
using Cfg = std::unique_ptr<MEASConfiguration, FreeCfg>;

// load → the configuration, or nullptr with the refusal in *error.
Cfg load(const std::string& xml, std::string* error, const char* no_check = nullptr) {
  // The loader reports a refusal by throwing its message as a C string. By the time the handler
  // runs, the local loader has been destroyed, so the text must outlive it; it is copied into
  // *error. On success *error keeps its former content, and the returned configuration lives on
  // without the loader.
  try {
    measAppXmlLoad loader;
    return Cfg(loader.getConfig(0, xml.c_str(), no_check));
  } catch (const char* e) {
    *error = e;
    return nullptr;
  }
}

// Compares one record with its table row, for blocks and conditions alike. An ASSERT in here ends
// this helper only, so the remaining records are still compared.
void expect_block(const BlkInfo& got, const Blk& want) {
  // A condition reports 12 bytes but holds four words, so the fourth is added here. A block list
  // of exactly 12 bytes would be read the same way; the block rows in the table have 4, 16 or
  // more.
  const uint32_t words = got.list_bytes == 12 ? 4 : got.list_bytes / 4;
  // Must come before the list is copied: a wrong list_bytes would otherwise make the comparison
  // read beyond the 256 words.
  ASSERT_LE(words, 256u);
  EXPECT_EQ(std::vector<int32_t>(got.list, got.list + words), want.list);
  EXPECT_EQ(std::vector<uint8_t>(got.sizes, got.sizes + got.channels), want.sizes);
  EXPECT_EQ(got.channels, want.sizes.size());
  EXPECT_EQ(got.list_bytes, want.list_bytes);
  EXPECT_EQ(got.record_length, want.record_length);
  EXPECT_EQ(got.raster, want.raster);
  EXPECT_EQ(got.pid, want.pid);
  EXPECT_EQ(got.cond_mask, want.cond_mask);
  EXPECT_EQ(got.block_number, want.block_number);
  // The table has no column for the mode: numbered blocks must have 1, conditions 0.
  EXPECT_EQ(got.block_mode, want.block_number != 0 ? 1 : 0);
  EXPECT_EQ(got.true_div, want.true_div);
  EXPECT_EQ(got.false_div, want.false_div);
  EXPECT_EQ(got.tele_blk, want.tele_blk);
  EXPECT_EQ(got.reserved, 0);
  EXPECT_EQ(got.pretrigger, want.pretrigger);
  EXPECT_EQ(got.count4, want.count4);
  EXPECT_EQ(got.count2, want.count2);
  EXPECT_EQ(got.count1, want.count1);
  EXPECT_EQ(got.sub_samples, want.sub_samples);
}

// Runs the whole table. A refused file must give no configuration, the exact message and no
// surviving channel objects; a good one must match record by record. Each cfg is freed at the end
// of its round, which keeps the instance count of the next round meaningful.
TEST(MeasXmlLoad, FixturesGiveTheirBlockWordsOrTheirRefusal) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.file);
    const std::string xml = fixture(c.file);
    ASSERT_FALSE(xml.empty());
    std::string error;
    Cfg cfg = load(xml, &error);
    if (c.error != nullptr) {
      EXPECT_EQ(cfg, nullptr);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(ChanData::instances(), 0) << "channels of a refused file are freed";
      continue;
    }
    ASSERT_NE(cfg, nullptr) << error;
    // ASSERT, not EXPECT: the loops below index the loaded arrays by the table's sizes.
    ASSERT_EQ(cfg->num_blocks, c.blocks.size());
    ASSERT_EQ(cfg->num_conditions, c.conditions.size());
    // With no blocks the array pointer must be null, and with blocks it must not be; the same
    // holds for conditions.
    EXPECT_EQ(cfg->blocks == nullptr, c.blocks.empty());
    EXPECT_EQ(cfg->conditions == nullptr, c.conditions.empty());
    for (size_t i = 0; i < c.blocks.size(); i++) {
      SCOPED_TRACE("block " + std::to_string(i));
      expect_block(cfg->blocks[i], c.blocks[i]);
    }
    for (size_t i = 0; i < c.conditions.size(); i++) {
      SCOPED_TRACE("condition " + std::to_string(i));
      expect_block(cfg->conditions[i], c.conditions[i]);
      // Condition names count from 1 here, while the first condition of the binary form is called
      // "CondBlk #0".
      EXPECT_EQ(std::string(cfg->conditions[i].name), "CondBlk #" + std::to_string(i + 1));
    }
    EXPECT_EQ(cfg->startCondFlag, c.start_flag);
    EXPECT_EQ(cfg->startMask, c.start_mask);
  }
}

// Covers what the table cannot express: texts and the fields of the configuration itself.
TEST(MeasXmlLoad, TextsPretriggerTimeAndTheRecordsFields) {
  std::string error;
  Cfg cfg = load(fixture("good_unknown_elements.xml"), &error);
  ASSERT_NE(cfg, nullptr) << error;
  EXPECT_STREQ(cfg->ident, "unknown");
  EXPECT_STREQ(cfg->AsapName, "asap");
  EXPECT_STREQ(cfg->PstName, "pst");
  // XML text must escape the ampersand, so the plain character here shows that entities have been
  // decoded.
  EXPECT_STREQ(cfg->UserInfo, "user & \"quoted\" text");
  EXPECT_STREQ(cfg->blocks[0].name, "seen");
  EXPECT_EQ(cfg->teleInfo, nullptr);
  EXPECT_EQ(cfg->teleInfoSize, 0u);
  cfg = load(fixture("good_widths_r100us.xml"), &error);
  ASSERT_NE(cfg, nullptr) << error;
  // 2.5 has an exact binary form, so an exact comparison is sound.
  EXPECT_EQ(cfg->PreTriggerTime, 2.5f);
  // Without a second document the project name is an empty string, not a null pointer.
  EXPECT_EQ(cfg->projectFileName[0], '\0');
}

// Follows the telemetry settings and the lifetime of their channel objects: built while parsing,
// replaced when an element is repeated, and deleted with the configuration.
TEST(MeasXmlLoad, TelemetrySettingsAndTheirChannels) {
  std::string error;
  Cfg cfg = load(fixture("good_teleinfo_noip.xml"), &error);
  ASSERT_NE(cfg, nullptr) << error;
  EXPECT_EQ(cfg->protocol, 1);
  ASSERT_NE(cfg->teleInfo, nullptr);
  EXPECT_EQ(cfg->teleInfoSize, sizeof(TeleInfo));
  // Refers into the configuration, so it must not be used after the reset below.
  const TeleInfo& t = *cfg->teleInfo;
  EXPECT_EQ(t.baudrate, 115200u);
  EXPECT_EQ(t.DataRate, 19200u);
  EXPECT_EQ(t.projectCode, 0xC0FFEEu);
  EXPECT_EQ(t.TeleIp, 0u) << "TelePort without TeleIp stays 0";
  EXPECT_EQ(t.TelePort, 0);
  EXPECT_EQ(t.TelemetrieMode, TELE_MODE_GSM);
  EXPECT_EQ(t.pause, 3);
  EXPECT_EQ(t.SoftwareID, 0x7F);
  EXPECT_EQ(t.active, 0u);
  ASSERT_NE(t.lapdist, nullptr);
  EXPECT_STREQ(t.lapdist->getName(), "second") << "a repeated child replaces the earlier one";
  EXPECT_EQ(t.lapdist->getType(), CHAN_VT_UINT32);
  ASSERT_NE(t.GPSLat, nullptr);
  // The address keeps its top byte 0x01, unlike the entries in block lists, where that byte is
  // taken off as the PID.
  EXPECT_EQ(t.GPSLat->getAddress(), 0x01040010u);
  ASSERT_NE(t.GPSLong, nullptr);
  EXPECT_EQ(t.GPSLong->getShift(), 16);
  ASSERT_NE(t.StartCond, nullptr);
  EXPECT_STREQ(t.StartCond->getVTab(), "onoff");
  // Four remain: lapdist, GPSLat, GPSLong and StartCond. A fifth would mean that the first lapdist
  // had leaked.
  EXPECT_EQ(ChanData::instances(), 4) << "the replaced channel is gone";
  // An explicit reset is needed before counting. Assigning the next load directly would free the
  // old configuration only after the new one had been built.
  cfg.reset();
  EXPECT_EQ(ChanData::instances(), 0) << "freeing the configuration deletes its channels";

  cfg = load(fixture("good_teleinfo_ip.xml"), &error);
  ASSERT_NE(cfg, nullptr) << error;
  ASSERT_NE(cfg->teleInfo, nullptr);
  // Compared byte by byte, so the check holds on little-endian and big-endian hosts; as an integer
  // the value would differ.
  const uint8_t ip[4] = {192, 168, 0, 254};
  EXPECT_EQ(std::memcmp(&cfg->teleInfo->TeleIp, ip, 4), 0) << "network order";
  EXPECT_EQ(cfg->teleInfo->TelePort, 10001);
  EXPECT_EQ(cfg->teleInfo->TelemetrieMode, TELE_MODE_ETHERNET);
  EXPECT_EQ(cfg->teleInfo->projectCode, 0xFFFFFFFFu);
  EXPECT_EQ(cfg->protocol, 2);
}

// Keeps the main document fixed and varies only the second one. A name counts when its element is
// a direct child of UncheckedContent: in the first row "hid" is nested one level deeper and
// "outside" stands next to it, so both are passed over. The last match wins, and the empty
// UncheckedContent after it does not clear the name.
TEST(MeasXmlLoad, ProjectFileNameFromTheUncheckedContent) {
  const std::string xml = fixture("good_empty.xml");
  struct Row {
    const char* no_check;
    // Not compared in rows that expect an error, hence nullptr there.
    const char* project;
    // Positions count from 1 and point to the start of the element. In the last row "<r>" and the
    // opening UncheckedContent tag take 3 + 18 = 21 characters, so the column is 22.
    const char* error;
  } rows[] = {
      {"<r><UncheckedContent><PaldrimProjectFileName name=\"first.pal\"/><x><PaldrimProjectFileName name=\"hid\"/></x>"
       "</UncheckedContent><PaldrimProjectFileName name=\"outside\"/>"
       "<UncheckedContent a=\"1\"><PaldrimProjectFileName name=\"last.pal\"/></UncheckedContent><UncheckedContent/></r>",
       "last.pal", nullptr},
      {"<UncheckedContent/>", "", nullptr},
      {"<r>\n<UncheckedContent>\n <PaldrimProjectFileName name=\"p\">x</PaldrimProjectFileName></UncheckedContent></r>",
       nullptr, "PaldrimProjectFileName: /> expected in line 3 column 2"},
      {"<r><UncheckedContent><PaldrimProjectFileName/></UncheckedContent></r>", nullptr,
       "PaldrimProjectFileName: mandatory attribute not found (name) in line 1 column 22"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.no_check);
    std::string error;
    Cfg cfg = load(xml, &error, r.no_check);
    if (r.error != nullptr) {
      EXPECT_EQ(cfg, nullptr);
      EXPECT_EQ(error, r.error);
      continue;
    }
    ASSERT_NE(cfg, nullptr) << error;
    EXPECT_STREQ(cfg->projectFileName, r.project);
  }
}

// The missing element can be reported only once the whole text has been read. The document has 103
// characters, so the position given is column 104, just past its end.
TEST(MeasXmlLoad, ADocumentWithoutAcqInfoIsRefused) {
  std::string error;
  EXPECT_EQ(load("<other><AcqInfo ident=\"x\" num_blocks=\"0\" num_conditions=\"0\" version=\"1\" protocol=\"0\">"
                 "</AcqInfo></other>",
                 &error),
            nullptr)
      << "an AcqInfo inside an unknown element is passed over";
  EXPECT_EQ(error, "document: no AcqInfo element in line 1 column 104");
  // An empty text is refused as well.
  EXPECT_EQ(load("", &error), nullptr);
  // Freeing a null configuration is allowed and returns 0.
  EXPECT_EQ(meas_app_free_MEASConfiguration(nullptr), 0);
}

} // namespace
