// XCP slave dynamic DAQ in stepped time: the information commands, allocation order and limits,
// entries checked against what they may read, DAQ packets with timestamps and prescalers, the
// start and stop commands, and what DISCONNECT, a take-over and the shutdown leave.
#include <cstring>

#include "daq_env.h"
#include "error_mgr.h"
#include "msgq.h"
#include "seram_layout.h"
#include "xcp_config.h"

using namespace xcptest;

namespace {

// Checks the slave from the tool's side: commands go out, and the answers and DAQ packets that
// come back are compared byte for byte with a known memory pattern. A list has to be built in
// order: allocate list, ODTs and entries, place the pointer, write the entries, set the mode,
// start. After that raster(n) makes one pass of event n and received_dtos() drains what the tool
// got. The slave's handle is one object shared by the cases, so the fixture frees its lists before
// each one, and the case that shuts the slave down has to stay last.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CalEnv);

// The offset is relative to the seram base, so sig() reaches through a pointer the same bytes that
// a DAQ entry names with tool_addr(SIG + off).
constexpr uint32_t SIG = SERAM_SIGPAGE_ADDR + 0x100; // signal-page bytes the test writes itself
uint8_t* sig(uint32_t off = 0) { return seram_base() + SIG + off; }

class XcpDaq : public ::testing::Test {
protected:
  // CONNECT alone is no clean start, since a connecting tool can keep its lists, hence the
  // FREE_DAQ. Byte i of the pattern holds 0xA0 + i, so a received value tells its own offset: 0xA8
  // was read at SIG + 8, 0xB0 at SIG + 16. Packets already waiting are thrown away so that they
  // don't count in the case.
  void SetUp() override {
    ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER);
    ASSERT_EQ(tool.ask(FREE_DAQ), OK_ANSWER);
    for (uint32_t i = 0; i < 64; i++) sig()[i] = static_cast<uint8_t>(0xA0 + i);
    (void)received_dtos(tool);
  }
  struct Case {
    const char* what;
    Bytes request, answer;
  };
  // The rows run in sequence on the same slave and later rows build on earlier ones. A wrong
  // answer is reported under its row's name and the run goes on, so the first failure is the one
  // to look at.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(tool.ask(c.request), c.answer);
    }
  }
  // The session status is byte 1 of the answer. 0xEE is returned when the answer is too short to
  // have one, which keeps the index within the vector.
  uint8_t status() {
    Bytes a = tool.ask(GET_STATUS);
    return a.size() > 1 ? a[1] : 0xEE;
  }
  // List 0 on the event: two ODTs, ODT 0 with 4 + 2 bytes, ODT 1 with 1 byte; started.
  void two_odt_list(uint16_t event, uint8_t prescaler = 1) {
    // A successful WRITE_DAQ moves the pointer to the next entry, so the 2-byte write lands in
    // entry 1 without a SET_DAQ_PTR of its own. It doesn't cross into the next ODT, which is why
    // ODT 1 needs a pointer. The 10 in the second address is its PID; 9 in that place is refused
    // as foreign.
    run({
        {"ALLOC_DAQ", alloc_daq(1), OK_ANSWER},
        {"ALLOC_ODT", alloc_odt(0, 2), OK_ANSWER},
        {"entries 0", alloc_entry(0, 0, 2), OK_ANSWER},
        {"entries 1", alloc_entry(0, 1, 1), OK_ANSWER},
        {"pointer", set_ptr(0, 0, 0), OK_ANSWER},
        {"4 bytes", write_daq(4, tool_addr(SIG)), OK_ANSWER},
        {"2 bytes", write_daq(2, tool_addr(SIG + 8, 10)), OK_ANSWER},
        {"pointer 1", set_ptr(0, 1, 0), OK_ANSWER},
        {"1 byte", write_daq(1, tool_addr(SIG + 16)), OK_ANSWER},
        {"mode", set_mode(0, event, prescaler), OK_ANSWER},
        {"start", start_stop(1, 0), START_ANSWER},
    });
  }
  Tool tool;
};

