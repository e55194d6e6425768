// Event channels in a stepped unit: an eventcfg.xml on a temporary "cfg:" watching data-page cells of this unit through
// its own server; each edge's record, the hold in Cfg_events_arr, and configurations refused with line and column.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../support/temp_drive.h"
#include "eventchannels.h"
#include "eventlogging.h"
#include "gw_env.h"
#include "gw_own_unit.h"
#include "seram_layout.h"
#include "timeserv.h"

namespace {
// Writes event configurations as XML, has eventchannels_build() read them, and changes the watched
// cells by hand while the clock is stepped. body10() samples and delivers the cells,
// eventChannels_10ms() then evaluates them, and an edge arrives at sink(), which stores it for
// take(). The channels are process-wide: once a build has succeeded, a further one is refused, so
// the test of bad files has to run before the one that builds three events.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// Free cells far behind any record of the channel array.
constexpr uint32_t CELLS = seram_addr::CfgMat_VC_config + 60000;
template <typename T>
void set_cell(uint32_t i, T v) {
  // Both pages get the value, so a cell reads the same whichever page is sampled. Cells are 4
  // bytes apart: a T wider than that would run into the next cell.
  auto* area = reinterpret_cast<uint8_t*>(&seram_area);
  memcpy(area + SERAM_REFPAGE_ADDR + CELLS + 4 * i, &v, sizeof v);
  memcpy(area + SERAM_WORKPAGE_ADDR + CELLS + 4 * i, &v, sizeof v);
}

struct Sent {
  evch_record_t rec;
  std::string name, text;
  uint64_t tick;
};
std::mutex g_lock;
std::vector<Sent> g_sent;
void sink(const evch_record_t& r, const char* name, const char* text) {
  std::lock_guard<std::mutex> l(g_lock);
  g_sent.push_back({r, name, text, tickGet()});
}
// Empties the store as it returns it, so a check sees just the records since the previous call.
std::vector<Sent> take() {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<Sent> out;
  out.swap(g_sent);
  return out;
}

// The gateway steps come first, so that samples they deliver can be evaluated in the same tick.
void body10(int r) {
  gwtest::own_unit_body10(r);
  eventChannels_10ms();
}
void run_ms(int ms) {
  for (int i = 0; i < ms; i++) ASSERT_EQ(plat_clock_step(1), 0);
}
// Counts over the whole log file, so callers compare with a count taken before or look for a text
// that has not been logged yet.
int logged(const char* text) {
  EXPECT_EQ(plat_clock_step(0), 0);
  return count_in(unit_file("log/syslog.log"), text);
}

// The address carries the unit in its top byte and the cell's offset below it. extra is pasted in
// directly behind idx, so it needs its own leading blank. idx 3 gives the name ev3 and the eventId
// 103.
std::string event(int idx, const char* edge, const char* type, uint32_t cell, const char* mask = "0",
                  const char* severity = "Warning", int delay = 100, const char* extra = "") {
  char b[640];
  snprintf(b, sizeof b,
           "  <Event name=\"ev%d\" text=\"text of event %d\" evMeasChDelayTime=\"%d\" severity=\"%s\" "
           "triggerEdge=\"%s\" eventId=\"%d\" idx=\"%d\"%s>\n"
           "    <other/>\n"
           "    <triggerInput type=\"%s\" adr=\"%X\" mask=\"%s\" a=\"0\" b=\"1\" c=\"0\" d=\"0\" e=\"0\" f=\"1\" "
           "name=\"cell%u\"/>\n"
           "  </Event>\n",
           idx, idx, delay, severity, edge, 100 + idx, idx, extra, type, (gwtest::OWN << 24) | (CELLS + 4 * cell), mask,
           cell);
  return b;
}
std::string file_of(const std::string& events) {
  return "<?xml version=\"1.0\"?>\n<EventList>\n" + events + "</EventList>\n";
}

// The line xmllint names for a file that is not well-formed, 0 when it takes the file.
int xmllint_line(const std::string& path) {
  FILE* p = popen(("xmllint --noout '" + path + "' 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char line[512] = {};
  int n = 0;
  if (fgets(line, sizeof line, p) != nullptr) {
    const std::string s(line);
    // Searching from behind the path keeps a colon inside it from being taken for the separator:
    // in "eventcfg.xml:8: parser error" atoi then reads 8.
    const size_t colon = s.find(':', path.size());
    if (colon != std::string::npos) n = atoi(s.c_str() + colon + 1);
  }
  (void)pclose(p);
  return n;
}

TEST(EventChannels, BadFilesAreRefusedWithLineAndColumnAndNoChannelRuns) {
  TempDrive cfg;
  ASSERT_TRUE(cfg.ok());
  std::string fifty_one;
  // The modulo keeps idx within 0 to 49, so it is the number of events that is refused and not an
  // index; the 51st reuses idx 0.
  for (int i = 0; i < 51; i++) fifty_one += event(i % 50, "rising", "FLOAT", 0);
  std::string no_id = event(0, "rising", "FLOAT", 0);
  no_id.erase(no_id.find(" eventId=\"100\""), strlen(" eventId=\"100\""));
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"no eventId", file_of(no_id), "mandatory attribute not found"},
      {"idx 50", file_of(event(50, "rising", "FLOAT", 0)), "illegal index"},
      {"an unknown severity", file_of(event(1, "rising", "FLOAT", 0, "0", "Fatal")), "unsupported severity"},
      {"an unknown edge", file_of(event(1, "up", "FLOAT", 0)), "illegal trigger mode"},
      {"a 51st event", file_of(fifty_one), "events exceed supported number"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cfg.write("eventcfg.xml", c.text));
    const int before = logged(c.message);
    EXPECT_EQ(0, eventchannels_build("cfg:/eventcfg.xml")) << c.what;
    EXPECT_EQ(before + 1, logged(c.message)) << c.what;
    EXPECT_EQ(0u, eventchannels_test_count(nullptr)) << c.what;
  }
  // A stray closing tag: the reader's line is the one xmllint names.
  ASSERT_TRUE(cfg.write("eventcfg.xml", file_of(event(0, "rising", "FLOAT", 0)) + "</Event>\n"));
  const int line = xmllint_line(cfg.host("eventcfg.xml"));
  ASSERT_GT(line, 0);
  EXPECT_EQ(0, eventchannels_build("cfg:/eventcfg.xml"));
  const std::string log = unit_file("log/syslog.log");
  const size_t at = log.rfind("eventchannels::eventchannels(): ");
  ASSERT_NE(at, std::string::npos);
  const std::string msg = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(msg.find("line " + std::to_string(line)), std::string::npos) << msg;
  EXPECT_EQ(0u, eventchannels_test_count(nullptr));
}

TEST(EventChannels, EachEdgeSendsOneEventAndHoldsItsFlag) {
  TempDrive cfg;
  ASSERT_TRUE(cfg.ok());
  // The start values decide which edge can come first: cell 1 has bit 1 set and can fall, cells 0
  // and 2 are zero and can rise.
  set_cell<float>(0, 0.0f);
  set_cell<uint8_t>(1, 0x02);
  set_cell<int16_t>(2, 0);
  const std::string events = event(3, "rising", "FLOAT", 0, "0", "Alert", 100) +
                             event(7, "falling", "UINT8", 1, "02", "Info", 300) +
                             event(9, "both", "SINT16", 2, "0", "Error", 5) +
                             "  <Event name=\"empty\" text=\"\" evMeasChDelayTime=\"0\" severity=\"Info\" "
                             "triggerEdge=\"rising\" eventId=\"1\" idx=\"20\"/>\n";
  ASSERT_TRUE(cfg.write("eventcfg.xml", file_of(events)));
  eventchannels_test_sink = sink;
  gwtest::own_unit_ini();
  EXPECT_EQ(raster_hookFunction("t10ms", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  EXPECT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();
  ASSERT_EQ(1, eventchannels_build("cfg:/eventcfg.xml"));
  uint32_t lists = 0;
  EXPECT_EQ(3u, eventchannels_test_count(&lists)) << "the empty event is skipped";
  EXPECT_EQ(1u, lists) << "one PID, one list";
  EXPECT_EQ(1, logged("Eventlogging channel setup with 3/50 events"));
  EXPECT_EQ(1, logged("eventchannels::eventchannels(): illegal delay time 300 ms, using 250 ms instead"));
  EXPECT_EQ(0, eventchannels_build("cfg:/eventcfg.xml"));
  EXPECT_EQ(1, logged("eventchannels::eventchannels(): init called a 2nd time?!"));
  run_ms(1000);
  EXPECT_TRUE(take().empty()) << "values present from the start are no edges";

  // Rising: one event, the flag for the edge's tick and 9 more.
  const auto handed = [] { return event_counters().send.load() + event_counters().discarded.load(); };
  // Sent and discarded are added up because the hand-over is what counts here, whatever event
  // logging then does with the event.
  const uint32_t handed0 = handed();
  set_cell<float>(0, 1.0f);
  uint64_t set_at = tickGet();
  int ticks_with_flag = 0;
  // 400 ms is longer than the hold, so the sum also shows that the flag drops again: 100 ms in 10
  // ms ticks makes 10.
  for (int i = 0; i < 40; i++) {
    run_ms(10);
    ticks_with_flag += Cfg_events_arr[3];
  }
  std::vector<Sent> s = take();
  ASSERT_EQ(1u, s.size());
  // The low part is idx 3, not the eventId 103 from the file.
  EXPECT_EQ(0x02000003u, s[0].rec.id);
  EXPECT_EQ(0u, s[0].rec.duration);
  EXPECT_EQ(2, s[0].rec.kind);
  EXPECT_EQ(1, s[0].rec.severity);
  EXPECT_EQ("ev3", s[0].name);
  EXPECT_EQ("text of event 3", s[0].text);
  EXPECT_EQ(handed0 + 1, handed()) << "the event went to event logging";
  EXPECT_LE(s[0].tick - set_at, 40u);
  EXPECT_EQ(10, ticks_with_flag) << "100 ms: the edge's tick and 9 more";
  set_cell<float>(0, 0.0f);
  run_ms(100);
  EXPECT_TRUE(take().empty()) << "a rising event ignores the fall";

  // Falling through the mask: bit 1 of the byte.
  set_cell<uint8_t>(1, 0x01);  // bit 1 clear: 0
  run_ms(100);
  s = take();
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0x02000007u, s[0].rec.id);
  EXPECT_EQ(6, s[0].rec.severity);
  // 0x03 & 0x02 is 2 again: a rise, which a falling event does not report.
  set_cell<uint8_t>(1, 0x03);
  run_ms(100);
  EXPECT_TRUE(take().empty());

  // Both edges in consecutive tests: open, then closed after about 10 ms (100 in 100 µs units).
  set_cell<int16_t>(2, -5);
  run_ms(10);
  set_cell<int16_t>(2, 0);
  run_ms(100);
  s = take();
  ASSERT_EQ(2u, s.size());
  // The opening record goes out before the end is known, so its duration is all ones; the closing
  // one repeats the start and brings the length.
  EXPECT_EQ(0xFFFFFFFFu, s[0].rec.duration);
  EXPECT_EQ(3, s[0].rec.severity);
  EXPECT_EQ(s[0].rec.start, s[1].rec.start);
  // The tolerance is one 10 ms tick either way, so 0 to 200 units pass.
  EXPECT_NEAR(100.0, static_cast<double>(s[1].rec.duration), 100.0);
  eventchannels_test_sink = nullptr;
}

}  // namespace
