// Loader of the XML form of a measurement configuration: AcqInfo with its blocks, conditions and telemetry settings.
//
// Every count and index from the file is checked before it is used, and every refusal names
// the element, the attribute, the line and the column. What is built belongs to cfg_ until
// getConfig hands it out, so a refused file leaves nothing allocated.
#include "meas_xml_load.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "chandata.h"
#include "meas_cfg_load.h"
#include "meas_xml_util.h"
#include "raster.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

using namespace measxml;

// Builds a MEASConfiguration from XML by recursive descent: each reader declares its attributes,
// parses its own tag, checks the values and only then hands the children to further readers.
// AcqInfo comes first because its counts size the arrays and bound every index below it. Copy
// sequences are gathered in this scratch form, in any order of index, and flattened into the
// block's list once the Block element ends. The readers share cfg_, the seen flags and the scratch
// sequences, so one object can load only one configuration at a time.
struct measAppXmlLoad::Seq {
  bool defined;
  Where at;
  int32_t align;
  int32_t size;
  int32_t num;
  uint32_t adr[MEAS_MAX_SEQ_ADDRS];
  bool adr_set[MEAS_MAX_SEQ_ADDRS];
};

void measAppXmlLoad::FreeCfg::operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }

// The name tables are filled once and serve every later getConfig call on this object.
measAppXmlLoad::measAppXmlLoad()
    : seqs_(new Seq[MEAS_MAX_SEQS]), rasters_(new XmlVTabParser(RASTER_IDX_ROWS - 1)),
      modes_(new XmlVTabParser(3)) {
  // Raster rows without a name are left out, so no Raster attribute can select them.
  for (int r = 0; r < RASTER_IDX_ROWS; r++)
    if (raster_idx_name(r) != nullptr) rasters_->addPair(raster_idx_name(r), r);
  modes_->addPair("KW62", TELE_MODE_KW62);
  modes_->addPair("GSM", TELE_MODE_GSM);
  modes_->addPair("ETHERNET", TELE_MODE_ETHERNET);
}

// Defined here because Seq is complete only in this file, and destroying the scratch array needs
// the complete type.
measAppXmlLoad::~measAppXmlLoad() = default;

MEASConfiguration* measAppXmlLoad::getConfig(int measType, const char* xml, const char* no_check) {
  // Clears whatever an earlier call left behind, so the object can be reused after a refusal as
  // well as after a success.
  cfg_.reset();
  acq_seen_ = false;
  std::memset(block_seen_, 0, sizeof block_seen_);
  std::memset(cond_seen_, 0, sizeof cond_seen_);
  try {
    cfg_.reset(new (std::nothrow) MEASConfiguration());
    if (!cfg_) throw XmlError("out of memory");
    if (xml == nullptr) throw XmlError("no configuration text");
    XmlScan scan(xml);
    readDocument(scan);
  } catch (const char* e) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "measAppXmlLoad(%d): %s", measType + 1, e);
    cfg_.reset();
    throw;
  }
  // The second text is optional, but once given, an error in it refuses the whole configuration,
  // including the part already read from the first.
  if (no_check != nullptr) {
    try {
      XmlScan scan(no_check);
      readNoCheck(scan);
    } catch (const char* e) {
      SYSLOGX_LIMITED(MEAS_LOG18_ERR, "measAppXmlLoad(%d): no_check.xml %s", measType + 1, e);
      cfg_.reset();
      throw;
    }
  }
  // From here the caller owns the configuration and cfg_ is empty.
  return cfg_.release();
}

// ---- configuration document ---------------------------------------------------------------------
void measAppXmlLoad::readDocument(XmlScan& scan) {
  XmlTok_t tok;
  for (;;) {
    int32_t t = scan.getTok(&tok);
    if (t == XML_TOK_EOF) break;
    // Other tokens at the top level are passed over; only an element start can lead to AcqInfo.
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (std::strcmp(tok.name, "AcqInfo") == 0)
      readAcqInfo(scan);
    else
      skip(scan, tok);
  }
  if (!acq_seen_) refuse("document", "no AcqInfo element", nullptr, here(scan));
}