TEST_F(XcpDaq, InformationCommandsDescribeTheDaqProcessorAndItsEvents) {
  // There are four lists and four events, numbered 0 to 3, so number 4 is the first one refused
  // with 0x22. A command shorter than its layout gets 0x21 instead.
  run({
      {"processor", {0xDA}, {0xFF, 0x13, 4, 0, 4, 0, 0, 0x80}},
      {"resolution", {0xD9}, {0xFF, 1, 252, 1, 252, 0x5C, 1, 0}},
      {"list 3", {0xD8, 0, 3, 0}, {0xFF, 0x06, 1, 255, 0, 0}},
      {"list 4", {0xD8, 0, 4, 0}, err(0x22)},
      {"event 0", {0xD7, 0, 0, 0}, {0xFF, 0x04, 1, 0, 1, 8, 12}},
      {"event 1", {0xD7, 0, 1, 0}, {0xFF, 0x04, 1, 0, 1, 7, 13}},
      {"event 2", {0xD7, 0, 2, 0}, {0xFF, 0x04, 1, 0, 1, 6, 14}},
      {"event 3", {0xD7, 0, 3, 0}, {0xFF, 0x04, 1, 0, 0, 0, 15}},
      {"event 4", {0xD7, 0, 4, 0}, err(0x22)},
      {"short ALLOC_ODT", {0xD4, 0, 0}, err(0x21)},
  });
  ASSERT_EQ(plat_clock_step(3), 0);
  // Time moves only by plat_clock_step(), so the timestamp read here must equal the one in the
  // later answer exactly, with no tolerance.
  const uint32_t now = time_getTimestamp();
  Bytes clock = tool.ask({0xDC});
  ASSERT_EQ(clock.size(), 8u);
  EXPECT_EQ(Bytes(clock.begin(), clock.begin() + 4), (Bytes{0xFF, 0, 0, 0}));
  // The clock is sent low byte first: 10 27 00 00 would be 0x2710, or 10000.
  EXPECT_EQ(uint32_t{clock[4]} | uint32_t{clock[5]} << 8 | uint32_t{clock[6]} << 16 | uint32_t{clock[7]} << 24, now);
}

TEST_F(XcpDaq, PacketsCarryListOdtTheTimestampInOdtZeroOnlyAndTheValues) {
  two_odt_list(2);
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, XCP_SESSION_DAQ_RUNNING);
  raster(2);
  const uint32_t ts = time_getTimestamp();
  std::vector<Dto> got = received_dtos(tool);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].odt, 0);
  EXPECT_EQ(got[0].list, 0);
  EXPECT_EQ(got[0].timestamp, ts);
  // Both entries of ODT 0 are packed without a gap: four bytes from SIG, then two from SIG + 8,
  // although the addresses between them are not measured.
  EXPECT_EQ(got[0].values, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA8, 0xA9}));
  EXPECT_EQ(got[1].odt, 1);
  EXPECT_EQ(got[1].values, (Bytes{0xB0})) << "no timestamp in ODT 1";
  EXPECT_EQ(got[1].ctr, got[0].ctr + 1);
  // other events send nothing of it
  xcpSendDAQ(0);
  xcpSendDAQ(1);
  xcpSendDAQ(3);
  // Event 4 is one past the last event, so this call also checks that a number outside the range
  // sends nothing.
  xcpSendDAQ(4);
  EXPECT_TRUE(received_dtos(tool).empty());
  // a value changed between two passes is in the next one
  sig()[0] = 0x11;
  raster(2);
  got = received_dtos(tool);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].values[0], 0x11);
}

// The first pass after the start sends, then two are skipped: 1, 4, 7, 10. The packets are drained
// inside the loop, as otherwise a packet of pass 1 would also be counted for pass 2.
TEST_F(XcpDaq, PrescalerThreeOnEventTwoSendsEveryThirdMillisecondFromTheFirst) {
  two_odt_list(2, 3);
  std::vector<int> sent;
  for (int ms = 1; ms <= 10; ms++) {
    raster(2);
    if (!received_dtos(tool).empty()) sent.push_back(ms);
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 4, 7, 10}));
}

