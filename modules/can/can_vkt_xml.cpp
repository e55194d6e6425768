// Reader of "cfg:/CAN.xml": the CanIn and CanOut sections into the CAN input and output tables.
//
// Each element is read whole and checked before it is written, so a parse error keeps exactly
// the elements before it. Every failure is thrown as a text and logged once by XmlCanIOParse.
#include <cstdio>
#include <cstring>
#include <memory>

#include "can_drv.h"
#include "can_vkt.h"
#include "canin.h"
#include "canout_conf.h"
#include "chandata.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

// The words of the file.
struct word_t {
  const char* text;
  int32_t value;
};
constexpr word_t BOOLS[] = {{"true", 1}, {"false", 0}, {"True", 1}, {"False", 0}};
// Value types: CAN input takes the form (signed, unsigned, float), CAN output the code.
constexpr word_t OUT_TYPES[] = {{"SINT8", CHAN_VT_SINT8},   {"UINT8", CHAN_VT_UINT8},   {"SINT16", CHAN_VT_SINT16},
                                {"UINT16", CHAN_VT_UINT16}, {"SINT32", CHAN_VT_SINT32}, {"UINT32", CHAN_VT_UINT32},
                                {"FLOAT", CHAN_VT_FLOAT}};
// The numbers match canin_rc_t and are stored unchanged as the row-counter type of CAN input;
// canout_entry also compares against 1 and 2, so they cannot be renumbered on their own.
constexpr word_t RC_TYPES[] = {{"SIG", 0}, {"MUX", 1}, {"MSIG", 2}};
// The value becomes the message's raster as it stands. There is no word for 10, and EventBased
// gives -1, so the field that takes it must be signed.
constexpr word_t EVENTS[] = {{"R1ms", 0},  {"R2ms", 1},  {"R5ms", 2},  {"R10ms", 3}, {"R20ms", 4},      {"R50ms", 5},
                             {"R100ms", 6}, {"R200ms", 7}, {"R500ms", 8}, {"R1s", 9},   {"RLAP", 11}, {"EventBased", -1}};
constexpr word_t ADR_TYPES[] = {{"meas_by_address", 0}, {"meas_by_name", 1}, {"None", -1}};

template <size_t N>
std::unique_ptr<XmlVTabParser> table(const word_t (&words)[N]) {
  // The capacity comes from the array's own length, so adding a word to a list needs no second
  // change.
  auto t = std::make_unique<XmlVTabParser>(static_cast<int>(N));
  for (const word_t& w : words) t->addPair(w.text, w.value);
  return t;
}

// Keeps only the form and drops the width, because a signal's size in bits comes from its len
// attribute: SINT8 and SINT32 both give CANIN_SIGNED.
uint8_t canin_format(int32_t out_type) {
  switch (out_type) {
  case CHAN_VT_SINT8:
  case CHAN_VT_SINT16:
  case CHAN_VT_SINT32:
    return CANIN_SIGNED;
  case CHAN_VT_FLOAT:
    return CANIN_FLOAT;
  default:
    return CANIN_UNSIGNED;
  }
}

// Every attribute of every element lands here first; each parse starts from the defaults.
struct stage_t {
  // Numbers are staged in 32 bits even where the table field is narrower; such attributes are
  // declared with the width of their table field, and the casts to it happen when the element is
  // stored.
  uint32_t idx, intf, canId, chIdx, msgIdx, sBit, len, timeout, timeoutValue, RCValue, rightShift;
  uint32_t canDlc, pid, adr, mask, value, type, start, end, startDelay;
  uint64_t chkSumByteMask;
  int32_t fdf, brs, bigEndian, outType, RCType, event, adrType, dataType, isSigned, isFloat;
  float rateLimt, fact, offs;
};
constexpr stage_t stage_defaults() {
  stage_t s{};
  // Zero would be a real timeout, so a signal without this attribute needs the marker for none.
  s.timeout = CANIN_NO_TIMEOUT;
  // With factor 1 and offset 0 a signal that gives neither stays unscaled.
  s.fact = 1.0f;
  return s;
}

