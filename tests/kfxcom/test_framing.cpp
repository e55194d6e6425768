// Channel framing on real loopback connections: send buffers, data and command records read and checked, the raster senders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "appman.h"
#include "bc2_internal.h"
#include "dynkomm.h"
#include "kfxcom_be.h"
#include "net.h"
#include "raster.h"
#include "routing.h"
#include "sernet.h"

namespace {

constexpr uint16_t OWN = 5, PEER = 9, OTHER = 11;
// All three lie in the loopback network, which the one-byte mask in SetUp covers. OWN_ADDR is the
// numeric form of the text copied to device_ip_addr.
constexpr uint32_t OWN_ADDR = 0x7F000002, PEER_ADDR = 0x7F000003, OTHER_ADDR = 0x7F000004;

// This runs once for the whole program, not once per test, so FIFOs left by one test would still
// be in the table for the next. The fixture's TearDown frees them for that reason.
struct FramingEnv : ::testing::Environment {
  void SetUp() override {
    app_pid = OWN;
    std::strcpy(device_ip_addr, "127.0.0.2");
    net_set_unit_address(OWN_ADDR, 0xFF000000);
    ASSERT_EQ(dynkomm_ini(), 1);
    SerNet_man_ini();
  }
};
// The initialiser registers the environment before main runs. GoogleTest owns the object from then
// on and deletes it itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FramingEnv);

// A discovery record of a unit that does not hear this one yet (no channels asked for).
void announce(uint16_t pid, uint32_t addr, uint16_t version) {
  std::vector<uint8_t> b(60, 0);
  be_put32(&b[0], addr);
  be_put16(&b[10], pid);
  be_put32(&b[12], 1000);
  be_put32(&b[48], 200);
  be_put32(&b[52], 1);
  // The version sits in the last four bytes. For 0x0200 the record is cut to 56 bytes, which takes
  // the version field away, so the shorter length is all that marks the old format.
  be_put16(&b[56], version);
  if (version == 0x0200) b.resize(56);
  ASSERT_EQ(bc2_receive_record(b.data(), b.size(), addr, 9851), BC2_RX_KEPT);
}

// A connected TCP pair on loopback: [0] the unit's end, [1] the peer's.
void tcp_pair(int (&fd)[2]) {
  // The port is left at zero, so the system picks a free one and getsockname fetches it for the
  // connect. One thread can do both ends because the listen backlog completes the connect before
  // accept is called.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  fd[0] = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd[0], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  fd[1] = accept(l, nullptr, nullptr);
  ASSERT_GE(fd[1], 0);
  close(l);
}

// A short read fails the test but still returns n bytes, the rest of them zero, so the caller's
// comparison fails as well instead of crashing.
std::vector<uint8_t> read_exactly(int fd, size_t n) {
  std::vector<uint8_t> b(n);
  EXPECT_EQ(bc2_recv_packet(fd, b.data(), n, 5000), static_cast<ssize_t>(n));
  return b;
}

// Bytes waiting at fd now (0 when none arrives within a short look).
size_t pending(int fd) {
  // Counting takes the bytes off the stream, so they are gone for a later read_exactly. The tests
  // call this where they expect 0.
  uint8_t b[8192];
  size_t n = 0;
  for (ssize_t r; (r = net_recv(fd, b, sizeof b, 100)) > 0;) n += static_cast<size_t>(r);
  return n;
}

// The length field comes from the payload, so records built here agree with themselves. Tests that
// need a false length cut the result afterwards.
std::vector<uint8_t> record(uint16_t dst, uint32_t handle, std::vector<uint8_t> payload) {
  std::vector<uint8_t> b(SERNET_HEADER_SIZE);
  sernet_header_put(b.data(), {dst, static_cast<uint16_t>(payload.size()), handle});
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Values wrap after 255, so long payloads repeat every 256 bytes. Different first values keep two
// payloads apart.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The unit's data channel to PEER is put on fd[0], and the test plays the peer on fd[1]. It calls
// the senders and receivers itself, so each step is finished before the next check.
struct Framing : ::testing::Test {
  int fd[2] = {-1, -1};
  bc2_channel_t* ch = nullptr;
  std::vector<uint32_t> handles;

  void SetUp() override {
    routing_ini();
    bc2_own_record_ini();
    announce(PEER, PEER_ADDR, 0x0205);
    announce(OTHER, OTHER_ADDR, 0x0205);
    ch = BC2_create_channel_config(&hosts_list[PEER], BC2_CH_DK);
    ASSERT_NE(ch, nullptr);
    tcp_pair(fd);
    // Storing the socket directly takes the place of the connection set-up.
    ch->socket.store(fd[0]);
    ch->udp_addr = PEER_ADDR;
    ch->udp_port = 9852;
  }
  void TearDown() override {
    // The channel lets go of the socket before it is closed; otherwise it would keep a descriptor
    // number that the next test's sockets may be given.
    ch->socket.store(-1);
    for (uint32_t h : handles) (void)dynkomm_fifo_free(h);
    close(fd[0]);
    close(fd[1]);
  }
  // A receiving FIFO of this unit filled by owner.
  dynkomm_fifo_t* receiving(uint16_t owner, uint16_t size, uint16_t flags, uint16_t count = 4) {
    // A helper that returns a value cannot use ASSERT, which returns void. After a failed EXPECT
    // here the result may be null.
    uint32_t h = dynkomm_fifo_reserve(owner);
    EXPECT_EQ(dynkomm_fifo_activate(h, owner, R10ms, count, size, flags), h);
    dynkomm_fifo_t* f = nullptr;
    EXPECT_EQ(dynkomm_get_fifo(h, &f), 1);
    handles.push_back(h);
    return f;
  }
  // A source FIFO of this unit for PEER, in sending.
  dynkomm_fifo_t* source(uint16_t raster, uint16_t size, uint16_t flags, uint32_t target) {
    uint32_t h = dynkomm_fifo_reserve(OWN);
    EXPECT_EQ(dynkomm_fifo_prepare(h), 1);
    dynkomm_fifo_t* f = dynkomm_fifo_create(h, OWN, target, PEER, raster, 8, size, flags);
    EXPECT_NE(f, nullptr);
    // Set by hand before sending starts, as no exchange with the peer opens the path in these
    // tests.
    f->path_open = 1;
    EXPECT_EQ(SerNet_man_start_sending(f), 1);
    handles.push_back(h);
    return f;
  }
  void from_peer(const std::vector<uint8_t>& b) { ASSERT_EQ(write(fd[1], b.data(), b.size()), static_cast<ssize_t>(b.size())); }
};

TEST_F(Framing, AHalfThatCannotTakeTheRecordIsSentFirstAndTheRecordStartsTheOther) {
  // With its 8-byte header the big record takes 1460 bytes of a half. The small one needs 16 more,
  // and 1476 is more than a half holds.
  const sernet_header_t big{PEER, 1452, 0x1234}, small{PEER, 8, 0x5678};
  const std::vector<uint8_t> a = bytes(1452, 1), b = bytes(8, 100);
  EXPECT_EQ(dyncom_send_eth(&big, a.data()), SERNET_TAKEN); // 1460 bytes in the half
  // A record that fits only waits in the half; it takes a flush or a record that no longer fits to
  // send it.
  EXPECT_EQ(pending(fd[1]), 0u);
  EXPECT_EQ(dyncom_send_eth(&small, b.data()), SERNET_TAKEN_SENT);
  EXPECT_EQ(read_exactly(fd[1], 1460), record(PEER, 0x1234, a));
  EXPECT_EQ(pending(fd[1]), 0u);
  Dynkom_flush_eth(SERNET_TYPE_OFFLINE);
  EXPECT_EQ(read_exactly(fd[1], 16), record(PEER, 0x5678, b));
  // One send was forced by the small record and one came from the flush.
  EXPECT_EQ(sernet_counters(PEER).offline_sends, 2);
}

TEST_F(Framing, ASendErrorRefusesTheRecordButKeepsTheHalfForTheNextSend) {
  const sernet_header_t big{PEER, 1452, 1}, small{PEER, 8, 2};
  const std::vector<uint8_t> a = bytes(1452, 7), b = bytes(8, 9);
  ASSERT_EQ(dyncom_send_eth(&big, a.data()), SERNET_TAKEN);
  const int broken = socket(AF_INET, SOCK_STREAM, 0); // never connected: every send fails
  ch->socket.store(broken);
  // The small record needs the full half out of the way first. That send fails, so the caller is
  // told that its record was not taken.
  EXPECT_EQ(dyncom_send_eth(&small, b.data()), SERNET_REFUSED);
  EXPECT_EQ(sernet_counters(PEER).send_failures, 1);
  ch->socket.store(fd[0]);
  close(broken);
  Dynkom_flush_eth(SERNET_TYPE_OFFLINE);
  EXPECT_EQ(read_exactly(fd[1], 1460), record(PEER, 1, a));
  // Only the 1460 bytes of the first record arrive: the refused one left no trace in the buffer.
  EXPECT_EQ(pending(fd[1]), 0u);
}

TEST_F(Framing, ARecordLongerThanAHalfIsRefused) {
  // With the header this is 1474 bytes. Payloads of 1464, 1472 bytes in all, are accepted in the
  // stream test below, so the limit lies just under this size.
  const std::vector<uint8_t> a = bytes(1466, 0);
  const sernet_header_t h{PEER, 1466, 1};
  EXPECT_EQ(dyncom_send_eth(&h, a.data()), SERNET_REFUSED);
  Dynkom_flush_eth(SERNET_TYPE_OFFLINE);
  EXPECT_EQ(pending(fd[1]), 0u);
}

TEST_F(Framing, OnlineDataToAPeerOfVersion0200TravelInTheOfflineBufferOnTheChannel) {
  // This second announcement replaces the 0x0205 that the fixture gave for PEER.
  announce(PEER, PEER_ADDR, 0x0200);
  const std::vector<uint8_t> a = bytes(12, 3);
  const sernet_header_t h{PEER, 12, 0x77};
  EXPECT_EQ(dyncom_send_eth_online(&h, a.data()), SERNET_TAKEN);
  // The online flush must send nothing, which shows that the record went to the other buffer
  // although it was passed to the online sender.
  Dynkom_flush_eth(SERNET_TYPE_ONLINE);
  EXPECT_EQ(pending(fd[1]), 0u);
  Dynkom_flush_eth(SERNET_TYPE_OFFLINE);
  EXPECT_EQ(read_exactly(fd[1], 20), record(PEER, 0x77, a));
}

// The peer stops reading: one buffer's half lands on the stream in part. The other buffer's
// sends wait until that half is out, so the peer reads whole records in order from both.
TEST_F(Framing, APartlySentHalfIsFinishedBeforeTheOtherBufferSendsOnTheStream) {
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_LOCAL_SOCKET, 0}, PEER, PEER), 1); // online on the channel too
  // Small kernel buffers at both ends make the stream fill up after a few records.
  int small = 4096;
  ASSERT_EQ(setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  uint32_t seq = 0;
  auto payload = [&](uint32_t s) {
    std::vector<uint8_t> p(1464, 0);
    be_put32(p.data(), s);
    return p;
  };
  int sent_offline = 0;
  // A refused record does not use up its number, so the accepted ones are numbered without gaps.
  // The limit of 2000 ends the loop if the stream never fills.
  while (sernet_counters(PEER).send_failures == 0 && seq < 2000) {
    std::vector<uint8_t> p = payload(seq);
    const sernet_header_t h{PEER, 1464, 1};
    if (dyncom_send_eth(&h, p.data()) != SERNET_REFUSED) sent_offline++, seq++;
  }
  ASSERT_GT(sernet_counters(PEER).send_failures, 0) << "the stream never filled";
  // Handle 2 and a payload number far above the offline ones tell the online record apart in the
  // stream.
  const sernet_header_t on{PEER, 1464, 2};
  std::vector<uint8_t> p = payload(0xFFFF0000u);
  (void)dyncom_send_eth_online(&on, p.data());
  Dynkom_flush_eth(SERNET_TYPE_ONLINE); // the offline half is in the way: nothing of this goes yet
  // Drain the peer's end while both buffers finish.
  std::vector<uint8_t> stream;
  // Each round reads first, which makes room, and then flushes both buffers. It ends only when
  // nothing was read and both halves are empty, as either sign alone could leave bytes on their
  // way.
  for (int round = 0; round < 2000; round++) {
    uint8_t b[65536];
    ssize_t r = net_recv(fd[1], b, sizeof b, 20);
    if (r > 0) stream.insert(stream.end(), b, b + r);
    Dynkom_flush_eth(SERNET_TYPE_OFFLINE);
    Dynkom_flush_eth(SERNET_TYPE_ONLINE);
    if (r <= 0 && ch->buf[0].fill == 0 && ch->buf[1].fill == 0) break;
  }
  size_t off = 0;
  uint32_t next = 0;
  int online = 0;
  // The walk steps by whole records of 1472 bytes. If one buffer had cut into the other's half,
  // the next header would be read from payload bytes and the pid check would fail.
  while (off + SERNET_HEADER_SIZE <= stream.size()) {
    sernet_header_t h = sernet_header_get(&stream[off]);
    ASSERT_EQ(h.dst_pid, PEER) << "out of step at " << off;
    ASSERT_EQ(h.length, 1464);
    ASSERT_LE(off + 8 + 1464, stream.size());
    uint32_t s = be_get32(&stream[off + 8]);
    if (h.handle == 2) {
      EXPECT_EQ(s, 0xFFFF0000u);
      online++;
    } else {
      EXPECT_EQ(s, next++);
    }
    off += 8 + 1464;
  }
  EXPECT_EQ(off, stream.size());
  // Every offline record that was accepted has arrived once and in order, including the one that
  // was cut in the middle.
  EXPECT_EQ(next, static_cast<uint32_t>(sent_offline));
  EXPECT_EQ(online, 1);
}