void measAppXmlLoad::readAcqInfo(XmlScan& scan) {
  // Taken before the attributes are parsed, so refusals found much later, such as a block never
  // defined, still point to the start of this element.
  const Where at = here(scan);
  acq_seen_ = true;
  MEASConfiguration& c = *cfg_;
  char ident[MEAS_TEXT_SIZE] = {};
  int16_t num_blocks = 0, num_conditions = 0;
  // Read wider than the target field so that an excessive value is refused instead of wrapped:
  // 70000 cut to 16 bits would pass as 4464.
  int32_t version = 0, protocol = 0;
  XmlTagParser p(5);
  p.addAttribute("ident", ident, sizeof ident, XML_TYPE_STRING, false);
  p.addAttribute("num_blocks", &num_blocks, sizeof num_blocks, XML_TYPE_INT, false);
  p.addAttribute("num_conditions", &num_conditions, sizeof num_conditions, XML_TYPE_INT, false);
  p.addAttribute("version", &version, sizeof version, XML_TYPE_INT, false);
  p.addAttribute("protocol", &protocol, sizeof protocol, XML_TYPE_INT, false);
  int end = parse("AcqInfo", p, scan);
  // A self-closing AcqInfo is refused even when both counts are 0.
  if (end != XML_TOK_TAG_CONTENT) refuse("AcqInfo", "/> expected", nullptr, at);
  bounded("AcqInfo", "num_blocks", num_blocks, 0, MEAS_MAX_BLOCKS, at);
  bounded("AcqInfo", "num_conditions", num_conditions, 0, MEAS_MAX_CONDITIONS, at);
  bounded("AcqInfo", "protocol", protocol, 0, UINT16_MAX, at);
  std::memcpy(c.ident, ident, sizeof ident);
  c.protocol = static_cast<uint16_t>(protocol);
  c.num_blocks = static_cast<uint16_t>(num_blocks);
  c.num_conditions = static_cast<uint16_t>(num_conditions);
  if (num_blocks > 0) {
    // The parentheses zero every entry. buildBlockList relies on this, since it adds to the
    // channel counts without clearing them first.
    c.blocks = new (std::nothrow) BlkInfo[num_blocks]();
    if (c.blocks == nullptr) throw XmlError("out of memory");
  }
  if (num_conditions > 0) {
    c.conditions = new (std::nothrow) BlkInfo[num_conditions]();
    if (c.conditions == nullptr) throw XmlError("out of memory");
  }

  // Children may come in any order. A Block can name a condition whose element follows later,
  // because the index is checked against the declared count only; the loops after this pass catch
  // what was never defined.
  forChildren(scan, [&](XmlTok_t& child) {
    const char* n = child.name;
    if (std::strcmp(n, "AsapName") == 0 || std::strcmp(n, "PstName") == 0 || std::strcmp(n, "UserInfo") == 0) {
      char* field = n[0] == 'A' ? c.AsapName : n[0] == 'P' ? c.PstName : c.UserInfo;
      readText(scan, n, field);
    } else if (std::strcmp(n, "GlobStartCond") == 0) {
      readGlobStartCond(scan);
    } else if (std::strcmp(n, "PreTriggerTime") == 0) {
      readPreTriggerTime(scan);
    } else if (std::strcmp(n, "TeleInfo") == 0) {
      readTeleInfo(scan);
    } else if (std::strcmp(n, "Block") == 0) {
      readBlock(scan);
    } else if (std::strcmp(n, "Condition") == 0) {
      readCondition(scan);
    } else {
      skip(scan, child);
    }
  });

  // A declared block or condition that no element defines would be used unset.
  for (int i = 0; i < num_blocks; i++)
    if (!block_seen_[i]) refuse("AcqInfo", "block %d never defined", "num_blocks", i, at);
  for (int i = 0; i < num_conditions; i++)
    if (!cond_seen_[i]) refuse("AcqInfo", "condition %d never defined", "num_conditions", i, at);
}

