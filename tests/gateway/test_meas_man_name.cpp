// Measurement server by name: the Part's list case, one table of bad requests, sampling into the linked FIFO, stop and speed.
#include <bit>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "dynkomm.h"
#include "gateway_config.h"
#include "gw_env.h"
#include "meas_man.h"
#include "meas_man_internal.h"
#include "meas_man_name.h"
#include "meascalinfo.h"
#include "seram_layout.h"

using namespace gwtest;

namespace {
// Sends 0x0510 requests as raw command messages and checks the replies byte by byte, along with
// the lists left in meas_man_measlist. create2 turns a Req into the payload, and ask delivers it
// and hands back the one 0x0511 reply. The server handle in that reply is the key for mm_lookup
// and for the later stop (0x0512) and speed (0x0514) commands. The fixture initialises the
// services and routes before each test, so a test can count the lists it made itself. A table of
// bad requests runs through the same path and must end in an all-zero reply with no list served.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

constexpr uint32_t REQ = 0x0B0B0001;   // the requester's pending request
constexpr uint32_t RFIFO = 0x09010042; // the requester's reserved receiving FIFO

// The defaults describe a request that only needs names. The three -1 fields let a test make the
// announced length or count disagree with the bytes really sent.
struct Req {
  uint16_t raster = 3, divisor = 1, slot_count = 8, type = MM_TYPE_OFFLINE_FIFO;
  std::vector<std::string> names;
  int names_len = -1;    // -1: the bytes of the names
  int names_count = -1;  // -1: their number
  int cut = -1;          // payload bytes kept of the names (-1 all)
};

ci_msg_t create2(const Req& r, uint16_t src = PEER) {
  std::vector<uint8_t> p;
  std::string bytes;
  for (const std::string& n : r.names) bytes += n + '\0';
  // The cut comes before the length is written, so with names_len -1 the header announces the
  // shortened size: "ana01" is 6 bytes with its NUL, and cut 5 announces 5 and drops the NUL.
  if (r.cut >= 0) bytes.resize(static_cast<size_t>(r.cut));
  put16(p, 0, r.raster);
  put16(p, 2, r.divisor);
  put16(p, 4, static_cast<uint16_t>(r.names_len < 0 ? bytes.size() : static_cast<size_t>(r.names_len)));
  put16(p, 6, static_cast<uint16_t>(r.names_count < 0 ? r.names.size() : static_cast<size_t>(r.names_count)));
  put16(p, 8, r.slot_count);
  put16(p, 10, r.type);
  // The names start at payload offset 12, right after six big-endian 16-bit fields, each name
  // ending in its NUL.
  p.insert(p.end(), bytes.begin(), bytes.end());
  return msg(0x0510, p, src, OWN, REQ, RFIFO);
}

float be_float(const uint8_t* p) { return std::bit_cast<float>(be_get32(p)); }

struct Name : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(meascalinfo_init());
    meas_man_ini();
    meas_man_name_ini();
    SerNet_man_ini();
    ASSERT_EQ(dynkomm_ini(), 1);
    // Both PEER and OTHER get a route, so a missing answer to OTHER comes from the sender check
    // and not from an unknown destination.
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F000009}, PEER, PEER), 1);
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F00000A}, OTHER, OTHER), 1);
    open_gate();
    (void)sent(0);
  }
  // ask → the one 0x0511 the request got.
  static ci_msg_t ask(const Req& r, uint16_t src = PEER, uint16_t channel = PEER) {
    // src is what the message claims and channel is where it arrives; passing the same unit for
    // both makes an honest sender. An empty message is returned when no reply came, so the failed
    // expectation is not followed by a read of a[0].
    deliver(create2(r, src), channel);
    std::vector<ci_msg_t> a = sent(0x0511);
    EXPECT_EQ(a.size(), 1u);
    return a.empty() ? ci_msg_t{} : a[0];
  }
  static uint32_t served_lists() {
    uint32_t n = 0;
    // Walks the chain behind each head of the table and counts the records still linked, which is
    // how the tests see that a refused or stopped list is gone.
    for (auto& c : meas_man_measlist)
      for (meas_man_list_t* r = c.load(); r != nullptr; r = r->next.load()) n++;
    return n;
  }
};