TEST_F(Framing, DataRecordsAreCheckedBeforeTheyReachAFifo) {
  dynkomm_fifo_t* mine = receiving(PEER, 12, DYNKOMM_FLAG_OFFLINE);
  dynkomm_fifo_t* others = receiving(OTHER, 12, DYNKOMM_FLAG_OFFLINE);
  dynkomm_fifo_t* online = receiving(PEER, 12, 0); // PEER sends online records by UDP
  // stays is the expected result of bc_dk_receive, where false closes the connection; skipped is
  // the expected rise of records_skipped.
  struct Row {
    const char* what;
    std::vector<uint8_t> wire;
    bool stays;
    int skipped;
  };
  // All rows go down one connection, so a refused payload has to be read to its end or the next
  // row would start in the middle of it. An unknown handle and a wrong pid keep the connection but
  // are not counted as skipped.
  const Row rows[] = {
      {"unknown handle, 12 bytes", record(OWN, 0x0BADF00D, bytes(12, 0)), true, 0},
      {"another unit's FIFO", record(OWN, others->own_handle, bytes(12, 0)), true, 1},
      {"an online FIFO of a UDP peer", record(OWN, online->own_handle, bytes(12, 0)), true, 1},
      {"shorter than the slot", record(OWN, mine->own_handle, bytes(8, 0)), true, 1},
      {"for another PID, once", record(OTHER, mine->own_handle, bytes(12, 0)), true, 0},
      {"the right one", record(OWN, mine->own_handle, bytes(12, 40)), true, 0},
  };
  for (const Row& r : rows) {
    const uint16_t before = ch->records_skipped.load();
    from_peer(r.wire);
    EXPECT_EQ(bc_dk_receive(ch), r.stays) << r.what;
    EXPECT_EQ(ch->records_skipped.load() - before, r.skipped) << r.what;
  }
  EXPECT_EQ(dynkomm_read(others), nullptr);
  EXPECT_EQ(dynkomm_read(online), nullptr);
  // Of the six records only the last may be here, with bytes 40 to 51, and the read after it must
  // find nothing.
  const uint8_t* slot = dynkomm_read(mine);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 12), bytes(12, 40));
  dynkomm_readdone(mine);
  EXPECT_EQ(dynkomm_read(mine), nullptr);
  // The stream is still in step: a record longer than the slot closes the connection.
  from_peer(record(OWN, mine->own_handle, bytes(16, 0)));
  EXPECT_FALSE(bc_dk_receive(ch));
}