// Walks the file from the top: document finds Can, section loops over the children of CanIn or
// CanOut, and can_in or can_out picks the function for one element. That function calls parse,
// which fills st_ through the element's tag parser, checks the index, writes one table entry and
// lets end_leaf or its own loop consume the rest. All steps share one scanner, so each must leave
// it just behind the element it handled; otherwise the caller would take a child's end tag for its
// own.
class Reader {
public:
  // declare hands addresses inside st_ and plain pointers to the word tables to the parsers, so a
  // Reader has to stay where it was built. The scanner is only referenced and must outlive it.
  explicit Reader(XmlScan& scan) : scan_(scan) { declare(); }
  void document();

private:
  using Parser = std::unique_ptr<XmlTagParser>;
  void declare();
  // The layout attributes every signal element has: chIdx, msgIdx, sBit, len, bigEndian.
  void layout(XmlTagParser& p);
  int parse(XmlTagParser& p);
  bool open_container(const XmlTok_t& tok);
  void end_leaf(int end);
  void section(const XmlTok_t& tok, bool out);
  void can_in(const XmlTok_t& tok);
  void can_out(const XmlTok_t& tok);
  void canin_mailbox();
  void canin_signal();
  void canout_intf();
  void canout_mailbox();
  void canout_entry(XmlTagParser& p);
  // Does not return, so code behind a failed range check can use the index without a further test.
  [[noreturn]] static void fail(const char* what) { throw XmlError(what); }

  XmlScan& scan_;
  stage_t st_ = stage_defaults();
  std::unique_ptr<XmlVTabParser> bools_ = table(BOOLS), types_ = table(OUT_TYPES), rc_ = table(RC_TYPES),
                                 events_ = table(EVENTS), adr_types_ = table(ADR_TYPES);
  Parser in_mb_, in_sig_, out_intf_, out_mb_, out_sig_, out_const_, out_chk_, out_ctr_;
  // Kept for the whole document, not per Can element.
  bool in_seen_ = false, out_seen_ = false;
  // Repeats are refused for CanIn mailboxes only; a repeated signal, interface or CanOut message
  // index simply replaces the earlier entry.
  bool in_mb_seen_[CANIN_MAILBOXES] = {};
  // Starts at -1 so that an error before the first of them is logged as 0.
  int last_out_idx_ = -1;  // idx of the last Intf or CanMb of CanOut
};

// Staging chIdx in full width lets the range check see the number as written; 65536 cut to 16 bits
// would pass as 0.
void Reader::layout(XmlTagParser& p) {
  p.addAttribute("chIdx", &st_.chIdx, sizeof st_.chIdx, XML_TYPE_UINT, false);
  p.addAttribute("msgIdx", &st_.msgIdx, sizeof(uint16_t), XML_TYPE_UINT, false);
  p.addAttribute("sBit", &st_.sBit, sizeof(uint16_t), XML_TYPE_UINT, false);
  p.addAttribute("len", &st_.len, sizeof(uint8_t), XML_TYPE_UINT, false);
  p.addAttributeVTab("bigEndian", bools_.get(), &st_.bigEndian, sizeof st_.bigEndian, false);
}