// Names a, b[2] and c of sizes 2, 4 and 2: the 4-byte group first, then the 2-byte one.
TEST_F(Name, GroupsBySizeAndDescribesEachChannel) {
  Req r;
  // By position the sizes are 2, 4, 2, 1 and 1 bytes, so the request order differs from the slot
  // order and the two cannot be confused.
  r.names = {"ss_delay", "CfgMat_HWTRangeMonLower[2]", "fifo_full_ctr", "ub", "tecu_core"};
  const ci_msg_t a = ask(r);
  // 12 fixed bytes, 20 for each of the five channels and 4 closing zero bytes make 116.
  EXPECT_EQ(ci_length(a), 16 + 20 * 5);
  EXPECT_EQ(ci_req_handle(a), RFIFO);
  EXPECT_EQ(ci_reply_handle(a), REQ);
  const uint32_t server = be_get32(a.bytes + 20);
  ASSERT_NE(server, 0u);
  EXPECT_EQ(be_get16(a.bytes + 24), 8);   // slot count
  EXPECT_EQ(be_get16(a.bytes + 26), 16);  // 4 + 4 + 2 + 2 + 1 + 1, rounded up to a multiple of 4
  meas_man_list_t* rec = mm_lookup(server);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->by_name, 1);
  // list_len counts bytes, hence the division by 4. Each size group opens with the negated element
  // size and closes with 0, and one more 0 ends the list. Element 2 of the 4-byte array lies 2 * 4
  // = 8 bytes past its start.
  const std::vector<int32_t> list(rec->list, rec->list + rec->list_len / 4);
  const int32_t b = static_cast<int32_t>(seram_addr::CfgMat_HWTRangeMonLower + 8);
  EXPECT_EQ(list, (std::vector<int32_t>{-4, b, 0, -2, static_cast<int32_t>(seram_addr::ss_delay),
                                        static_cast<int32_t>(seram_addr::fifo_full_ctr), 0, -1,
                                        static_cast<int32_t>(seram_addr::ub), static_cast<int32_t>(seram_addr::tecu_core),
                                        0, 0}));
  struct Entry {
    uint16_t offset, name;
    uint8_t type;
    float scale, off;
  };
  // Rows follow the slot, while name holds the position in the request: the array element, second
  // in the request, comes first at offset 4, behind the 4-byte timestamp. The floats are compared
  // with ==, so an offset of 0.0 matches -0.0 as well.
  const Entry e[] = {{4, 1, 5, 1.0f, -0.0f}, {8, 0, 2, 1.0f, -0.0f}, {10, 2, 2, 1.0f, -0.0f},
                     {12, 3, 0, 0.1f, -0.0f}, {13, 4, 0, 1.0f, -40.0f}};
  for (int k = 0; k < 5; k++) {
    // Entries begin at byte 32, that is 20 header bytes plus 12 fixed reply bytes; entry 3
    // therefore starts at 32 + 60 = 92.
    const uint8_t* p = a.bytes + 32 + 20 * k;
    EXPECT_EQ(be_get16(p), e[k].offset) << k;
    EXPECT_EQ(be_get16(p + 2), e[k].name) << k;
    EXPECT_EQ(be_get16(p + 4), 0) << "calibration memory has no latency";
    EXPECT_EQ(p[6], e[k].type) << k;
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(be_float(p + 8), e[k].scale) << k;
    EXPECT_EQ(be_float(p + 12), e[k].off) << k;
    EXPECT_EQ(be_get32(p + 16), 0u);
  }
  for (int i = 0; i < 4; i++) EXPECT_EQ(a.bytes[32 + 100 + i], 0) << "the reply ends in four zero bytes";
}

// The Part's own case, alone: slot size 12, entries at 4 (b), 8 (a), 10 (c).
TEST_F(Name, ThePartsThreeNames) {
  Req r;
  r.names = {"ss_delay", "CfgMat_HWTRangeMonLower[2]", "fifo_full_ctr"};
  const ci_msg_t a = ask(r);
  // 4 bytes of timestamp plus 4, 2 and 2 give 12, already a multiple of 4, so nothing is added
  // here.
  EXPECT_EQ(be_get16(a.bytes + 26), 12);
  EXPECT_EQ(be_get16(a.bytes + 32), 4);
  EXPECT_EQ(be_get16(a.bytes + 34), 1);
  EXPECT_EQ(be_get16(a.bytes + 52), 8);
  EXPECT_EQ(be_get16(a.bytes + 72), 10);
  EXPECT_EQ(ci_length(a), 16 + 20 * 3);
}

struct Bad {
  const char* what;
  Req r;
  const char* logged;  // nullptr: nothing is logged
};