// field must have room for MEAS_TEXT_SIZE bytes: the whole zero-padded buffer is copied, not just
// the text, which also wipes the tail of a longer earlier value.
void measAppXmlLoad::readText(XmlScan& scan, const char* element, char* field) {
  const Where at = here(scan);
  char text[MEAS_TEXT_SIZE] = {};
  XmlTagParser p(1);
  p.addAttribute("name", text, sizeof text, XML_TYPE_STRING, false);
  if (parse(element, p, scan) != XML_TOK_TAG_EMPTY) refuse(element, "/> expected", nullptr, at);
  std::memcpy(field, text, sizeof text);
}

void measAppXmlLoad::readGlobStartCond(XmlScan& scan) {
  const Where at = here(scan);
  int32_t idx = 0;
  XmlTagParser p(1);
  p.addAttribute("idx", &idx, sizeof idx, XML_TYPE_INT, false);
  if (parse("GlobStartCond", p, scan) != XML_TOK_TAG_EMPTY) refuse("GlobStartCond", "/> expected", nullptr, at);
  // -1 is accepted and means no particular condition: the flag is still set, but the mask stays 0.
  // Index 3 gives mask 8.
  bounded("GlobStartCond", "idx", idx, -1, cfg_->num_conditions - 1, at);
  cfg_->startCondFlag = 1;
  cfg_->startMask = idx < 0 ? 0 : uint64_t{1} << idx;
}

void measAppXmlLoad::readPreTriggerTime(XmlScan& scan) {
  const Where at = here(scan);
  float time = 0.0f;
  XmlTagParser p(1);
  p.addAttribute("time", &time, sizeof time, XML_TYPE_FLOAT, false);
  if (parse("PreTriggerTime", p, scan) != XML_TOK_TAG_EMPTY)
    refuse("PreTriggerTime", "/> expected", nullptr, at);
  cfg_->PreTriggerTime = time;
}

void measAppXmlLoad::readTeleInfo(XmlScan& scan) {
  const Where at = here(scan);
  uint32_t baudrate = 0, dataRate = 0, projectCode = 0;
  uint8_t pause = 0, softwareId = 0;
  uint16_t port = 0;
  // The default applies when the optional TelemetrieMode attribute is absent, so the lookup below
  // works in both cases.
  char mode_name[MEAS_TEXT_SIZE] = "KW62";
  char ip[MEAS_TEXT_SIZE] = {};
  XmlTagParser p(8);
  p.addAttribute("baudrate", &baudrate, sizeof baudrate, XML_TYPE_UINT, false);
  p.addAttribute("pause", &pause, sizeof pause, XML_TYPE_UINT, false);
  p.addAttribute("projectCode", &projectCode, sizeof projectCode, XML_TYPE_HEX, false);
  p.addAttribute("SoftwareID", &softwareId, sizeof softwareId, XML_TYPE_HEX, false);
  p.addAttribute("TelePort", &port, sizeof port, XML_TYPE_UINT, true);
  p.addAttribute("TeleIp", ip, sizeof ip, XML_TYPE_STRING, true);
  p.addAttribute("DataRate", &dataRate, sizeof dataRate, XML_TYPE_UINT, true);
  p.addAttribute("TelemetrieMode", mode_name, sizeof mode_name, XML_TYPE_STRING, true);
  int end = parse("TeleInfo", p, scan);
  const int32_t mode = lookup("TeleInfo", "TelemetrieMode", *modes_, mode_name, at);
  // The address is checked before the TeleInfo is allocated, so a refusal here has nothing to
  // release.
  uint32_t ip_be = 0;
  if (ip[0] != '\0' && !dotted_ipv4(ip, &ip_be)) refuse("TeleInfo", "not a dotted IPv4 address", "TeleIp", at);

  auto* t = new (std::nothrow) TeleInfo();
  if (t == nullptr) throw XmlError("out of memory");
  t->baudrate = baudrate;
  t->DataRate = dataRate;
  t->projectCode = projectCode;
  // The port counts only together with an address; a TelePort without TeleIp is dropped and the
  // field stays 0.
  if (ip[0] != '\0') {
    t->TeleIp = ip_be;
    t->TelePort = port;
  }
  t->TelemetrieMode = static_cast<uint8_t>(mode);
  t->pause = pause;
  t->SoftwareID = softwareId;
  // cfg_ takes over the object before the children are read, so an error in one of them releases
  // it with the rest. A second TeleInfo element replaces the first.
  free_tele_info(cfg_->teleInfo);
  cfg_->teleInfo = t;
  cfg_->teleInfoSize = sizeof(TeleInfo);
  if (end != XML_TOK_TAG_CONTENT) return;

  forChildren(scan, [&](XmlTok_t& child) {
    // Picks the member that the child's name belongs to; any other name gives nullptr and is
    // skipped with its contents.
    ChanData** slot = std::strcmp(child.name, "lapdist") == 0   ? &t->lapdist
                      : std::strcmp(child.name, "GPSLat") == 0  ? &t->GPSLat
                      : std::strcmp(child.name, "GPSLong") == 0 ? &t->GPSLong
                      : std::strcmp(child.name, "StartCond") == 0 ? &t->StartCond
                                                                  : nullptr;
    if (slot == nullptr) {
      skip(scan, child);
      return;
    }
    ChanData* ch = nullptr;
    try {
      // The constructor reads the child element from the scanner itself. If it throws, the slot
      // has not been touched and still holds its earlier channel, if there was one.
      ch = new ChanData(&scan, &child);
    } catch (const char* e) {
      rethrow_in(child.name, e);
    }
    delete *slot; // a repeated child replaces the earlier one
    *slot = ch;
  });
}

