// "cfg:/CAN.xml": one table of fixtures, good and bad, each with its result, its log lines and what stays in force.
#include <cmath>
#include <functional>
#include <string>

#include "can_env.h"
#include "can_vkt.h"
#include "canout_conf.h"

using namespace cantest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

// A whole file around the sections given.
std::string doc(const std::string& sections) { return "<?xml version=\"1.0\"?>\n<Can>\n" + sections + "</Can>\n"; }

// The entries sit at the edges: signal 999 is the last valid index. canId is read as hexadecimal,
// while timeout, sBit and len are decimal. The booleans come in both spellings, and the unknown
// Note element must be passed over without ending the section.
const char* const GOOD_IN =
    "<CanIn>\n"
    " <CanMb idx=\"0\" intf=\"0\" canId=\"100\" fdf=\"false\"/>\n"
    " <CanMb idx=\"5\" intf=\"1\" canId=\"80000800\" fdf=\"True\"/>\n"
    " <Note text=\"skipped\"/>\n"
    " <CanSignal chIdx=\"0\" msgIdx=\"0\" sBit=\"4\" len=\"12\" bigEndian=\"true\" outType=\"SINT16\" RCType=\"SIG\"/>\n"
    " <CanSignal chIdx=\"999\" msgIdx=\"5\" sBit=\"100\" len=\"32\" bigEndian=\"False\" outType=\"FLOAT\"\n"
    "   timeout=\"250\" timeoutValue=\"7\" RCType=\"MSIG\" RCValue=\"3\"/>\n"
    "</CanIn>\n";

// One mailbox is sent on an event and has a Chan child, the other is periodic and carries one
// signal of each kind. Addresses, masks, constant values and canId are hexadecimal; indices,
// counter limits and the checksum type are decimal, so end="14" means 14.
const char* const GOOD_OUT =
    "<CanOut>\n"
    " <Intf idx=\"1\" rateLimt=\"0.5\" startDelay=\"1500\"/>\n"
    " <CanMb idx=\"3\" intf=\"1\" canDlc=\"9\" canId=\"8000ABCD\" event=\"EventBased\" fdf=\"true\" brs=\"false\">\n"
    "  <Chan pid=\"5\" adr=\"41204\" mask=\"80\" type=\"UINT8\" a=\"0\" b=\"2.9\" c=\"-2.9\" d=\"0\" e=\"3e9\" f=\"-3e9\"/>\n"
    " </CanMb>\n"
    " <CanMb idx=\"4\" intf=\"0\" canDlc=\"8\" canId=\"200\" event=\"R100ms\" fdf=\"false\" brs=\"false\"/>\n"
    " <CanSignal chIdx=\"0\" msgIdx=\"4\" sBit=\"8\" len=\"16\" bigEndian=\"false\" rightShift=\"2\" RCType=\"SIG\"\n"
    "   adrType=\"meas_by_address\" pid=\"2\" adr=\"40010\" mask=\"FFFF\" data_type=\"FLOAT\" fact=\"0.5\" offs=\"-3\"\n"
    "   signed=\"true\" float=\"false\"/>\n"
    " <CanSignal chIdx=\"1\" msgIdx=\"4\" sBit=\"24\" len=\"8\" bigEndian=\"true\" RCType=\"SIG\" adrType=\"None\"\n"
    "   data_type=\"UINT8\" signed=\"false\" float=\"false\"/>\n"
    " <CanCounter chIdx=\"2\" msgIdx=\"4\" sBit=\"0\" len=\"4\" bigEndian=\"false\" start=\"1\" end=\"14\"/>\n"
    " <CanChecksum chIdx=\"3\" msgIdx=\"4\" sBit=\"56\" len=\"8\" bigEndian=\"false\" type=\"20\"\n"
    "   chkSumByteMask=\"10000000000FF\"/>\n"
    " <CanConstant chIdx=\"4\" msgIdx=\"4\" sBit=\"32\" len=\"4\" bigEndian=\"false\" RCType=\"MUX\" value=\"F\"/>\n"
    " <CanConstant chIdx=\"5\" msgIdx=\"4\" sBit=\"36\" len=\"4\" bigEndian=\"false\" RCType=\"MSIG\" RCValue=\"2\"\n"
    "   value=\"A\"/>\n"
    " <CanConstant chIdx=\"6\" msgIdx=\"4\" sBit=\"40\" len=\"8\" bigEndian=\"false\" RCType=\"SIG\" value=\"5A\"/>\n"
    "</CanOut>\n";