// The number given to each parser equals the attributes added to it, with the five from layout
// included: the output signal has 5 + 12 = 17. A new attribute needs the number raised too, as
// well as a stage field to land in.
void Reader::declare() {
  in_mb_ = std::make_unique<XmlTagParser>(4);
  in_mb_->addAttribute("idx", &st_.idx, sizeof st_.idx, XML_TYPE_UINT, false);
  in_mb_->addAttribute("intf", &st_.intf, sizeof(uint8_t), XML_TYPE_UINT, false);
  // Taken over as configured, including bit 31 for a 29-bit identifier; no masking happens in this
  // reader.
  in_mb_->addAttribute("canId", &st_.canId, sizeof st_.canId, XML_TYPE_HEX, false);
  in_mb_->addAttributeVTab("fdf", bools_.get(), &st_.fdf, sizeof st_.fdf, false);

  in_sig_ = std::make_unique<XmlTagParser>(10);
  layout(*in_sig_);
  in_sig_->addAttributeVTab("outType", types_.get(), &st_.outType, sizeof st_.outType, false);
  in_sig_->addAttribute("timeout", &st_.timeout, sizeof(uint16_t), XML_TYPE_UINT, true);
  in_sig_->addAttribute("timeoutValue", &st_.timeoutValue, sizeof st_.timeoutValue, XML_TYPE_UINT, true);
  in_sig_->addAttributeVTab("RCType", rc_.get(), &st_.RCType, sizeof st_.RCType, false);
  in_sig_->addAttribute("RCValue", &st_.RCValue, sizeof st_.RCValue, XML_TYPE_UINT, true);

  out_intf_ = std::make_unique<XmlTagParser>(3);
  out_intf_->addAttribute("idx", &st_.idx, sizeof st_.idx, XML_TYPE_UINT, false);
  out_intf_->addAttribute("rateLimt", &st_.rateLimt, sizeof st_.rateLimt, XML_TYPE_FLOAT, false);
  out_intf_->addAttribute("startDelay", &st_.startDelay, sizeof(uint16_t), XML_TYPE_UINT, false);

  out_mb_ = std::make_unique<XmlTagParser>(7);
  out_mb_->addAttribute("idx", &st_.idx, sizeof st_.idx, XML_TYPE_UINT, false);
  out_mb_->addAttribute("intf", &st_.intf, sizeof(uint8_t), XML_TYPE_UINT, false);
  out_mb_->addAttribute("canDlc", &st_.canDlc, sizeof(uint8_t), XML_TYPE_UINT, false);
  out_mb_->addAttribute("canId", &st_.canId, sizeof st_.canId, XML_TYPE_HEX, false);
  out_mb_->addAttributeVTab("event", events_.get(), &st_.event, sizeof st_.event, false);
  out_mb_->addAttributeVTab("fdf", bools_.get(), &st_.fdf, sizeof st_.fdf, false);
  out_mb_->addAttributeVTab("brs", bools_.get(), &st_.brs, sizeof st_.brs, false);

  out_sig_ = std::make_unique<XmlTagParser>(17);
  layout(*out_sig_);
  out_sig_->addAttribute("rightShift", &st_.rightShift, sizeof(uint8_t), XML_TYPE_UINT, true);
  out_sig_->addAttributeVTab("RCType", rc_.get(), &st_.RCType, sizeof st_.RCType, false);
  out_sig_->addAttribute("RCValue", &st_.RCValue, sizeof st_.RCValue, XML_TYPE_UINT, true);
  out_sig_->addAttributeVTab("adrType", adr_types_.get(), &st_.adrType, sizeof st_.adrType, false);
  out_sig_->addAttribute("pid", &st_.pid, sizeof st_.pid, XML_TYPE_UINT, true);
  out_sig_->addAttribute("adr", &st_.adr, sizeof st_.adr, XML_TYPE_HEX, true);
  out_sig_->addAttribute("mask", &st_.mask, sizeof st_.mask, XML_TYPE_HEX, true);
  out_sig_->addAttributeVTab("data_type", types_.get(), &st_.dataType, sizeof st_.dataType, false);
  out_sig_->addAttribute("fact", &st_.fact, sizeof st_.fact, XML_TYPE_FLOAT, true);
  out_sig_->addAttribute("offs", &st_.offs, sizeof st_.offs, XML_TYPE_FLOAT, true);
  out_sig_->addAttributeVTab("signed", bools_.get(), &st_.isSigned, sizeof st_.isSigned, false);
  out_sig_->addAttributeVTab("float", bools_.get(), &st_.isFloat, sizeof st_.isFloat, false);

  out_const_ = std::make_unique<XmlTagParser>(9);
  layout(*out_const_);
  out_const_->addAttribute("rightShift", &st_.rightShift, sizeof(uint8_t), XML_TYPE_UINT, true);
  out_const_->addAttributeVTab("RCType", rc_.get(), &st_.RCType, sizeof st_.RCType, false);
  out_const_->addAttribute("RCValue", &st_.RCValue, sizeof st_.RCValue, XML_TYPE_UINT, true);
  out_const_->addAttribute("value", &st_.value, sizeof st_.value, XML_TYPE_HEX, false);

  out_chk_ = std::make_unique<XmlTagParser>(7);
  layout(*out_chk_);
  out_chk_->addAttribute("type", &st_.type, sizeof(uint8_t), XML_TYPE_UINT, false);
  // The only stage value of 64 bits, hence its own hexadecimal type.
  out_chk_->addAttribute("chkSumByteMask", &st_.chkSumByteMask, sizeof st_.chkSumByteMask, XML_TYPE_HEX64, false);

  out_ctr_ = std::make_unique<XmlTagParser>(8);
  layout(*out_ctr_);
  out_ctr_->addAttribute("rightShift", &st_.rightShift, sizeof(uint8_t), XML_TYPE_UINT, true);
  out_ctr_->addAttribute("start", &st_.start, sizeof st_.start, XML_TYPE_UINT, false);
  out_ctr_->addAttribute("end", &st_.end, sizeof st_.end, XML_TYPE_UINT, false);
}