// ODT 1 gets no entries while ODT 2 has a valid one. Sending ends at the first empty ODT, so only
// ODT 0 arrives and ODT 2 is never reached.
TEST_F(XcpDaq, AnOdtWithoutEntriesEndsTheListsPackets) {
  run({
      {"ALLOC_DAQ", alloc_daq(1), OK_ANSWER},
      {"ALLOC_ODT", alloc_odt(0, 3), OK_ANSWER},
      {"entries 0", alloc_entry(0, 0, 1), OK_ANSWER},
      {"entries 2", alloc_entry(0, 2, 1), OK_ANSWER},
      {"write 0", set_ptr(0, 0, 0), OK_ANSWER},
      {"value 0", write_daq(1, tool_addr(SIG)), OK_ANSWER},
      {"write 2", set_ptr(0, 2, 0), OK_ANSWER},
      {"value 2", write_daq(1, tool_addr(SIG)), OK_ANSWER},
      {"mode", set_mode(0, 1), OK_ANSWER},
      {"select", start_stop(2, 0), START_ANSWER},
  });
  raster(1);
  EXPECT_TRUE(received_dtos(tool).empty()) << "a selected list does not run";
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, 0);
  // Mode 2 of START_STOP_DAQ_LIST only marked the list. START_STOP_SYNCH with mode 1 is what
  // starts the marked lists, so the running bit and the packets appear from here on.
  EXPECT_EQ(tool.ask(synch(1)), OK_ANSWER);
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, XCP_SESSION_DAQ_RUNNING);
  raster(1);
  std::vector<Dto> got = received_dtos(tool);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].odt, 0);
}

// A packet has room for 252 value bytes, and the 4-byte timestamp leaves 248 of them in ODT 0.
// With 248 in entry 0, one more byte makes 249 and gets 0x30. Once entry 0 is rewritten with 247,
// its old size no longer counts and 247 + 1 fits exactly. That write also moves the pointer past
// entry 1, so the next one gets 0x22.
TEST_F(XcpDaq, EntriesFillAnOdtTo248BytesInOdtZeroAnd252InTheOthers) {
  run({
      {"ALLOC_DAQ", alloc_daq(1), OK_ANSWER},
      {"ALLOC_ODT", alloc_odt(0, 2), OK_ANSWER},
      {"entries 0", alloc_entry(0, 0, 2), OK_ANSWER},
      {"entries 1", alloc_entry(0, 1, 1), OK_ANSWER},
      {"248 bytes in ODT 0", write_daq(248, tool_addr(0x1000)), OK_ANSWER},
      {"one more byte", write_daq(1, tool_addr(0x1000)), err(0x30)},
      {"rewritten smaller", set_ptr(0, 0, 0), OK_ANSWER},
      {"247 bytes", write_daq(247, tool_addr(0x1000)), OK_ANSWER},
      {"now the byte fits", write_daq(1, tool_addr(SIG)), OK_ANSWER},
      {"pointer past the last entry", write_daq(1, tool_addr(SIG)), err(0x22)},
      {"252 bytes in ODT 1", set_ptr(0, 1, 0), OK_ANSWER},
      {"252", write_daq(252, tool_addr(0x2000)), OK_ANSWER},
      {"to the area's end", set_ptr(0, 1, 0), OK_ANSWER},
      {"ending at 0x60000", write_daq(4, tool_addr(0x5FFFC)), OK_ANSWER},
      {"mode", set_mode(0, 0), OK_ANSWER},
      {"start", start_stop(1, 0), START_ANSWER},
  });
  raster(0);
  std::vector<Dto> got = received_dtos(tool);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].values.size(), 248u);
  // The last byte of ODT 0 comes from entry 1, so it is left out here and compared with the
  // pattern below. ODT 1 carries 4 bytes and not 252 because its only entry was written twice and
  // the later write replaced the first.
  EXPECT_EQ(Bytes(got[0].values.begin(), got[0].values.end() - 1), memory(0x1000, 247));
  EXPECT_EQ(got[0].values.back(), 0xA0);
  EXPECT_EQ(got[1].values, memory(0x5FFFC, 4));
}