TEST_F(Framing, TwoMisroutedRecordsInARowCloseTheConnection) {
  // Both records are on the stream before the first receive. Each call handles one record, so the
  // first is tolerated and the second ends the connection.
  from_peer(record(OTHER, 1, bytes(4, 0)));
  from_peer(record(OTHER, 1, bytes(4, 0)));
  EXPECT_TRUE(bc_dk_receive(ch));
  EXPECT_FALSE(bc_dk_receive(ch));
}

TEST_F(Framing, ACommandAnnouncing600BytesIsDiscardedAndTheChannelStaysInStep) {
  // The command channel borrows the data channel's socket. It must be detached again at the end,
  // because TearDown clears only ch.
  bc2_channel_t* ci = BC2_create_channel_config(&hosts_list[PEER], BC2_CH_CI);
  ci->socket.store(fd[0]);
  // The filler is not zero, so payload bytes wrongly taken for a header would not look like an
  // empty command.
  std::vector<uint8_t> m(CI_HEADER_SIZE + 600, 0xEE);
  be_put16(&m[CI_OFF_LENGTH], 600);
  from_peer(m);
  std::vector<uint8_t> good(CI_HEADER_SIZE + 4, 0);
  be_put16(&good[CI_OFF_LENGTH], 4);
  be_put16(&good[CI_OFF_SRC], PEER);
  be_put16(&good[CI_OFF_DST], OWN);
  be_put16(&good[CI_OFF_CMD], 0x0516);
  from_peer(good);
  const uint16_t errors = ci->recv_errors.load(), received = ci->received.load();
  EXPECT_TRUE(bc_ci_receive(ci));
  EXPECT_TRUE(bc_ci_receive(ci));
  // The oversized command counts as one error and the good one as received, yet both calls return
  // true, so the connection stays.
  EXPECT_EQ(ci->recv_errors.load() - errors, 1);
  EXPECT_EQ(ci->received.load() - received, 1);
  // fd[1] is the peer's end, so this checks that the unit sent nothing back.
  EXPECT_EQ(pending(fd[1]), 0u);
  ci->socket.store(-1);
}