int Reader::parse(XmlTagParser& p) {
  // Without the reset, an attribute left out here would keep the value of the element before: a
  // timeout of 100 would pass to the next signal that names none.
  st_ = stage_defaults();
  // The returned token says whether the element has content, so callers hand it to end_leaf or
  // test it themselves.
  return p.parse(&scan_);
}

// A container's start tag (Can, CanIn, CanOut: attributes are not read) → true when content follows.
bool Reader::open_container(const XmlTok_t& tok) {
  if (tok.type == XML_TOK_START) return true;
  XmlTok_t end;
  // Reached for a tag with attributes: the next token tells whether content follows, and any other
  // answer means there is nothing to loop over.
  return scan_.getTok(&end) == XML_TOK_TAG_CONTENT;
}

// What an element that should be empty holds is passed over.
void Reader::end_leaf(int end) {
  // An element without content is already finished; reading on would swallow the parent's tokens.
  if (end != XML_TOK_TAG_CONTENT) return;
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan_.getTok(&tok);
    if (t == XML_TOK_END) return;
    if (t == XML_TOK_EOF) fail("XmlCanIOParse(): unexpected EOF");
    // A child is skipped together with its own end tag, so the next end tag seen in this loop is
    // that of the element itself.
    if ((t == XML_TOK_START || t == XML_TOK_START_ATTR) && scan_.scanOverTag(&tok) != 0)
      fail("XmlCanIOParse(): unexpected EOF");
  }
}

// The end of the text is a normal finish only out here; inside Can or deeper it is an error.
// Elements with other names at this level are skipped whole.
void Reader::document() {
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan_.getTok(&tok);
    if (t == XML_TOK_EOF) return;
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (std::strcmp(tok.name, "Can") != 0) {
      if (scan_.scanOverTag(&tok) != 0) fail("XmlCanIOParse(): unexpected EOF");
      continue;
    }
    if (!open_container(tok)) continue;
    for (;;) {
      const int32_t c = scan_.getTok(&tok);
      // Goes back to the outer loop, so a further Can element is read as well. The seen flags
      // still hold, and a second CanIn or CanOut fails there too.
      if (c == XML_TOK_END) break;
      if (c == XML_TOK_EOF) fail("XmlCanIOParse(): unexpected EOF");
      if (c != XML_TOK_START && c != XML_TOK_START_ATTR) continue;
      if (std::strcmp(tok.name, "CanIn") == 0) {
        if (in_seen_) fail("XmlCanIOParse(): <CanIn> found twice");
        // Set before the section is opened, so an empty section counts as found.
        in_seen_ = true;
        section(tok, false);
      } else if (std::strcmp(tok.name, "CanOut") == 0) {
        if (out_seen_) fail("XmlCanIOParse(): <CanOut> found twice");
        out_seen_ = true;
        try {
          section(tok, true);
        } catch (const char* e) {
          // Adds the position within CanOut, one above the last idx: after idx 4 it prints 5. The
          // rethrow then brings the same text to XmlCanIOParse, which logs it again and returns
          // -1.
          syslogx(CAN_LOG_ERR, "can_vkt_XmlCanIOParse(%d): %s", last_out_idx_ + 1, e);
          throw;
        }
      } else if (scan_.scanOverTag(&tok) != 0) {
        fail("XmlCanIOParse(): unexpected EOF");
      }
    }
  }
}

// A section ends at its first end tag; elements it does not know are passed over.
void Reader::section(const XmlTok_t& open, bool out) {
  // An empty section returns without touching the scanner further, since no end tag would come for
  // the loop to stop at.
  if (!open_container(open)) return;
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan_.getTok(&tok);
    if (t == XML_TOK_END) return;
    if (t == XML_TOK_EOF) fail("XmlCanIOParse(): unexpected EOF");
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (out) {
      can_out(tok);
    } else {
      can_in(tok);
    }
  }
}

void Reader::can_in(const XmlTok_t& tok) {
  if (std::strcmp(tok.name, "CanMb") == 0) {
    canin_mailbox();
  } else if (std::strcmp(tok.name, "CanSignal") == 0) {
    canin_signal();
  } else {
    // The scanner takes a changeable token, so the caller's constant one is copied.
    XmlTok_t t = tok;
    if (scan_.scanOverTag(&t) != 0) fail("XmlCanIOParse(): unexpected EOF");
  }
}