// Each refusal answers its code and changes nothing: the running list's packets and the error
// memory stay as they were.
TEST_F(XcpDaq, BadCommandsAnswerTheirCodeAndLeaveRunningListsAndErrorMemory) {
  // These two run before any list exists, since a successful ALLOC_DAQ would change what the first
  // one answers.
  ASSERT_EQ(tool.ask(alloc_odt(0, 1)), err(0x29)) << "ALLOC_ODT before ALLOC_DAQ";
  ASSERT_EQ(tool.ask(alloc_daq(5)), err(0x22)) << "ALLOC_DAQ 5";
  two_odt_list(2);
  raster(2);
  const std::vector<Dto> before = received_dtos(tool);
  ASSERT_EQ(before.size(), 2u);
  error_mgr_entry_t errors[ERROR_MGR_ENTRIES];
  memcpy(errors, ErrorMgr_DataBlock, sizeof errors);
  // The address class sits in the bits from 18 upwards, so class 31 begins at 0x7C0000 and 0x7FFFF
  // still belongs to class 1.
  const uint32_t vc_class = 31u << 18;
  // The pointer is placed twice, and the refused writes after each placing all aim at the same
  // entry. In the last row ODT 0 holds 4 + 2 bytes: taking back the 2 and adding 245 gives 249,
  // one more than the 248 allowed. A size check that forgot the other entry would let it through.
  run({
      {"ALLOC_DAQ twice", alloc_daq(1), err(0x29)},
      {"ALLOC_ODT list 4", alloc_odt(4, 1), err(0x22)},
      {"ALLOC_ODT list 1", alloc_odt(1, 1), err(0x22)},
      {"ALLOC_ODT_ENTRY ODT 2", alloc_entry(0, 2, 1), err(0x22)},
      {"SET_DAQ_PTR list 4", set_ptr(4, 0, 0), err(0x22)},
      {"SET_DAQ_PTR entry 2", set_ptr(0, 0, 2), err(0x22)},
      {"SET_DAQ_LIST_MODE event 4", set_mode(0, 4), err(0x22)},
      {"SET_DAQ_LIST_MODE list 4", set_mode(4, 0), err(0x22)},
      {"START_STOP_DAQ_LIST mode 3", start_stop(3, 0), err(0x27)},
      {"START_STOP_DAQ_LIST list 4", start_stop(1, 4), err(0x22)},
      {"START_STOP_SYNCH mode 3", synch(3), err(0x22)},
      {"pointer for the bad entries", set_ptr(0, 1, 0), OK_ANSWER},
      {"0x5FFFE size 4", write_daq(4, tool_addr(0x5FFFE)), err(0x22)},
      {"0x60000", write_daq(1, tool_addr(0x60000)), err(0x22)},
      {"class 1 beyond the area", write_daq(1, tool_addr(0x7FFFF)), err(0x22)},
      {"extension 1", write_daq(1, tool_addr(SIG), 0xFF, 1), err(0x22)},
      {"foreign PID", write_daq(1, tool_addr(SIG, 9)), err(0x22)},
      {"size 8 on class 31", write_daq(8, tool_addr(vc_class | 0x100)), err(0x22)},
      {"size 3 on class 28", write_daq(3, tool_addr(28u << 18)), err(0x22)},
      {"size 16 on a conversion page", write_daq(16, tool_addr(1u << 23)), err(0x22)},
      {"size 0", write_daq(0, tool_addr(SIG)), err(0x22)},
      {"bit offset 3", write_daq(1, tool_addr(SIG), 3), err(0x22)},
      {"pointer to ODT 0", set_ptr(0, 0, 1), OK_ANSWER},
      {"249 bytes in ODT 0", write_daq(249, tool_addr(0x1000)), err(0x30)},
      {"245 bytes in place of 2, beside the 4 of entry 0", write_daq(245, tool_addr(0x1000)), err(0x30)},
  });
  EXPECT_EQ(memcmp(errors, ErrorMgr_DataBlock, sizeof errors), 0) << "the error memory changed";
  EXPECT_GE(log_count("XCP WRITE_DAQ: Bit Offset not supported."), 1);
  raster(2);
  const std::vector<Dto> after = received_dtos(tool);
  ASSERT_EQ(after.size(), 2u);
  // Only the values are compared, because counters and timestamps go on from pass to pass.
  for (size_t i = 0; i < 2; i++) EXPECT_EQ(after[i].values, before[i].values);
  // the pointer did not move: the entry the refusals aimed at is written now
  EXPECT_EQ(tool.ask(write_daq(2, tool_addr(SIG + 32))), OK_ANSWER);
  raster(2);
  const std::vector<Dto> rewritten = received_dtos(tool);
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[0].values, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xC0, 0xC1}));
}