// This also runs after parses that failed later in the text, where it shows that a completed CanIn
// section stays in force. Mailbox 1 is checked as an index the text never names.
void expect_good_in() {
  EXPECT_EQ(CanInMailBoxConf[0].intf, 0);
  EXPECT_EQ(CanInMailBoxConf[0].can_id, 0x100u);
  EXPECT_EQ(CanInMailBoxConf[0].fdf, 0);
  EXPECT_EQ(CanInMailBoxConf[5].intf, 1);
  // Bit 31 marks an extended identifier and stays in can_id.
  EXPECT_EQ(CanInMailBoxConf[5].can_id, 0x80000800u);
  EXPECT_EQ(CanInMailBoxConf[5].fdf, 1);
  EXPECT_EQ(CanInMailBoxConf[1].intf, CAN_INTF_FREE);
  const CanInSignalConf_t& a = CanInSignalConf[0];
  EXPECT_EQ(a.mailbox, 0);
  EXPECT_EQ(a.start_bit, 4);
  EXPECT_EQ(a.length, 12);
  EXPECT_EQ(a.byte_order, 1);
  // outType decides only how the value is interpreted. The width comes from len, so a SINT16
  // signal may be 12 bits long.
  EXPECT_EQ(a.format, CANIN_SIGNED);
  EXPECT_EQ(a.rc_type, CANIN_PLAIN);
  EXPECT_EQ(a.timeout_ms, CANIN_NO_TIMEOUT) << "a signal without timeout is not supervised";
  EXPECT_EQ(a.substitute, 0u);
  const CanInSignalConf_t& b = CanInSignalConf[999];
  EXPECT_EQ(b.mailbox, 5);
  EXPECT_EQ(b.start_bit, 100);
  EXPECT_EQ(b.length, 32);
  EXPECT_EQ(b.byte_order, 0);
  EXPECT_EQ(b.format, CANIN_FLOAT);
  EXPECT_EQ(b.rc_type, CANIN_MULTIPLEXED);
  EXPECT_EQ(b.row_value, 3u);
  EXPECT_EQ(b.timeout_ms, 250);
  EXPECT_EQ(b.substitute, 7u);
  EXPECT_EQ(CanInSignalConf[1].mailbox, CANIN_MAILBOX_FREE);
}

