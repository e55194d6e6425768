// The send path of event logging in a stepped unit with a recording transport: the wire form of
// 0x1500, the gate of the time base, a full send queue with its substitute event, and the
// arrival checks a received 0x1500 must pass.
#include <gtest/gtest.h>

#include <string>

#include "../kfxcom/comint_env.h"
#include "eventlogging.h"
#include "meas_man_internal.h"
#include "raster.h"
#include "syslog_capture.h"

namespace {

using namespace kfxtest;

// Checks what event logging puts on the wire and what it refuses from it. Messages either come
// straight from eventlogging_build() or take the whole way: send() queues a record,
// eventloggingServiceTask() passes a limited number per tick to the transport, and sent_events()
// decodes what was recorded there. The counters run on from test to test, so they are compared as
// differences.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ComintEnv);

struct Wire {
  uint32_t id, start, duration;
  uint8_t kind, severity;
  uint16_t pid;
  std::string name, text;
};

// The head is 16 bytes, big-endian, and the two texts follow with a terminator each, which makes
// the 18. For OILP and Warning the text starts at 16 + 4 + 1 = 21 and the payload is 4 + 7 + 18 =
// 29 bytes.
Wire decode(const ci_msg_t& m) {
  const uint8_t* p = m.payload();
  Wire w{be_get32(p), be_get32(p + 4), be_get32(p + 8), p[12], p[13], be_get16(p + 14), {}, {}};
  w.name = reinterpret_cast<const char*>(p + 16);
  w.text = reinterpret_cast<const char*>(p + 16 + w.name.size() + 1);
  EXPECT_EQ(ci_length(m), w.name.size() + w.text.size() + 18) << "payload = name + text + 18";
  return w;
}

// take() empties the recording, so messages other than events are dropped here and the next call
// starts afresh.
std::vector<Wire> sent_events() {
  std::vector<Wire> out;
  for (const Seen& s : take())
    if (s.path == 'e' && ci_cmd(s.msg) == EVENT_CMD) out.push_back(decode(s.msg));
  return out;
}

TEST(EventWire, NameAndTextShareEightyCharacters) {
  struct Case {
    const char* what;
    std::string name, text;
    std::string want_name, want_text;
  };
  const std::string n80(80, 'n'), n90(90, 'n'), t50(50, 't');
  const Case cases[] = {
      {"both fit", "OILP", "Warning", "OILP", "Warning"},
      {"an 80-character name leaves no text", n80, "lost", n80, ""},
      {"a longer name is cut to 80", n90, "lost", n80, ""},
      {"the text takes what the name leaves", std::string(40, 'n'), std::string(60, 't'), std::string(40, 'n'),
       std::string(40, 't')},
      {"empty texts", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ci_msg_t m;
    const event_record_t rec{0x01000007, 1234, EVENT_OPEN, EVENT_KIND_ERROR, EVENT_SEV_ERROR, {}};
    const uint16_t len = eventlogging_build(&m, &rec, c.name.c_str(), c.text.c_str());
    EXPECT_LE(len, EVENT_PAYLOAD_MAX);
    const Wire w = decode(m);
    EXPECT_EQ(w.name, c.want_name);
    EXPECT_EQ(w.text, c.want_text);
    EXPECT_EQ(w.id, 0x01000007u);
    EXPECT_EQ(w.duration, EVENT_OPEN);
    EXPECT_EQ(w.pid, OWN);
    EXPECT_EQ(ci_dst(m), PID_BROADCAST);
    EXPECT_EQ(ci_cmd(m), EVENT_CMD);
  }
}

class EventSend : public ComintTest {
protected:
  void SetUp() override {
    ComintTest::SetUp();
    // Static, so the start-up runs once per process while its result is still checked before each
    // test.
    static const bool started = raster_initializeStep0() == 1 && eventlogging_service_init();
    ASSERT_TRUE(started);
    open_gate();
    drain();
    (void)take();
  }
  void TearDown() override { meas_man_copy_offline_data = false; }
  // Ten ticks have to be enough to empty a full queue at EVENT_SEND_PER_TICK messages each.
  static void drain() {
    for (int i = 0; i < 10; i++) {
      eventloggingServiceTask(0);
      settle();
    }
  }
  // start is 100 + id, so an event can still be recognised where its id is not kept, as in the
  // substitute.
  static void send(uint32_t id) {
    const event_record_t rec{id, 100 + id, 0, EVENT_KIND_CHANNEL, EVENT_SEV_INFO, {}};
    eventlogging_send(&rec, "Ev", "t");
  }
};

TEST_F(EventSend, NothingIsSentWhileTheTimeBaseIsNotSynchronised) {
  const uint32_t discarded = event_counters().discarded;
  // SetUp() has called open_gate(), so the flag is cleared here before anything is sent.
  meas_man_copy_offline_data = false;
  send(1);
  drain();
  EXPECT_TRUE(sent_events().empty());
  EXPECT_EQ(event_counters().discarded - discarded, 1u);
}

TEST_F(EventSend, AFullQueueSendsOneSubstituteAndTheServiceSendsTenPerTick) {
  meas_man_copy_offline_data = true;
  SyslogCapture log;
  const uint32_t sent = event_counters().send;
  // With N = EVENT_QUEUE_MSGS, ids 0 to N - 1 fill the queue, id N finds no room and brings the
  // substitute, and id N + 1 is dropped without a second one.
  for (uint32_t i = 0; i < EVENT_QUEUE_MSGS + 2; i++) send(i);
  settle();
  std::vector<Wire> now = sent_events();
  ASSERT_EQ(now.size(), 1u) << "only the substitute goes out at once";
  EXPECT_EQ(now[0].name, "Event(s) discarded");
  EXPECT_EQ(now[0].id, 0u);
  EXPECT_EQ(now[0].start, 100u + EVENT_QUEUE_MSGS) << "the start of the event that did not fit";
  EXPECT_EQ(now[0].kind, 0);
  EXPECT_EQ(now[0].severity, EVENT_SEV_ERROR);
  EXPECT_TRUE(log.has(147, "eventlogging_send(): cannot send msg to queue"));
  eventloggingServiceTask(0);
  settle();
  EXPECT_EQ(sent_events().size(), static_cast<size_t>(EVENT_SEND_PER_TICK));
  drain();
  std::vector<Wire> rest = sent_events();
  ASSERT_EQ(rest.size(), static_cast<size_t>(EVENT_QUEUE_MSGS - EVENT_SEND_PER_TICK));
  EXPECT_EQ(rest.back().id, static_cast<uint32_t>(EVENT_QUEUE_MSGS - 1)) << "first in, first out";
  // The N queued events and the substitute count as sent, the two that found no room do not.
  EXPECT_EQ(event_counters().send - sent, static_cast<uint32_t>(EVENT_QUEUE_MSGS + 1));
  send(500);  // accepted again: the overload is over
  drain();
  EXPECT_EQ(sent_events().size(), 1u);
}

TEST_F(EventSend, AReceivedEventMustComeFromItsSenderAndHoldItsHead) {
  SyslogCapture log;
  // 20 bytes are more than the 16-byte head, so the length is no reason to refuse this one.
  std::vector<uint8_t> payload(20, 0);
  // Claims PID 9 from a multicast address that is not PID 9's route.
  ci_msg_t forged = msg(EVENT_CMD, payload, PEER_ETH, PID_BROADCAST);
  const ci_arrival_t stranger{CI_ARRIVAL_MULTICAST, 0, 0, 0x0A4D00FE};
  eventlogging_cmd(&forged, &stranger);
  EXPECT_TRUE(log.has(147, "eventlogging_cmd(): event of pid 0x09 refused: not sent by that unit"));
  // One byte short of the head. This time the arrival address is the peer's own, so the sender
  // check passes and the length is what gets it refused.
  ci_msg_t shorter = msg(EVENT_CMD, std::vector<uint8_t>(15, 0), PEER_ETH, PID_BROADCAST);
  const ci_arrival_t route{CI_ARRIVAL_MULTICAST, 0, 0, PEER_ETH_ADDR};
  eventlogging_cmd(&shorter, &route);
  EXPECT_TRUE(log.has(147, "eventlogging_cmd(): event of pid 0x09 refused: payload of 15 bytes"));
}

}  // namespace