void Reader::canin_mailbox() {
  const int end = parse(*in_mb_);
  // Has to come first, because idx is used as an array index in the very next check.
  if (st_.idx >= CANIN_MAILBOXES) fail("index out of range");
  if (in_mb_seen_[st_.idx]) fail("index found twice");
  in_mb_seen_[st_.idx] = true;
  CanInMailBoxConf[st_.idx] = {static_cast<uint8_t>(st_.intf), st_.canId, static_cast<uint8_t>(st_.fdf)};
  // Comes after the write, so a text that ends inside this element fails but leaves the mailbox
  // stored.
  end_leaf(end);
}

void Reader::canin_signal() {
  const int end = parse(*in_sig_);
  if (st_.chIdx >= CANIN_SIGNALS) fail("index out of range");
  // Fields are overwritten in place; this is reached only after the attributes were parsed and the
  // index checked.
  CanInSignalConf_t& s = CanInSignalConf[st_.chIdx];
  s.mailbox = static_cast<uint16_t>(st_.msgIdx);
  s.start_bit = static_cast<uint16_t>(st_.sBit);
  s.length = static_cast<uint8_t>(st_.len);
  s.format = canin_format(st_.outType);
  s.byte_order = static_cast<uint8_t>(st_.bigEndian);
  s.rc_type = static_cast<uint8_t>(st_.RCType);
  s.row_value = st_.RCValue;
  // The default 0xFFFF survives the cast and still means no timeout.
  s.timeout_ms = static_cast<uint16_t>(st_.timeout);
  s.substitute = st_.timeoutValue;
  end_leaf(end);
}

// Four element names share canout_entry; the parser passed in tells it which one it is handling.
void Reader::can_out(const XmlTok_t& tok) {
  if (std::strcmp(tok.name, "Intf") == 0) {
    canout_intf();
  } else if (std::strcmp(tok.name, "CanMb") == 0) {
    canout_mailbox();
  } else if (std::strcmp(tok.name, "CanSignal") == 0) {
    canout_entry(*out_sig_);
  } else if (std::strcmp(tok.name, "CanConstant") == 0) {
    canout_entry(*out_const_);
  } else if (std::strcmp(tok.name, "CanChecksum") == 0) {
    canout_entry(*out_chk_);
  } else if (std::strcmp(tok.name, "CanCounter") == 0) {
    canout_entry(*out_ctr_);
  } else {
    XmlTok_t t = tok;
    if (scan_.scanOverTag(&t) != 0) fail("XmlCanIOParse(): unexpected EOF");
  }
}

void Reader::canout_intf() {
  const int end = parse(*out_intf_);
  // Noted before the range check, so that the log points at the refused element: an idx of 7
  // appears as 8.
  last_out_idx_ = static_cast<int>(st_.idx);
  if (st_.idx >= CANOUT_INTERFACES) fail("parseCanOut: index out of range");
  CanOutIntfConf[st_.idx] = {st_.rateLimt, static_cast<uint16_t>(st_.startDelay)};
  end_leaf(end);
}

void Reader::canout_mailbox() {
  const int end = parse(*out_mb_);
  last_out_idx_ = static_cast<int>(st_.idx);
  if (st_.idx >= CANOUT_MAILBOXES) fail("parseCanOut: index out of range");
  // Built aside because the child element can still fail; the table entry changes only when the
  // whole message has been read.
  CanOutMailBoxConf_t m{};
  m.intf = static_cast<uint8_t>(st_.intf);
  m.can_id = st_.canId;
  m.dlc = static_cast<uint8_t>(st_.canDlc);
  // The code is not a byte count above 8: a canDlc of 9 gives a length of 12.
  m.length = static_cast<uint8_t>(canDLC2length(m.dlc));
  m.fdf = static_cast<uint8_t>(st_.fdf);
  m.brs = static_cast<uint8_t>(st_.brs);
  m.raster = static_cast<int16_t>(st_.event);
  // The element has no attribute for the edge, so messages from the file use the rising one.
  m.edge = CANOUT_EDGE_RISING;
  const uint32_t idx = st_.idx;
  // Without a child the event address, mask, type and coefficients stay zero.
  if (end == XML_TOK_TAG_CONTENT) {
    // The first child is the event channel; anything after it is passed over.
    XmlTok_t tok;
    bool have_channel = false;
    for (;;) {
      const int32_t t = scan_.getTok(&tok);
      if (t == XML_TOK_END) break;
      if (t == XML_TOK_EOF) fail("XmlCanIOParse(): unexpected EOF");
      if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
      // Later children still have to be consumed, or their end tags would end this loop early.
      if (have_channel) {
        if (scan_.scanOverTag(&tok) != 0) fail("XmlCanIOParse(): unexpected EOF");
        continue;
      }
      const ChanData ch(&scan_, &tok);  // only read: nothing subscribes it
      m.ev_address = ch.getAddress();
      m.ev_mask = ch.getMask();
      m.ev_type = static_cast<uint16_t>(ch.getType());
      // Uses the same truncating conversion as the data set, so both sources give equal integers
      // for equal coefficients.
      for (uint32_t c = 0; c < CANOUT_COEFFICIENTS; c++)
        m.ev_coef[c] = can_cfg_coefficient(ch.coefficient(static_cast<int>(c)));
      have_channel = true;
    }
  }
  CanOutMailBoxConf[idx] = m;
}