TEST_F(XcpDaq, ListModeMovesAListToItsNewEventOnly) {
  two_odt_list(2);
  // An accepted mode takes the list off its old event and stops it, so it needs a new start. A
  // refused mode, such as event 4, leaves a running list alone.
  EXPECT_EQ(tool.ask(set_mode(0, 1)), OK_ANSWER);
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, 0) << "the mode stops the list";
  EXPECT_EQ(tool.ask(start_stop(1, 0)), START_ANSWER);
  raster(2);
  EXPECT_TRUE(received_dtos(tool).empty()) << "no longer on event 2";
  raster(1);
  EXPECT_EQ(received_dtos(tool).size(), 2u);
}

TEST_F(XcpDaq, StopSynchFlushesAndNothingFollowsItsAnswer) {
  two_odt_list(2);
  raster(2); // two packets wait in the transport's buffer
  tool.send(synch(0));
  // Both commands are sent without waiting for answers, so the slave has to have taken them before
  // the next pass. Otherwise that pass could still find the list running and add two packets.
  ASSERT_NO_FATAL_FAILURE(wait_taken(static_cast<uint16_t>(tool.send(GET_STATUS))));
  raster(2);
  xcpEthDtoFlush(&xcpHandle);
  settle();
  std::vector<Datagram> order;
  // One datagram can carry several packets, so they are unpacked into one sequence before their
  // order is compared.
  for (const Bytes& d : tool.raw_pending())
    for (const Datagram& g : unpack(d)) order.push_back(g);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0].packet[0], 0) << "the waiting packets come first";
  EXPECT_EQ(order[1].packet[0], 1);
  EXPECT_EQ(order[2].packet, OK_ANSWER);
  EXPECT_EQ(order[3].packet, STATUS_ANSWER) << "then nothing of the stopped list";
}

TEST_F(XcpDaq, SelectedListsStartAndStopTogether) {
  // The list is already running when it is selected. Stopping the selected lists also clears the
  // selection, which is why the start that follows answers OK but starts nothing.
  two_odt_list(2);
  run({
      {"select", start_stop(2, 0), START_ANSWER},
      {"stop the selected", synch(2), OK_ANSWER},
      {"start the selected: none is", synch(1), OK_ANSWER},
  });
  raster(2);
  EXPECT_TRUE(received_dtos(tool).empty());
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, 0);
}