// ---- blocks -----------------------------------------------------------------------------------------
void measAppXmlLoad::readBlock(XmlScan& scan) {
  const Where at = here(scan);
  char name[MEAS_TEXT_SIZE] = {};
  char raster_name[MEAS_TEXT_SIZE] = {};
  // The -1 defaults stand for an absent attribute: no gating condition and no telemetry block.
  int32_t idx = 0, num_seqs = 0, true_div = 0, false_div = 0, cond_id = -1, tele_blk = -1;
  XmlTagParser p(8);
  p.addAttribute("name", name, sizeof name, XML_TYPE_STRING, false);
  p.addAttribute("idx", &idx, sizeof idx, XML_TYPE_INT, false);
  p.addAttribute("num_seqs", &num_seqs, sizeof num_seqs, XML_TYPE_INT, false);
  p.addAttribute("true_div", &true_div, sizeof true_div, XML_TYPE_INT, false);
  p.addAttribute("false_div", &false_div, sizeof false_div, XML_TYPE_INT, false);
  p.addAttribute("Raster", raster_name, sizeof raster_name, XML_TYPE_STRING, false);
  p.addAttribute("cond_id", &cond_id, sizeof cond_id, XML_TYPE_INT, true);
  p.addAttribute("tele_blk", &tele_blk, sizeof tele_blk, XML_TYPE_INT, true);
  int end = parse("Block", p, scan);
  if (end != XML_TOK_TAG_CONTENT) refuse("Block", "> expected", nullptr, at);
  const int32_t raster = lookup("Block", "Raster", *rasters_, raster_name, at);
  // The limit is the declared number of blocks, which is also the size of the array indexed below.
  if (idx < 0 || idx >= cfg_->num_blocks) refuse("Block", "block index too high", "idx", at);
  if (block_seen_[idx]) refuse("Block", "block index defined twice", "idx", at);
  // Bounds every later index into the scratch sequences, because CopySeq checks its idx against
  // num_seqs.
  if (num_seqs > MEAS_MAX_SEQS) refuse("Block", "too many copy sequences", "num_seqs", at);
  if (num_seqs < 0) refuse("Block", "negative number of copy sequences", "num_seqs", at);
  bounded("Block", "true_div", true_div, 0, UINT16_MAX, at);
  bounded("Block", "false_div", false_div, 0, UINT16_MAX, at);
  bounded("Block", "cond_id", cond_id, -1, cfg_->num_conditions - 1, at);
  bounded("Block", "tele_blk", tele_blk, INT16_MIN, INT16_MAX, at);
  block_seen_[idx] = true;
  // The scratch array is shared by all blocks. Without this, a sequence left by the previous block
  // would count as defined here.
  for (int i = 0; i < MEAS_MAX_SEQS; i++) seqs_[i].defined = false;

  forChildren(scan, [&](XmlTok_t& child) {
    if (std::strcmp(child.name, "CopySeq") == 0)
      readCopySeq(scan, num_seqs);
    else
      skip(scan, child);
  });

  BlkInfo& b = cfg_->blocks[idx];
  std::memcpy(b.name, name, sizeof name);
  // Blocks are numbered from 1, so idx 0 becomes block 1; 0 is the number given to conditions.
  b.block_number = static_cast<uint16_t>(idx + 1);
  b.tele_blk = static_cast<int16_t>(tele_blk);
  b.true_div = static_cast<uint16_t>(true_div);
  b.false_div = static_cast<uint16_t>(false_div);
  b.raster = static_cast<uint32_t>(raster);
  // One bit per condition index: cond_id 2 gives mask 4, and no condition gives 0. The constant is
  // 64 bits wide so that indices of 32 and above can be shifted.
  b.cond_mask = cond_id < 0 ? 0 : uint64_t{1} << cond_id;
  b.block_mode = 1;
  b.reserved = 0;
  b.pretrigger = 0;
  // Must follow the assignment of b.raster, from which the sub-sample count is derived.
  buildBlockList(b, num_seqs, at);
}