TEST_F(Framing, ADatagramDeliversItsWholeRecordsFromItsSenderOnly) {
  dynkomm_fifo_t* online = receiving(PEER, 8, 0);
  dynkomm_fifo_t* offline = receiving(PEER, 8, DYNKOMM_FLAG_OFFLINE);
  // The datagram carries two whole records and one cut record behind them, so a single call covers
  // both outcomes.
  std::vector<uint8_t> d = record(OWN, online->own_handle, bytes(8, 1));
  std::vector<uint8_t> r2 = record(OWN, online->own_handle, bytes(8, 2));
  d.insert(d.end(), r2.begin(), r2.end());
  std::vector<uint8_t> cut = record(OWN, online->own_handle, bytes(8, 3));
  cut.resize(cut.size() - 1); // announces one byte more than remains
  d.insert(d.end(), cut.begin(), cut.end());
  const uint32_t refused = sernet_udp_refused();
  sernet_udp_datagram(d.data(), d.size(), OTHER_ADDR); // not PEER's address
  // The two whole records are refused one by one; the cut one behind them is not counted.
  EXPECT_EQ(sernet_udp_refused() - refused, 2u);
  EXPECT_EQ(dynkomm_read(online), nullptr);
  sernet_udp_datagram(d.data(), d.size(), PEER_ADDR);
  const uint8_t* slot = dynkomm_read(online); // online: the newest
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 8), bytes(8, 2));
  // Two writes show that the first record was delivered as well, although the reader sees only the
  // second, and that the cut one was not.
  EXPECT_EQ(online->write_ctr.load(), 2u);
  // An offline FIFO takes records from the data channel only.
  std::vector<uint8_t> o = record(OWN, offline->own_handle, bytes(8, 5));
  sernet_udp_datagram(o.data(), o.size(), PEER_ADDR);
  EXPECT_EQ(dynkomm_read(offline), nullptr);
}