void expect_good_out() {
  EXPECT_EQ(CanOutIntfConf[0].rate_limit, 0.0f);
  EXPECT_EQ(CanOutIntfConf[1].rate_limit, 0.5f);
  EXPECT_EQ(CanOutIntfConf[1].start_delay, 1500);
  const CanOutMailBoxConf_t& e = CanOutMailBoxConf[3];
  EXPECT_EQ(e.intf, 1);
  EXPECT_EQ(e.can_id, 0x8000ABCDu);
  EXPECT_EQ(e.dlc, 9);
  // DLC 9 is the first code that differs from its byte count: in CAN FD it stands for 12 bytes.
  // Mailbox 4 with DLC 8 gives 8.
  EXPECT_EQ(e.length, 12);
  EXPECT_EQ(e.fdf, 1);
  EXPECT_EQ(e.brs, 0);
  EXPECT_EQ(e.raster, CANOUT_RASTER_EVENT);
  EXPECT_EQ(e.edge, CANOUT_EDGE_RISING);
  // The pid is placed above the 24-bit address: 5 << 24 | 0x41204 = 0x05041204. Signal 0 below
  // follows the same rule with pid 2 and adr 40010.
  EXPECT_EQ(e.ev_address, 0x05041204u);
  EXPECT_EQ(e.ev_mask, 0x80u);
  EXPECT_EQ(e.ev_type, 1u);  // the gateway's UINT8
  const int32_t coef[CANOUT_COEFFICIENTS] = {0, 2, -2, 0, INT32_MAX, INT32_MIN};
  for (uint32_t c = 0; c < CANOUT_COEFFICIENTS; c++) EXPECT_EQ(e.ev_coef[c], coef[c]) << "coefficient " << c;
  const CanOutMailBoxConf_t& p = CanOutMailBoxConf[4];
  EXPECT_EQ(p.raster, 6);
  EXPECT_EQ(p.length, 8);
  EXPECT_EQ(p.ev_address, 0u);
  EXPECT_EQ(CanOutMailBoxConf[0].intf, CAN_INTF_FREE);
  EXPECT_EQ(CanOutMailBoxConf[0].can_id, CAN_ID_FREE);

  const CanOutSignalConf_t& s = CanOutSignalConf[0];
  EXPECT_EQ(s.kind, CANOUT_SIGNAL);
  EXPECT_EQ(s.mailbox, 4);
  EXPECT_EQ(s.address, 0x02040010u);
  EXPECT_EQ(s.data_type, CHAN_VT_FLOAT);
  EXPECT_EQ(s.start_bit, 8);
  EXPECT_EQ(s.length, 16);
  EXPECT_EQ(s.right_shift, 2);
  EXPECT_EQ(s.mask, 0xFFFFu);
  EXPECT_EQ(s.factor, 0.5f);
  EXPECT_EQ(s.offset, -3.0f);
  EXPECT_EQ(s.is_signed, 1);
  EXPECT_EQ(s.is_float, 0);
  const CanOutSignalConf_t& d = CanOutSignalConf[1];  // the optional attributes' defaults
  EXPECT_EQ(d.address, 0u);
  EXPECT_EQ(d.mask, 0u);
  EXPECT_EQ(d.factor, 1.0f);
  EXPECT_EQ(d.offset, 0.0f);
  EXPECT_EQ(d.right_shift, 0);
  EXPECT_EQ(d.byte_order, 1);
  const CanOutSignalConf_t& ctr = CanOutSignalConf[2];
  EXPECT_EQ(ctr.kind, CANOUT_COUNTER);
  EXPECT_EQ(ctr.counter_start, 1u);
  EXPECT_EQ(ctr.counter_end, 14u);
  const CanOutSignalConf_t& chk = CanOutSignalConf[3];
  EXPECT_EQ(chk.kind, CANOUT_CHECKSUM);
  EXPECT_EQ(chk.chksum_type, 20);
  // The mask is wider than 32 bits, so a reader that parsed it as a 32-bit number would lose its
  // top bit.
  EXPECT_EQ(chk.chksum_mask, 0x10000000000FFull);
  // For a CanConstant the RCType selects the kind: MUX makes it the multiplexer, MSIG a constant
  // sent only in the row given by RCValue, and SIG a plain constant. The element has no type
  // attributes, so an unsigned 32-bit integer is expected.
  const uint8_t kinds[] = {CANOUT_MULTIPLEXER, CANOUT_MUX_CONSTANT, CANOUT_CONSTANT};
  const uint32_t values[] = {0xF, 0xA, 0x5A};
  for (int k = 0; k < 3; k++) {
    const CanOutSignalConf_t& c = CanOutSignalConf[4 + k];
    EXPECT_EQ(c.kind, kinds[k]) << "constant " << k;
    EXPECT_EQ(c.constant, values[k]);
    EXPECT_EQ(c.data_type, CHAN_VT_UINT32);
    EXPECT_EQ(c.is_signed, 0);
    EXPECT_EQ(c.is_float, 0);
  }
  EXPECT_EQ(CanOutSignalConf[5].row_value, 2u);
  EXPECT_EQ(CanOutSignalConf[7].mailbox, CANOUT_MAILBOX_FREE);
}

void nothing_read() {
  EXPECT_EQ(CanInMailBoxConf[0].intf, CAN_INTF_FREE);
  EXPECT_EQ(CanInSignalConf[0].mailbox, CANIN_MAILBOX_FREE);
  // Mailbox 3 is also the one in bad_channel_element. It must stay free there although its own
  // attributes are good, so a mailbox may be entered only after its Chan child has been read.
  EXPECT_EQ(CanOutMailBoxConf[3].intf, CAN_INTF_FREE);
  EXPECT_EQ(CanOutSignalConf[0].mailbox, CANOUT_MAILBOX_FREE);
}