TEST_F(XcpDaq, FreeDaqDisconnectAndReallocationLeaveNothingSending) {
  two_odt_list(2);
  EXPECT_EQ(tool.ask(FREE_DAQ), OK_ANSWER);
  EXPECT_EQ(status() & XCP_SESSION_DAQ_RUNNING, 0);
  // The event table is looked at directly, as an entry left there would point a later pass at a
  // freed list.
  for (int16_t e : xcpHandle.daq.eventList) EXPECT_EQ(e, XCP_EVENT_NO_LIST);
  raster(2);
  EXPECT_TRUE(received_dtos(tool).empty());
  // reallocating ODTs drops the old ones with their entries
  two_odt_list(2);
  // No SET_DAQ_LIST_MODE is sent before the start, so the event set earlier has to outlast the new
  // ODTs. Only ODTs and entries are replaced.
  run({
      {"ODTs again", alloc_odt(0, 1), OK_ANSWER},
      {"entries again", alloc_entry(0, 0, 1), OK_ANSWER},
      {"the old pointer names no entry now", write_daq(1, tool_addr(SIG + 3)), err(0x22)},
      {"pointer", set_ptr(0, 0, 0), OK_ANSWER},
      {"the new entry", write_daq(1, tool_addr(SIG + 3)), OK_ANSWER},
      {"start", start_stop(1, 0), START_ANSWER},
  });
  raster(2);
  std::vector<Dto> got = received_dtos(tool);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].values, (Bytes{0xA3}));
  // DISCONNECT frees; a new session starts without lists
  EXPECT_EQ(tool.ask(DISCONNECT), OK_ANSWER);
  raster(2);
  EXPECT_TRUE(received_dtos(tool).empty());
  EXPECT_EQ(tool.ask(CONNECT), CONNECT_ANSWER);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(tool.ask(alloc_odt(0, 1)), err(0x29));
}

TEST_F(XcpDaq, TheSameToolConnectingAgainKeepsItsListsAToolTakingOverFreesThem) {
  two_odt_list(2);
  ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER);
  raster(2);
  EXPECT_EQ(received_dtos(tool).size(), 2u);
  Tool other;
  // The owner counts as present until the time-out has run, so without this step the other tool's
  // CONNECT would get no answer. The constant is in seconds, the step in milliseconds.
  ASSERT_EQ(plat_clock_step(static_cast<int>(XCP_MASTER_PRESENT_TIMEOUT_S * 1000)), 0);
  ASSERT_EQ(other.ask(CONNECT), CONNECT_ANSWER);
  EXPECT_EQ(xcpHandle.daq.listCount, 0);
  raster(2);
  EXPECT_TRUE(received_dtos(other).empty());
  EXPECT_TRUE(received_dtos(tool).empty());
  EXPECT_EQ(other.ask(alloc_odt(0, 1)), err(0x29));
}

TEST_F(XcpDaq, AFullTransmitQueueLosesPacketsAndSaysSo) {
  two_odt_list(2);
  MSG_Q_ID real = xcpHandle.txQueue;
  MSG_Q_ID small = msgQCreate(1, XCP_TX_MSG_SIZE, MSG_Q_FIFO); // nobody reads it
  ASSERT_NE(small, nullptr);
  // The counter isn't assumed to start at zero here, so the case checks the difference.
  const uint32_t lost = xcpHandle.daq.dtosLost.load();
  xcpHandle.txQueue = small;
  // The queue has one place: ODT 0 takes it and ODT 1 is lost, which makes exactly one loss.
  raster(2);
  // The real queue goes back before the next command and before the small one is deleted, so the
  // handle never keeps a deleted queue.
  xcpHandle.txQueue = real;
  EXPECT_EQ(xcpHandle.daq.dtosLost.load(), lost + 1) << "ODT 1 found the queue full";
  EXPECT_GE(log_count("xcpSendDAQ: transmit queue full, DTO of list 0 ODT 1 lost"), 1);
  EXPECT_EQ(msgQDelete(small), OK);
  raster(2);
  EXPECT_EQ(received_dtos(tool).size(), 2u) << "the next pass goes out whole";
}

TEST_F(XcpDaq, ShutdownStopsEveryList) {
  two_odt_list(1);
  xcp_shutdown_now();
  raster(1);
  // The state is read from the handle because a slave that was shut down answers no GET_STATUS.
  EXPECT_EQ(xcpHandle.daq.lists[0].state, XCP_DAQ_STOPPED);
  EXPECT_EQ(xcpHandle.sessionStatus & XCP_SESSION_DAQ_RUNNING, 0);
  // the last case of this process: the slave stays shut down
}

}  // namespace