// The sender rasters' cadence rows (mod, phase), as the frame schedules them.
uint32_t due_mask(uint32_t n) {
  constexpr uint32_t ROWS[][2] = {{2, 1}, {5, 1}, {10, 3}, {20, 11}, {50, 12}, {100, 18}};
  uint32_t m = 0;
  for (size_t r = 0; r < std::size(ROWS); r++)
    if (n % ROWS[r][0] == ROWS[r][1]) m |= 1u << r;
  return m;
}

TEST(SenderCadence, EachRasterIndexIsServedAtItsShareOfThePasses) {
  int count[SERNET_LISTS] = {};
  // Every mod divides 100, so 100 passes are one full cycle and the counts are exact: 100 / 2 = 50
  // for the first row, 100 / 100 = 1 for the last.
  for (uint32_t n = 0; n < 100; n++) {
    int idx[SERNET_LISTS];
    int k = sernet_due_indexes(due_mask(n), idx);
    for (int i = 0; i < k; i++) count[idx[i]]++;
  }
  // Indexes 4 to 9 follow the six rows with 50, 20, 10, 5, 2 and 1. Those with 100 are served in
  // each pass whatever the mask, and the last seven not at all.
  const int want[SERNET_LISTS] = {100, 100, 100, 100, 50, 20, 10, 5, 2, 1, 100, 10, 10, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < SERNET_LISTS; r++) EXPECT_EQ(count[r], want[r]) << "raster index " << r;
}