struct Fixture {
  const char* name;
  std::string text;
  int result;
  std::vector<std::string> logged;  // lines (or their start) the log must hold
  // Runs whatever the result was, since a failed parse also leaves a defined state: the entries
  // read before the error.
  std::function<void()> in_force;   // what the tables hold afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fixture. Without it a failing case would print the raw bytes of the struct instead of its name.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::vector<Fixture> fixtures() {
  const std::string in = GOOD_IN, out = GOOD_OUT;
  // Prefix of the log line for a refused file. Cases that list E alone ask for some parse error
  // without fixing its wording.
  const std::string E = "XmlCanIOParse(): xml config parse error: ";
  return {
      {"whole_file", doc(in + out), 0, {}, [] { expect_good_in(); expect_good_out(); }},
      {"other_elements_skipped", doc("<Misc><CanIn/></Misc>" + in), 0, {}, expect_good_in},
      {"empty_sections", doc("<CanIn/><CanOut></CanOut>"), 0, {}, nothing_read},
      {"not_a_can_file", "<Foo/>", 0, {}, nothing_read},
      {"canout_twice", doc(in + out + "<CanOut/>"), -1, {E + "XmlCanIOParse(): <CanOut> found twice"},
       [] { expect_good_in(); expect_good_out(); }},
      {"canin_twice", doc(in + "<CanIn/>" + out), -1, {E + "XmlCanIOParse(): <CanIn> found twice"},
       [] {
         expect_good_in();
         // The second CanIn ends the parse before the CanOut section is reached, so no output
         // signal may be set.
         EXPECT_EQ(CanOutSignalConf[0].mailbox, CANOUT_MAILBOX_FREE);
       }},
      {"mailbox_twice",
       doc("<CanIn><CanMb idx=\"0\" intf=\"0\" canId=\"100\" fdf=\"false\"/>"
           "<CanMb idx=\"0\" intf=\"1\" canId=\"200\" fdf=\"false\"/></CanIn>"),
       -1, {E + "index found twice"},
       [] {
         // A repeated index is refused, not overwritten: the first element's 0x100 on interface 0
         // stays, and 0x200 on interface 1 is dropped.
         EXPECT_EQ(CanInMailBoxConf[0].can_id, 0x100u);
         EXPECT_EQ(CanInMailBoxConf[0].intf, 0);
       }},
      {"canin_mailbox_128", doc("<CanIn><CanMb idx=\"128\" intf=\"0\" canId=\"100\" fdf=\"false\"/></CanIn>"), -1,
       {E + "index out of range"}, nothing_read},
      {"canin_signal_1000",
       doc("<CanIn><CanSignal chIdx=\"1000\" msgIdx=\"0\" sBit=\"0\" len=\"8\" bigEndian=\"true\" outType=\"UINT8\" "
           "RCType=\"SIG\"/></CanIn>"),
       -1, {E + "index out of range"}, nothing_read},
      {"intf_2", doc(in + "<CanOut><Intf idx=\"0\" rateLimt=\"2\" startDelay=\"0\"/>"
                          "<Intf idx=\"2\" rateLimt=\"1\" startDelay=\"0\"/></CanOut>"),
       -1, {"can_vkt_XmlCanIOParse(3): parseCanOut: index out of range", E + "parseCanOut: index out of range"},
       [] {
         expect_good_in();
         // Interface 0 comes before the faulty element and keeps its value, so the section is not
         // rolled back as a whole.
         EXPECT_EQ(CanOutIntfConf[0].rate_limit, 2.0f);
       }},
      {"canout_mailbox_128",
       doc("<CanOut><CanMb idx=\"128\" intf=\"0\" canDlc=\"8\" canId=\"1\" event=\"R1ms\" fdf=\"false\" "
           "brs=\"false\"/></CanOut>"),
       -1, {"can_vkt_XmlCanIOParse(129): parseCanOut: index out of range"}, nothing_read},
      {"canout_signal_400",
       doc("<CanOut><CanMb idx=\"7\" intf=\"0\" canDlc=\"8\" canId=\"1\" event=\"R1ms\" fdf=\"false\" brs=\"false\"/>"
           "<CanCounter chIdx=\"400\" msgIdx=\"7\" sBit=\"0\" len=\"4\" bigEndian=\"false\" start=\"0\" end=\"3\"/>"
           "</CanOut>"),
       -1, {"can_vkt_XmlCanIOParse(8): index out of range", E + "index out of range"},
       [] {
         // The number in the log line's brackets is one more than the last interface or mailbox
         // index read, not the signal's: signal 400 after mailbox 7 logs 8, just as mailbox 128
         // logs 129.
         EXPECT_EQ(CanOutMailBoxConf[7].can_id, 1u);
         EXPECT_EQ(CanOutSignalConf[0].mailbox, CANOUT_MAILBOX_FREE);
       }},
      // The PID becomes the address's high byte: 64 and more would name no unit.
      {"pid_64",
       doc("<CanOut><CanSignal chIdx=\"0\" msgIdx=\"0\" sBit=\"0\" len=\"8\" bigEndian=\"false\" RCType=\"SIG\" "
           "adrType=\"meas_by_address\" pid=\"64\" adr=\"10\" data_type=\"UINT8\" signed=\"false\" float=\"false\"/>"
           "</CanOut>"),
       -1, {"can_vkt_XmlCanIOParse(0): pid out of range"}, nothing_read},
      {"missing_attribute",
       doc("<CanIn><CanSignal chIdx=\"1\" msgIdx=\"0\" sBit=\"0\" len=\"8\" outType=\"UINT8\" RCType=\"SIG\"/>"
           "</CanIn>"),
       -1, {E + "mandatory attribute not found (bigEndian) in line 3"}, nothing_read},
      {"unknown_word",
       doc("<CanIn><CanSignal chIdx=\"1\" msgIdx=\"0\" sBit=\"0\" len=\"8\" bigEndian=\"yes\" outType=\"UINT8\" "
           "RCType=\"SIG\"/></CanIn>"),
       -1, {E}, nothing_read},
      {"length_above_a_byte",
       doc("<CanIn><CanSignal chIdx=\"1\" msgIdx=\"0\" sBit=\"0\" len=\"256\" bigEndian=\"true\" outType=\"UINT8\" "
           "RCType=\"SIG\"/></CanIn>"),
       -1, {E}, nothing_read},
      {"bad_channel_element",
       doc("<CanOut><CanMb idx=\"3\" intf=\"0\" canDlc=\"8\" canId=\"1\" event=\"EventBased\" fdf=\"false\" "
           "brs=\"false\"><Chan adr=\"10\"/></CanMb></CanOut>"),
       -1, {"can_vkt_XmlCanIOParse(4): mandatory attribute not found"}, nothing_read},
  };
}