std::vector<Bad> bad_requests() {
  std::vector<std::string> many;
  // 24 names are one more than the 23 channels the expected log line allows.
  for (int i = 1; i <= 24; i++) {
    char n[8];
    std::snprintf(n, sizeof n, "ana%02d", i > 26 ? 26 : i);
    many.push_back(n);
  }
  Req raster20;
  raster20.raster = 20;
  raster20.names = {"ana01"};
  Req unknown;
  unknown.names = {"no_such_label", "ANA01"};
  Req too_many;
  too_many.names = many;
  Req slots3;
  // One 4-byte value behind the 4-byte timestamp makes the 8-byte slot named in the log line; the
  // slot count is the only thing out of line.
  slots3.slot_count = 3;
  slots3.names = {"ana01"};
  Req digits;
  // The value is 1 and would be inside the 34 elements, so the refusal must come from the number
  // of digits.
  digits.names = {"CfgMat_HWTindex[0000000001]"};
  Req beyond;
  // Valid indices run from 0 to 33, which makes 34 the first one beyond the array.
  beyond.names = {"CfgMat_HWTindex[34]"};
  Req no_bracket;
  no_bracket.names = {"CfgMat_HWTindex5]"};
  Req empty_index;
  empty_index.names = {"CfgMat_HWTindex[]"};
  Req scalar;
  scalar.names = {"ana01[0]"};
  Req array;
  array.names = {"CfgMat_HWTindex"};
  Req long_name;
  long_name.names = {std::string(200, 'x')};
  Req no_nul;
  no_nul.names = {"ana01"};
  no_nul.cut = 5;
  // The announced length reaches past the payload: the names are read only inside it.
  Req past;
  // Only the 5 bytes of "ana0" and its NUL are sent, while 400 bytes and three names are
  // announced. The search for the second name starts at the payload's end and must stop there.
  past.names = {"ana0"};
  past.names_len = 400;
  past.names_count = 3;
  return {
      {"raster 20", raster20, nullptr},
      {"only unknown names", unknown, nullptr},
      {"24 channels", too_many, "more than 23 channels, refused"},
      {"slot count 3", slots3, "3 slots of 8 bytes refused"},
      {"ten index digits", digits, "measlist parse error (CfgMat_HWTindex[0000000001])"},
      {"index at the count", beyond, "index 34 of CfgMat_HWTindex beyond its 34 elements, ignored"},
      {"no bracket", no_bracket, "measlist parse error (CfgMat_HWTindex5])"},
      {"no digits", empty_index, "measlist parse error (CfgMat_HWTindex[])"},
      {"index on a scalar", scalar, "array element request, but ana01 is scalar, ignored"},
      {"array without index", array, "CfgMat_HWTindex is array, but scalar requested, ignored"},
      {"200 characters", long_name, "name too long, signal ignored"},
      {"no NUL", no_nul, "measlist no chr(0) ending, remaining ignored"},
      {"length past the payload", past, "measlist no chr(0) ending, remaining ignored"},
  };
}

class NameBad : public Name, public ::testing::WithParamInterface<Bad> {};

// A refusal still carries both handles, so the requester can match it to its pending request; only
// the 12 payload bytes are zero.
TEST_P(NameBad, AnsweredWithTheFailureReplyAndNothingServed) {
  const Bad& b = GetParam();
  const ci_msg_t a = ask(b.r);
  EXPECT_EQ(ci_length(a), 12);
  for (int i = 0; i < 12; i++) EXPECT_EQ(a.bytes[20 + i], 0) << i;
  EXPECT_EQ(ci_req_handle(a), RFIFO);
  EXPECT_EQ(ci_reply_handle(a), REQ);
  EXPECT_EQ(served_lists(), 0u);
  if (b.logged != nullptr) {
    EXPECT_GE(log_count(std::string("meas_man_create2_cmd(): ") + b.logged), 1) << unit_log();
  }
}