void Reader::canout_entry(XmlTagParser& p) {
  const int end = parse(p);
  if (st_.chIdx >= CANOUT_SIGNALS) fail("index out of range");
  // The unused signal supplies the fields that the branches below do not set for their kind.
  CanOutSignalConf_t s = canout_unused_signal();
  s.mailbox = static_cast<uint16_t>(st_.msgIdx);
  s.start_bit = static_cast<uint16_t>(st_.sBit);
  s.length = static_cast<uint8_t>(st_.len);
  s.byte_order = static_cast<uint8_t>(st_.bigEndian);
  s.right_shift = static_cast<uint8_t>(st_.rightShift);
  s.row_value = st_.RCValue;
  // Elements are told apart by the address of their parser, not by name. The last branch takes
  // what is left, the counter, so a new element kind needs its own test before it.
  if (&p == out_sig_.get()) {
    // The PID becomes the address's high byte: it must fit there.
    if (st_.pid >= CAN_CFG_PID_LIMIT) fail("pid out of range");
    // The word's number becomes the kind directly, unlike for constants below, so RC_TYPES and the
    // kind codes must stay in step.
    s.kind = static_cast<uint8_t>(st_.RCType);
    // Example: pid 5 with adr 0x1234 gives 0x05001234. The largest pid, 63, adds 0x3F000000.
    s.address = st_.adr + (st_.pid << 24);
    s.mask = st_.mask;
    s.data_type = static_cast<uint16_t>(st_.dataType);
    s.factor = st_.fact;
    s.offset = st_.offs;
    s.is_signed = static_cast<uint8_t>(st_.isSigned);
    s.is_float = static_cast<uint8_t>(st_.isFloat);
  } else if (&p == out_const_.get()) {
    // MUX gives the multiplexer itself, MSIG a constant sent under one multiplexer value, and SIG
    // a plain constant.
    s.kind = st_.RCType == 1 ? CANOUT_MULTIPLEXER : st_.RCType == 2 ? CANOUT_MUX_CONSTANT : CANOUT_CONSTANT;
    s.constant = st_.value;
    s.data_type = CHAN_VT_UINT32;
  } else if (&p == out_chk_.get()) {
    s.kind = CANOUT_CHECKSUM;
    s.chksum_type = static_cast<uint8_t>(st_.type);
    s.chksum_mask = st_.chkSumByteMask;
  } else {
    s.kind = CANOUT_COUNTER;
    s.counter_start = st_.start;
    s.counter_end = st_.end;
  }
  // One assignment replaces the whole entry, so nothing remains of an earlier element with the
  // same chIdx.
  CanOutSignalConf[st_.chIdx] = s;
  end_leaf(end);
}

}  // namespace

int XmlCanIOParse(const char* text, char* error, size_t error_size) {
  try {
    // A null text takes the same path as a parse error: logged, copied to the caller's buffer and
    // answered with -1.
    if (text == nullptr) throw XmlError("no configuration text");
    XmlScan scan(text);
    Reader reader(scan);
    reader.document();
  } catch (const char* e) {
    syslogx(CAN_LOG_ERR, "XmlCanIOParse(): xml config parse error: %s", e);
    // With a size of 0 there is no room even for the terminator, so the buffer is left alone.
    if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "xml config parse error: %s", e);
    return -1;
  }
  return 0;
}