void measAppXmlLoad::readCopySeq(XmlScan& scan, int num_seqs) {
  const Where at = here(scan);
  int32_t align = 0, size = 0, num = 0, idx = 0;
  XmlTagParser p(4);
  p.addAttribute("align", &align, sizeof align, XML_TYPE_INT, false);
  p.addAttribute("size", &size, sizeof size, XML_TYPE_INT, false);
  p.addAttribute("num", &num, sizeof num, XML_TYPE_INT, false);
  p.addAttribute("idx", &idx, sizeof idx, XML_TYPE_INT, false);
  int end = parse("CopySeq", p, scan);
  if (end != XML_TOK_TAG_CONTENT) refuse("CopySeq", "> expected", nullptr, at);
  // Checked against the count the Block declared, so a surplus sequence is refused rather than
  // ignored.
  if (idx < 0 || idx >= num_seqs) refuse("CopySeq", "CopySeq index too high", "idx", at);
  Seq& s = seqs_[idx];
  if (s.defined) refuse("CopySeq", "CopySeq index defined twice", "idx", at);
  // Keeps every address index within the fixed arrays of Seq.
  if (num > MEAS_MAX_SEQ_ADDRS) refuse("CopySeq", "too many addresses", "num", at);
  if (num < 0) refuse("CopySeq", "negative number of addresses", "num", at);
  if (!value_width(size)) refuse("CopySeq", "size must be 1, 2 or 4", "size", at);
  if (!value_width(align)) refuse("CopySeq", "align must be 1, 2 or 4", "align", at);
  s.defined = true;
  // Remembered so that an address found missing later is reported at its own CopySeq and not at
  // the Block.
  s.at = at;
  s.align = align;
  s.size = size;
  s.num = num;
  // Only the flags are cleared; old values in adr are harmless because the list is built only when
  // all num flags are set.
  std::memset(s.adr_set, 0, sizeof s.adr_set);

  forChildren(scan, [&](XmlTok_t& child) {
    if (std::strcmp(child.name, "adr") == 0)
      readAdr(scan, s);
    else
      skip(scan, child);
  });
}