class CanXml : public ::testing::TestWithParam<Fixture> {
protected:
  // The configuration tables are global and shared by the fixtures, so both are set back to free
  // first. Entries left by an earlier case would make nothing_read() fail. The parser is called
  // directly, without the loader task or the clock.
  void SetUp() override {
    CanIn_initConfig();
    CanOut_initConfig();
  }
};

TEST_P(CanXml, ReadsWhatComesBeforeAnyError) {
  const Fixture& f = GetParam();
  EXPECT_EQ(XmlCanIOParse(f.text.c_str()), f.result);
  // At least one match is asked for, not exactly one, because an expected text may be just the
  // start of several lines.
  for (const std::string& line : f.logged) EXPECT_GE(log_count(line), 1) << line << "\nin\n" << unit_log();
  if (f.result == 0) {
    EXPECT_EQ(log_count("xml config parse error"), 0) << unit_log();
  }
  f.in_force();
}

// The fixture's name becomes part of the test name, so it must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CanXml, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& i) { return std::string(i.param.name); });

// A copy of the whole file cut at every tenth byte: each cut fails with the reader's message or
// parses what it holds, never more than the whole file's content, and never crashes.
TEST(CanXmlTruncated, EveryCutKeepsWhatCameBefore) {
  const std::string whole = doc(std::string(GOOD_IN) + GOOD_OUT);
  // The first cut is the empty string, which must fail too. The text's length must not leave a
  // remainder of 1 when divided by ten: the last cut would then drop only the final newline, and a
  // complete document parses with 0.
  for (size_t cut = 0; cut < whole.size(); cut += 10) {
    CanIn_initConfig();
    CanOut_initConfig();
    const std::string part = whole.substr(0, cut);
    EXPECT_EQ(XmlCanIOParse(part.c_str()), -1) << "cut at " << cut;
    // Signal 999 is the last in its section and may or may not have been reached. If it is entered
    // it must be complete: a time-out of 25, or the default, would mean that a half-read element
    // had been stored.
    if (CanInSignalConf[999].mailbox != CANIN_MAILBOX_FREE) {
      EXPECT_EQ(CanInSignalConf[999].timeout_ms, 250);
    }
    // The same check for the last output signal, whose value 5A must not be stored as 5.
    if (CanOutSignalConf[6].mailbox != CANOUT_MAILBOX_FREE) {
      EXPECT_EQ(CanOutSignalConf[6].constant, 0x5Au);
    }
  }
  // A cut after the CanIn section keeps the input configuration whole.
  CanIn_initConfig();
  // The last cuts of the loop filled both tables, so without this reset the check below could pass
  // on leftovers.
  CanOut_initConfig();
  // "<CanOut>" and its newline take 9 characters, so the text ends 21 characters further on,
  // inside the attribute name rateLimt of the first Intf. The error thus comes after a closed
  // CanIn section.
  const std::string after_in = whole.substr(0, whole.find("<CanOut>") + 30);
  EXPECT_EQ(XmlCanIOParse(after_in.c_str()), -1);
  expect_good_in();
}

}  // namespace