// GoogleTest finds this overload by argument lookup and prints the row's label instead of the raw
// bytes of the struct.
void PrintTo(const Bad& b, std::ostream* os) { *os << b.what; }
INSTANTIATE_TEST_SUITE_P(Table, NameBad, ::testing::ValuesIn(bad_requests()),
                         [](const ::testing::TestParamInfo<Bad>& i) {
                           std::string n = i.param.what;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique: "slot count 3" becomes
                           // slot_count_3. Two labels that differ only in punctuation would
                           // collide.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(Name, ForgedSenderIsNotAnswered) {
  Req r;
  r.names = {"ana01"};
  // The message claims OTHER but arrives on PEER's channel.
  deliver(create2(r, OTHER), PEER);
  EXPECT_TRUE(sent(0x0511).empty());
  EXPECT_EQ(served_lists(), 0u);
}

TEST_F(Name, SamplesStopAndSpeedOnlyForTheAsker) {
  ana01 = 1.5f;
  ana02 = -2.0f;
  Req r;
  r.names = {"ana01", "bogus", "ana02"};
  r.divisor = 1;
  const ci_msg_t a = ask(r);
  const uint32_t server = be_get32(a.bytes + 20);
  ASSERT_NE(server, 0u);
  EXPECT_EQ(be_get16(a.bytes + 34), 0);
  EXPECT_EQ(be_get16(a.bytes + 54), 2) << "the name's place counts the skipped one";
  meas_man_list_t* rec = mm_lookup(server);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->fifo, nullptr);
  EXPECT_EQ(rec->fifo->target_handle, RFIFO) << "the data records go to the reserved handle";
  // Raster 3 is the default of Req, so these four calls address the list just created; with
  // divisor 1 no call is skipped on account of the divisor.
  for (uint32_t t = 100; t < 104; t++) meas_man_copy(3, t);
  std::vector<uint32_t> ts;
  // The slot is released in the loop's step, after both values have been compared, because s
  // points at the slot itself.
  for (const uint8_t* s; (s = dynkomm_read(rec->fifo)) != nullptr; dynkomm_readdone(rec->fifo)) {
    ts.push_back(be_get32(s));
    EXPECT_EQ(be_float(s + 4), 1.5f);
    EXPECT_EQ(be_float(s + 8), -2.0f);
  }
  EXPECT_GE(ts.size(), 2u);

  // Another unit's stop and speed change nothing and are answered 0.
  deliver(msg(0x0512, {}, OTHER, OWN, 0x77, server), OTHER);
  std::vector<ci_msg_t> s = sent(0x0513);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(be_get32(s[0].bytes + 20), 0u);
  EXPECT_EQ(ci_req_handle(s[0]), 0u);
  std::vector<uint8_t> div;
  put16(div, 0, 5);
  deliver(msg(0x0514, div, OTHER, OWN, 0x78, server), OTHER);
  s = sent(0x0515);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(be_get32(s[0].bytes + 20), 0u);
  EXPECT_EQ(rec->divisor.load(), 1);
  // The asker's own speed request.
  deliver(msg(0x0514, div, PEER, OWN, 0x79, server), PEER);
  s = sent(0x0515);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(be_get32(s[0].bytes + 20), 1u);
  EXPECT_EQ(ci_req_handle(s[0]), server);
  EXPECT_EQ(ci_reply_handle(s[0]), 0x79u);
  EXPECT_EQ(rec->divisor.load(), 5);
  // One list remains after the foreign stop and both speed requests: a speed change alters the
  // record in place.
  EXPECT_EQ(served_lists(), 1u);

  // The asker's stop: answered with its FIFO handle and 1, the list no longer served.
  deliver(msg(0x0512, {}, PEER, OWN, 0x80, server), PEER);
  s = sent(0x0513);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(ci_req_handle(s[0]), RFIFO);
  EXPECT_EQ(ci_reply_handle(s[0]), 0x80u);
  EXPECT_EQ(be_get32(s[0].bytes + 20), 1u);
  // From here on the test goes through the table and the handle and no longer touches rec, as the
  // record has left the served lists.
  EXPECT_EQ(served_lists(), 0u);
  EXPECT_EQ(mm_lookup(server), nullptr);
  deliver(msg(0x0512, {}, PEER, OWN, 0x81, server), PEER);
  s = sent(0x0513);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(be_get32(s[0].bytes + 20), 0u) << "a second stop finds nothing";
}

TEST_F(Name, StopWithoutRequesterHandleIsNotAnswered) {
  Req r;
  r.names = {"ana01"};
  const uint32_t server = be_get32(ask(r).bytes + 20);
  ASSERT_NE(server, 0u);
  // With requester handle 0 there is nobody to address the answer to, yet the stop itself takes
  // effect and the list disappears.
  deliver(msg(0x0512, {}, PEER, OWN, 0, server), PEER);
  EXPECT_TRUE(sent(0x0513).empty());
  EXPECT_EQ(served_lists(), 0u);
}

// The by-name state request is answered once the server is ready, by the handler of its own.
TEST_F(Name, AnswersToRequestsThisUnitNeverMadeChangeNothing) {
  // These are the codes of the server's own replies. Arriving unasked, they must neither create a
  // list nor be logged as unknown commands.
  for (uint16_t c : {0x0511, 0x0513, 0x0515}) deliver(msg(c, {0, 0, 0, 1}, PEER, OWN, 5, 6), PEER);
  EXPECT_EQ(served_lists(), 0u);
  EXPECT_EQ(log_count("unknown"), 0);
}

}  // namespace