TEST_F(Framing, AnOfflinePassSendsEveryPendingSlotAnOnlinePassOnlyTheNewest) {
  dynkomm_fifo_t* off = source(R10ms, 8, DYNKOMM_FLAG_OFFLINE, 0xAAAA);
  dynkomm_fifo_t* on = source(R10ms, 8, 0, 0xBBBB);
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_LOCAL_SOCKET, 0}, PEER, PEER), 1); // online on the channel
  // Three writes into eight slots cannot meet a full FIFO, so the result of dynkomm_write goes to
  // memcpy without a check.
  for (uint8_t i = 0; i < 3; i++) {
    std::memcpy(dynkomm_write(off), bytes(8, i).data(), 8);
    dynkomm_writedone(off);
    std::memcpy(dynkomm_write(on), bytes(8, 10 + i).data(), 8);
    dynkomm_writedone(on);
  }
  SerNet_man_sender_offline(R10ms);
  SerNet_man_flush_offline();
  for (uint8_t i = 0; i < 3; i++) EXPECT_EQ(read_exactly(fd[1], 16), record(PEER, 0xAAAA, bytes(8, i)));
  SerNet_man_sender_online(R10ms);
  SerNet_man_flush_online();
  // The newest online slot starts at 10 + 2 = 12; the two older ones are not sent.
  EXPECT_EQ(read_exactly(fd[1], 16), record(PEER, 0xBBBB, bytes(8, 12)));
  EXPECT_EQ(pending(fd[1]), 0u);
  EXPECT_EQ(SerNet_man_stop_sending(off), 1);
  EXPECT_EQ(SerNet_man_stop_sending(on), 1);
  EXPECT_EQ(SerNet_man_stop_sending(on), 0);
}