void measAppXmlLoad::readAdr(XmlScan& scan, Seq& seq) {
  const Where at = here(scan);
  uint32_t adr = 0;
  int32_t idx = 0;
  XmlTagParser p(2);
  p.addAttribute("adr", &adr, sizeof adr, XML_TYPE_HEX, false);
  p.addAttribute("idx", &idx, sizeof idx, XML_TYPE_INT, false);
  if (parse("adr", p, scan) != XML_TOK_TAG_EMPTY) refuse("adr", "> expected", nullptr, at);
  // The limit is the declared num, not the array size, so an address beyond the announced count is
  // refused. Together with the duplicate check this leaves missing addresses as the only gap,
  // which buildBlockList finds.
  if (idx < 0 || idx >= seq.num) refuse("adr", "address index too high", "idx", at);
  if (seq.adr_set[idx]) refuse("adr", "address index defined twice", "idx", at);
  seq.adr[idx] = adr;
  seq.adr_set[idx] = true;
}

// The list: per copy sequence a width code, its addresses and a closing 0; then a final 0.
void measAppXmlLoad::buildBlockList(BlkInfo& b, int num_seqs, const Where& at) {
  // Starts at 1 for the final 0; each sequence adds its addresses plus a width code and a closing
  // 0. Sequences of 3 and 1 addresses need 1 + 5 + 3 = 9 words, so list_bytes becomes 36. A block
  // without sequences still has a list of one word.
  int words = 1;
  for (int i = 0; i < num_seqs; i++) {
    const Seq& s = seqs_[i];
    if (!s.defined) refuse("Block", "copy sequence %d never defined", "num_seqs", i, at);
    for (int k = 0; k < s.num; k++)
      if (!s.adr_set[k]) refuse("CopySeq", "address %d never defined", "num", k, s.at);
    words += s.num + 2;
  }
  // Every channel takes a list word, so a list within its words is within the size table too.
  static_assert(MEAS_LIST_CHANNELS >= MEAS_LIST_WORDS - 3);
  if (words > MEAS_LIST_WORDS) refuse("Block", "list longer than 256 words", "num_seqs", at);

  int w = 0, ch = 0;
  uint32_t bytes_per_sample = 0;
  for (int i = 0; i < num_seqs; i++) {
    const Seq& s = seqs_[i];
    // The sign tells whether size and align agree: size 4 with align 4 gives -4, size 2 with align
    // 4 gives 2.
    b.list[w++] = s.size == s.align ? -s.size : s.size;
    for (int k = 0; k < s.num; k++) {
      // Only the low 24 bits go into the list: 0x05801234 is stored as 0x801234, and its top byte
      // 5 can appear only in pid.
      b.list[w++] = static_cast<int32_t>(s.adr[k] & 0xFFFFFFu);
      // sizes has one entry per channel, in the same order as the addresses in the list.
      b.sizes[ch++] = static_cast<uint8_t>(s.size);
    }
    b.list[w++] = 0;
    bytes_per_sample += static_cast<uint32_t>(s.size * s.num);
    // Channels are counted by their alignment, not their size, and sequences with the same
    // alignment add up.
    uint16_t* count = s.align == 4 ? &b.count4 : s.align == 2 ? &b.count2 : &b.count1;
    *count = static_cast<uint16_t>(*count + s.num);
  }
  b.list[w++] = 0;
  b.list_bytes = static_cast<uint32_t>(4 * w);
  b.channels = static_cast<uint32_t>(ch);
  // Taken from the first address of sequence 0 alone; when that sequence is empty or absent, pid
  // is 0.
  b.pid = num_seqs > 0 && seqs_[0].num > 0 ? static_cast<uint16_t>(seqs_[0].adr[0] >> 24) : 0;
  b.sub_samples = meas_app_subsamples(b.raster);
  // The timestamp is stored once per record while the values repeat for each sub-sample. Three
  // 4-byte channels and one 2-byte channel make 14 bytes per sample, so 14 times the sub-samples
  // plus the timestamp.
  b.record_length = bytes_per_sample * b.sub_samples + MEAS_TIMESTAMP_BYTES;
}