TEST_F(Framing, OfflineSlotsTheBufferCannotTakeStayInTheirFifoForALaterPass) {
  // With its header a record takes 1464 bytes, so each half holds exactly one.
  dynkomm_fifo_t* off = source(R1ms, 1456, DYNKOMM_FLAG_OFFLINE, 0xCCCC);
  for (uint8_t i = 0; i < 4; i++) {
    std::memcpy(dynkomm_write(off), bytes(1456, i).data(), 1456);
    dynkomm_writedone(off);
  }
  const int broken = socket(AF_INET, SOCK_STREAM, 0);
  ch->socket.store(broken);
  SerNet_man_sender_offline(R1ms); // the first record fills the half, the second cannot be taken
  // Only the slot whose record was taken is marked as read. The other three are still in the FIFO,
  // so nothing is lost while the socket is broken.
  EXPECT_EQ(off->read_ctr.load(), 1u);
  ch->socket.store(fd[0]);
  close(broken);
  for (int pass = 0; pass < 4; pass++) {
    SerNet_man_sender_offline(R1ms);
    SerNet_man_flush_offline();
  }
  // All four arrive in the order they were written, none missing and none twice.
  for (uint8_t i = 0; i < 4; i++) EXPECT_EQ(read_exactly(fd[1], 1464), record(PEER, 0xCCCC, bytes(1456, i)));
  EXPECT_EQ(SerNet_man_stop_sending(off), 1);
}

TEST_F(Framing, AClosedReceivingFifoIsFreedOnlyAfterItsReceiverLetsGo) {
  dynkomm_fifo_t* f = receiving(PEER, 8, DYNKOMM_FLAG_OFFLINE);
  const uint32_t h = f->own_handle;
  handles.pop_back(); // closed below
  // Marks the FIFO as in use by the receiver for PEER, which is what delays the release below.
  sernet_hold(PEER, f);
  ci_msg_t m;
  ci_msg_init(m, PEER, OWN, SERNET_CMD_CLOSE_PATH, 0, 0);
  ci_set_length(m, SN_CLOSE_PAYLOAD);
  be_put32(m.bytes + SN_OFF_CLOSE_FIFO, h);
  be_put16(m.bytes + SN_OFF_CLOSE_PID, OWN);
  be_put16(m.bytes + SN_OFF_CLOSE_DST, OWN);
  // The copy differs only in its source, and from_other agrees with that source, so the refusal
  // rests on who owns the FIFO.
  ci_msg_t forged = m;
  ci_set_src(forged, OTHER); // not the FIFO's owner
  const ci_arrival_t from_other{CI_ARRIVAL_CHANNEL, 0, OTHER, 0}, from_peer{CI_ARRIVAL_CHANNEL, 0, PEER, 0};
  SerNet_man_closepath(&forged, &from_other);
  EXPECT_EQ(dynkomm_get_fifo(h, nullptr), 1);
  const int before = sernet_retired_count();
  SerNet_man_closepath(&m, &from_peer);
  // The handle is out of reach at once, while the FIFO itself goes to the retired ones until
  // nobody holds it.
  EXPECT_EQ(dynkomm_get_fifo(h, nullptr), 0);
  EXPECT_EQ(sernet_retired_count(), before + 1);
  // Five passes of the one-second job must not free a held FIFO, however long it waits.
  for (int s = 0; s < 5; s++) SerNet_man_1s();
  // Still held: its memory is there (the address sanitizer would see a use after free).
  std::memcpy(dynkomm_write(f), bytes(8, 0).data(), 8);
  dynkomm_writedone(f);
  // Null gives up the hold, and the next one-second pass frees the FIFO, which brings the count
  // back to its old value.
  sernet_hold(PEER, nullptr);
  SerNet_man_1s();
  EXPECT_EQ(sernet_retired_count(), before);
}

} // namespace