// Expresses a condition as a block with a single channel, filling by hand the fields that
// buildBlockList derives for ordinary blocks.
void measAppXmlLoad::readCondition(XmlScan& scan) {
  const Where at = here(scan);
  uint32_t adr = 0;
  int32_t idx = 0, size = 0, pretrigger = 0;
  XmlTagParser p(4);
  p.addAttribute("adr", &adr, sizeof adr, XML_TYPE_HEX, false);
  p.addAttribute("idx", &idx, sizeof idx, XML_TYPE_INT, false);
  p.addAttribute("size", &size, sizeof size, XML_TYPE_INT, false);
  p.addAttribute("pretrigger", &pretrigger, sizeof pretrigger, XML_TYPE_INT, false);
  if (parse("Condition", p, scan) != XML_TOK_TAG_EMPTY) refuse("Condition", "/> expected", nullptr, at);
  if (idx < 0 || idx >= cfg_->num_conditions) refuse("Condition", "block index too high", "idx", at);
  if (cond_seen_[idx]) refuse("Condition", "condition index defined twice", "idx", at);
  // The upper limit is what the one-byte sizes entry can hold.
  bounded("Condition", "size", size, 1, UINT8_MAX, at);
  bounded("Condition", "pretrigger", pretrigger, 0, UINT16_MAX, at);
  cond_seen_[idx] = true;

  BlkInfo& b = cfg_->conditions[idx];
  b.block_number = 0;
  std::snprintf(b.name, sizeof b.name, "CondBlk #%d", idx + 1);
  b.raster = MEAS_RASTER_CONDITION;
  b.block_mode = 0;
  b.true_div = 1;
  b.false_div = 1;
  b.reserved = 0;
  b.tele_blk = -1;
  // Uses the same bit numbering as a block's cond_id and the global start condition, so the masks
  // can be compared directly.
  b.cond_mask = uint64_t{1} << idx;
  // Same form as a built list: width code, address, closing 0, final 0. The code is negative here
  // whatever the size.
  b.list[0] = -size;
  b.list[1] = static_cast<int32_t>(adr & 0xFFFFFFu);
  b.list[2] = 0;
  b.list[3] = 0;
  b.sizes[0] = static_cast<uint8_t>(size);
  b.list_bytes = MEAS_CONDITION_LIST_BYTES;
  b.record_length = static_cast<uint32_t>(size) + MEAS_TIMESTAMP_BYTES;
  b.channels = 1;
  b.pid = static_cast<uint16_t>(adr >> 24);
  b.pretrigger = static_cast<uint16_t>(pretrigger);
  b.sub_samples = 1;
}

// ---- project file name ----------------------------------------------------------------------------
void measAppXmlLoad::readNoCheck(XmlScan& scan) {
  XmlTok_t tok;
  for (;;) {
    int32_t t = scan.getTok(&tok);
    if (t == XML_TOK_EOF) return;
    if ((t == XML_TOK_START || t == XML_TOK_START_ATTR) && std::strcmp(tok.name, "UncheckedContent") == 0)
      readUncheckedContent(scan, tok);
  }
}

void measAppXmlLoad::readUncheckedContent(XmlScan& scan, XmlTok_t& tok) {
  // After a start tag with attributes one more token is read; if it closes the element as empty
  // there are no children, and going on would consume what follows the element.
  if (tok.type == XML_TOK_START_ATTR) {
    XmlTok_t end;
    if (scan.getTok(&end) == XML_TOK_TAG_EMPTY) return;
  }
  forChildren(scan, [&](XmlTok_t& child) {
    if (std::strcmp(child.name, "PaldrimProjectFileName") == 0)
      readText(scan, "PaldrimProjectFileName", cfg_->projectFileName); // the last one wins
    else
      skip(scan, child);
  });
}
