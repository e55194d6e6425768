// Discovery records checked before they are kept, offline detection in stepped time, the channel port rules and the socket registry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "appman.h"
#include "bc2.h"
#include "bcsocket.h"
#include "clock.h"
#include "kfxcom_be.h"
#include "net.h"
#include "routing.h"
#include "syslog_capture.h"

namespace {

// Feeds hand-built discovery records into the receive path and checks what is kept of each peer:
// its host entry, its detect bit, its route and the log lines. Rec makes the bytes, receive hands
// them over with a source address, and the Discovery fixture resets routes and the own record
// before each test. Ageing is driven by hand through bc2_age_hosts, except in the transport test,
// where BC2_init starts the real sender and listeners. The remaining tests cover port rules, the
// socket registry and packet reads on loopback sockets.
constexpr uint16_t OWN = 5, PEER = 9;
constexpr uint32_t OWN_ADDR = 0x7F000002, PEER_ADDR = 0x7F000003, OTHER_ADDR = 0x7F000009;

struct DiscoveryEnv : ::testing::Environment {
  void SetUp() override {
    plat_clock_use_stepped();
    app_pid = OWN;
    // The own address is set twice, as text and as a number, and the two must agree. The mask puts
    // all loopback addresses used here in one network.
    std::strcpy(device_ip_addr, "127.0.0.2");
    net_set_unit_address(OWN_ADDR, 0xFF000000);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DiscoveryEnv);

// A record as a sender of the given version writes it; each case changes only what it tests.
struct Rec {
  uint32_t addr = PEER_ADDR;
  uint16_t pid = PEER;
  uint32_t timeout = 1000;
  uint64_t detect = 0, ci = uint64_t{1} << PEER, dk = uint64_t{1} << PEER;
  uint32_t counter = 1;
  uint16_t version = 0x0205, offset = 0;
  size_t length = 60;
  // Builds the full 60 bytes in network order and cuts them last. Length 58 thus loses the offset,
  // 56 also the version, and no field is written outside the buffer.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(60, 0);
    be_put32(&b[0], addr);
    be_put16(&b[10], pid);
    be_put32(&b[12], timeout);
    // The 64-bit masks go out with the most significant byte first. Bit 9 for PEER is 0x200, which
    // becomes the value 2 in the seventh byte of its mask.
    for (int i = 0; i < 8; i++) {
      b[24 + i] = static_cast<uint8_t>(detect >> (56 - 8 * i));
      b[32 + i] = static_cast<uint8_t>(ci >> (56 - 8 * i));
      b[40 + i] = static_cast<uint8_t>(dk >> (56 - 8 * i));
    }
    be_put32(&b[48], 200);
    be_put32(&b[52], counter);
    be_put16(&b[56], version);
    be_put16(&b[58], offset);
    b.resize(length);
    return b;
  }
};

// The source defaults to PEER_ADDR; a record naming another address needs that address here too,
// or it is refused as forged.
bc2_rx_result_t receive(const Rec& r, uint32_t src = PEER_ADDR) {
  std::vector<uint8_t> b = r.bytes();
  return bc2_receive_record(b.data(), b.size(), src, 9851);
}

struct Discovery : ::testing::Test {
  SyslogCapture log;
  void SetUp() override {
    routing_ini();
    bc2_own_record_ini();
    (void)log.take();
  }
};

TEST_F(Discovery, TheOwnRecordIsLaidOutAsSent) {
  // A value unlike the initial one shows that the record carries the current counter.
  local_host.counter.store(41);
  uint8_t r[60];
  bc2_build_record(r);
  EXPECT_EQ(be_get32(r), OWN_ADDR);
  EXPECT_EQ(be_get16(r + 10), OWN);
  EXPECT_EQ(be_get32(r + 12), 1000u);
  // Offset 36 is the low half of the mask that starts at 32, so PIDs 0 to 31 appear here and
  // higher ones in the word before it.
  EXPECT_EQ(be_get32(r + 36), 1u << OWN) << "own bit in the command-channel mask";
  EXPECT_EQ(be_get32(r + 44), 1u << OWN) << "and in the data-channel mask";
  EXPECT_EQ(be_get32(r + 48), 200u);
  EXPECT_EQ(be_get32(r + 52), 41u);
  EXPECT_EQ(be_get16(r + 56), 0x0205);
}

TEST_F(Discovery, AMalformedRecordChangesNothing) {
  struct Case {
    const char* what;
    Rec rec;
    uint32_t src;
    bc2_rx_result_t result;
    const char* logged;
  };
  Rec shorter, high_pid, own_pid, forged;
  // One byte below 56, the shortest record that is accepted.
  shorter.length = 55;
  high_pid.pid = 64;
  own_pid.pid = OWN;
  // The record names one address while the datagram comes from another.
  forged.addr = OTHER_ADDR;
  const Case cases[] = {
      {"55 bytes", shorter, PEER_ADDR, BC2_RX_SHORT, "record of 55 bytes from 127.0.0.3 refused"},
      {"PID 64", high_pid, PEER_ADDR, BC2_RX_BAD_PID, "wrong pid received 64"},
      {"own PID from another address", own_pid, PEER_ADDR, BC2_RX_OWN_PID, "PID conflict: our PID 0x5"},
      {"address not the source", forged, PEER_ADDR, BC2_RX_FORGED, "names 127.0.0.9 but came from 127.0.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receive(c.rec, c.src), c.result);
    EXPECT_TRUE(log.has(155, c.logged));
    // No bit at all may be set, so this test needs a process in which no record has been kept
    // before.
    EXPECT_EQ(udp_get_detect_mask(), 0u);
    // Every PID is checked, not just the one in the record, to catch an entry written under a
    // wrong index.
    for (uint16_t p = 0; p < PID_COUNT; p++) {
      EXPECT_EQ(hosts_list[p].heard.load(), 0);
      EXPECT_EQ(routing_get_next(p).type, p == OWN ? ROUTE_TYPE_LOCAL : ROUTE_TYPE_UNREACHABLE);
    }
  }
}

TEST_F(Discovery, ShortAndOldRecordsReadAsTheirVersion) {
  // An earlier datagram's tail must not show through a shorter one.
  Rec full;
  // Another PID with the same source address, so the record passes the source check and leaves a
  // long datagram with version and offset behind.
  full.pid = 11;
  full.addr = PEER_ADDR;
  full.version = 0x0204;
  full.offset = 300;
  ASSERT_EQ(receive(full), BC2_RX_KEPT);
  struct Case {
    size_t length;
    uint16_t version, offset, want_version, want_offset;
  };
  const Case cases[] = {
      {56, 0x0205, 100, 0x0200, 0},   // no version field: the oldest protocol, no offset
      {60, 0x0201, 100, 0x0201, 0},   // offset only from 0x0202
      {60, 0x0202, 100, 0x0202, 100},
      {58, 0x0204, 100, 0x0204, 0},   // the offset left out reads 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Rec r;
    r.length = c.length;
    r.version = c.version;
    r.offset = c.offset;
    // The same counter in each case, so none of them looks like a restart.
    r.counter = 7;
    ASSERT_EQ(receive(r), BC2_RX_KEPT);
    EXPECT_EQ(hosts_list[PEER].version.load(), c.want_version);
    EXPECT_EQ(hosts_list[PEER].port_offset.load(), c.want_offset);
    std::vector<uint8_t> kept(hosts_list[PEER].record, hosts_list[PEER].record + 60);
    std::vector<uint8_t> sent = r.bytes();
    // Bytes that were not sent must be kept as zeros, not as leftovers from the record of PID 11.
    sent.resize(60, 0);
    EXPECT_EQ(kept, sent);
  }
  EXPECT_EQ(udp_get_detect_mask(), (uint64_t{1} << PEER) | (uint64_t{1} << 11));
}

TEST_F(Discovery, ACounterGoingBackIsARestartUnlessTheStoredOneIsAtItsEnd) {
  struct Case {
    uint32_t before, after;
    bool restart;
  };
  // Going from 500 to 3 is a restart and a repeated 500 is not. From 0xFFFFFFFF the counter can
  // only wrap, so 3 after it is normal.
  const Case cases[] = {{500, 3, true}, {3, 500, false}, {500, 500, false}, {0xFFFFFFFF, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Rec r;
    r.counter = c.before;
    ASSERT_EQ(receive(r), BC2_RX_KEPT);
    (void)log.take();
    r.counter = c.after;
    ASSERT_EQ(receive(r), BC2_RX_KEPT);
    EXPECT_EQ(log.has(158, "Reset detected on PID 0x9, illegal msg sequence counter"), c.restart);
  }
}

TEST_F(Discovery, ARouteWithAnAddressIsKeptAnUnreachableOneIsReplaced) {
  // A route that already has an address takes precedence over what discovery hears.
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, OTHER_ADDR}, PEER, PEER), 1); // as 0x0100 sets it
  ASSERT_EQ(receive(Rec{}), BC2_RX_KEPT);
  EXPECT_EQ(routing_get_next(PEER).address, OTHER_ADDR);
  EXPECT_FALSE(log.has(150, "BC2_UDP_listen add remote_pid"));
  // Without an address the route is free to be filled, so the same record now adds one and logs
  // it.
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_UNREACHABLE, 0}, PEER, PEER), 1);
  ASSERT_EQ(receive(Rec{}), BC2_RX_KEPT);
  EXPECT_EQ(routing_get_next(PEER).type, ROUTE_TYPE_ETHERNET);
  EXPECT_EQ(routing_get_next(PEER).address, PEER_ADDR);
  EXPECT_TRUE(log.has(150, "BC2_UDP_listen add remote_pid 9"));
}

TEST_F(Discovery, TheAnnouncedTimeOutIsCappedAndASilentUnitGoesOfflineAfterIt) {
  Rec r;
  // Stored unchanged in a signed countdown this would read as -1, and the unit would be offline at
  // the next ageing step.
  r.timeout = 0xFFFFFFFF;
  ASSERT_EQ(receive(r), BC2_RX_KEPT);
  EXPECT_EQ(hosts_list[PEER].countdown_ms.load(), 0x7FFFFFFF) << "capped, never negative";
  bc2_age_hosts(200);
  EXPECT_NE(udp_get_detect_mask(), 0u);
  r.timeout = 1000;
  ASSERT_EQ(receive(r), BC2_RX_KEPT);
  // Six periods make 1200 ms, past the announced 1000, and the unit must still be present. The
  // seventh, at 1400 ms, removes it; a changed comparison or order in the ageing step would move
  // this boundary.
  for (int period = 1; period <= 6; period++) bc2_age_hosts(200);
  EXPECT_EQ(udp_get_detect_mask(), uint64_t{1} << PEER) << "1200 ms: still there";
  bc2_age_hosts(200);
  EXPECT_EQ(udp_get_detect_mask(), 0u);
  EXPECT_EQ(hosts_list[PEER].detected.load(), 0);
  EXPECT_TRUE(log.has(156, "Host PID 0x9 is Offline"));
}

TEST_F(Discovery, CapabilitiesFollowTheVersionOfAConnectedUnit) {
  EXPECT_TRUE(BC2_connected(OWN));
  // The answers are 0 for available, 1 for not available at that version and 2 for a unit that is
  // not connected. The own unit is connected without any record.
  EXPECT_EQ(BC2_getRemoteCapabilty(OWN, 2), 0);
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, 0), 2) << "not connected";
  Rec r;
  r.version = 0x0203;
  ASSERT_EQ(receive(r), BC2_RX_KEPT);
  EXPECT_FALSE(BC2_connected(PEER)) << "heard is not connected";
  // Connected needs the peer's bit in both channel masks of local_host; one channel alone is not
  // enough.
  local_host.ci_mask.fetch_or(uint64_t{1} << PEER);
  EXPECT_FALSE(BC2_connected(PEER)) << "both channels";
  local_host.dk_mask.fetch_or(uint64_t{1} << PEER);
  EXPECT_TRUE(BC2_connected(PEER));
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, 0), 0);
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, 1), 0);
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, 2), 1);
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, 3), 1);
  // A negative number is answered like a capability the peer lacks.
  EXPECT_EQ(BC2_getRemoteCapabilty(PEER, -1), 1);
  EXPECT_FALSE(BC2_connected(64));
}

TEST(ChannelPorts, PortsFollowOffsetsAndVersions) {
  struct Case {
    int type;
    uint16_t p, q, version, connect, local;
  };
  const Case cases[] = {
      {BC2_CH_CI, 0, 0, 0x0205, 9860, 0},     {BC2_CH_DK, 0, 0, 0x0205, 9861, 0},
      {BC2_CH_CI, 100, 0, 0x0205, 9880, 0},   {BC2_CH_DK, 100, 0, 0x0205, 9881, 0}, // the k = 1 listener
      {BC2_CH_CI, 0, 100, 0x0205, 9960, 0},   {BC2_CH_CI, 100, 100, 0x0205, 9980, 0},
      {BC2_CH_CI, 100, 0, 0x0204, 9860, 9962}, {BC2_CH_DK, 100, 0, 0x0204, 9861, 9963}, // older: no slot
      {BC2_CH_CI, 0, 0, 0x0200, 9860, 9862},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " p " << c.p << " q " << c.q << " v " << std::hex << c.version);
    // For version 0x0205 an offset of 100 in the second argument moves port 9860 by 20, and one in
    // the third moves it by 100, so both together give 9980.
    EXPECT_EQ(bc2_connect_port(c.type, c.p, c.q, c.version), c.connect);
    // A 0 leaves the choice of local port open. Below 0x0205 a sender with offset 100 binds 9862 +
    // 100 = 9962 instead, which lets the listening side recognise it.
    EXPECT_EQ(bc2_local_port(c.type, c.p, c.version), c.local);
  }
  // Each listener lies 20 ports above the one before, so number 4 adds 80.
  EXPECT_EQ(bc2_listen_port(BC2_CH_CI, 100, 4), 9860 + 100 + 80);
}

TEST(ChannelPorts, TheUnitWhoseLastAddressByteIsHigherConnects) {
  EXPECT_TRUE(bc2_connects_actively(0x7F000003, 0x7F000002));
  EXPECT_FALSE(bc2_connects_actively(0x7F000002, 0x7F000003));
  // Compared as whole numbers the second address would win; by the last byte it is 2 against 1,
  // and the first connects.
  EXPECT_TRUE(bc2_connects_actively(0x0A000102, 0x0B000101)) << "the last byte weighs most";
  EXPECT_FALSE(bc2_connects_actively(0x7F000002, 0x7F000002)) << "equal addresses: nobody connects";
}

TEST_F(Discovery, APassiveConnectionIsKnownByItsAddressAndItsPortOrSlot) {
  Rec v205, v204, v200;
  // Three peers, one for each way of being recognised: by listener slot, by local port and by
  // address alone.
  v205.offset = 100;
  v204.pid = 12;
  v204.addr = 0x7F000004;
  v204.version = 0x0204;
  v204.offset = 200;
  v200.pid = 13;
  v200.addr = 0x7F000006;
  // At 56 bytes the version is missing, so this peer is read as 0x0200.
  v200.length = 56;
  ASSERT_EQ(receive(v205), BC2_RX_KEPT);
  ASSERT_EQ(receive(v204, v204.addr), BC2_RX_KEPT);
  ASSERT_EQ(receive(v200, v200.addr), BC2_RX_KEPT);
  struct Case {
    int type;
    uint32_t addr;
    uint16_t port;
    int k, pid;
  };
  const Case cases[] = {
      {BC2_CH_CI, PEER_ADDR, 40000, 1, PEER},       // its slot: offset 100 on listener 1
      {BC2_CH_CI, PEER_ADDR, 40000, 0, -1},         // on another listener
      {BC2_CH_CI, 0x7F000004, 9862 + 200, 0, 12},   // older: its local port
      {BC2_CH_DK, 0x7F000004, 9863 + 200, 0, 12},
      {BC2_CH_DK, 0x7F000004, 9862 + 200, 0, -1},   // the command channel's port on the data listener
      {BC2_CH_CI, 0x7F000006, 51000, 3, 13},        // below 0x0202: the address alone
      {BC2_CH_CI, OTHER_ADDR, 9862, 0, -1},         // no unit there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.addr << ":" << c.port << " k " << c.k);
    // The 0x0205 peer is found on listener 1 from an arbitrary port but not on listener 0. The
    // 0x0204 peer needs port 10062 on the command channel and 10063 on the data channel.
    EXPECT_EQ(bc2_find_peer(c.type, c.addr, c.port, c.k), c.pid);
  }
}

// The whole transport in stepped time; a peer on another loopback address sends one record.
TEST(DiscoveryTransport, OneRecordThenSilenceIsOfflineAfterTwelveHundredMilliseconds) {
  SyslogCapture log;
  routing_ini();
  BC2_init();
  // Periods pass until the sender has sent its first record (once both listeners are up); it
  // then waits for its next period, so the record below arrives between two of its periods.
  for (int i = 0; i < 500 && local_host.counter.load() == 0; i++) {
    // Sockets and threads need real time to work, even though the clock moves only when it is
    // stepped.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(plat_clock_step(200), 0);
  }
  ASSERT_GE(local_host.counter.load(), 1u);
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  // The datagram has to leave from the address named in the record, or the receiver would refuse
  // it as forged.
  sockaddr_in from{AF_INET, htons(9851), {htonl(PEER_ADDR)}, {}};
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  // Sends the group datagram out through the loopback interface that holds this address.
  in_addr ifa{htonl(PEER_ADDR)};
  ASSERT_EQ(setsockopt(peer, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa), 0);
  std::vector<uint8_t> b = Rec{}.bytes();
  sockaddr_in to{AF_INET, htons(9850), {htonl(0xEFEFEFC8)}, {}};
  ASSERT_EQ(sendto(peer, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 60);
  // Waits in real time without stepping the clock, so the peer cannot age before its record has
  // been seen.
  for (int i = 0; i < 10000 && hosts_list[PEER].heard.load() != BC2_HEARD; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(hosts_list[PEER].heard.load(), BC2_HEARD);
  // The same boundary as with bc2_age_hosts called by hand: still present after 1200 ms, gone one
  // period later.
  ASSERT_EQ(plat_clock_step(1200), 0);
  EXPECT_EQ(udp_get_detect_mask(), uint64_t{1} << PEER);
  ASSERT_EQ(plat_clock_step(200), 0);
  EXPECT_EQ(udp_get_detect_mask(), 0u);
  EXPECT_TRUE(log.has(156, "UDP_send: Channel to PID 0x9 timed out, closing it..."));
  close(peer);
}

TEST(SocketRegistry, AFullRegistryRefusesSocketsAndClosesAcceptedConnections) {
  SyslogCapture log;
  // The listener takes a registry place itself and must be created before the loop fills the rest.
  int listener = bcSocket_get(BC_SOCK_TCP);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(net_bind(listener, 0), 0);
  ASSERT_EQ(net_listen(listener, 4), 0);
  std::vector<int> taken;
  while (bcSocket_count() < BC2_SOCKETS_MAX) {
    int fd = bcSocket_get(BC_SOCK_UDP);
    ASSERT_GE(fd, 0);
    taken.push_back(fd);
  }
  EXPECT_EQ(bcSocket_get(BC_SOCK_UDP), -1);
  EXPECT_TRUE(log.has(155, "bcSocket::get_socket(): maximum socket reached, no socket given"));

  // Made without the registry, so it works even though no place is left.
  int client = net_tcp_socket();
  // The connection completes in the listen backlog, before anybody accepts it.
  ASSERT_EQ(net_connect(client, OWN_ADDR, net_local_port(listener), 1000), 0);
  uint32_t addr = 0;
  uint16_t port = 0;
  EXPECT_EQ(bcSocket_accept(listener, &addr, &port), -1);
  EXPECT_EQ(errno, 35);
  char c;
  // A result of 0 is an orderly close by the other side; the refused connection must not be left
  // hanging.
  EXPECT_EQ(net_recv(client, &c, 1, 2000), 0) << "closed at once";
  net_close(client);

  // A descriptor the registry never gave out is refused and stays open, so the test closes it
  // itself.
  int unregistered = net_udp_socket();
  EXPECT_EQ(bcSocket_close(unregistered), -1);
  EXPECT_EQ(errno, 9);
  net_close(unregistered);
  EXPECT_EQ(bcSocket_close(taken.back()), 0);
  EXPECT_EQ(bcSocket_count(), BC2_SOCKETS_MAX - 1);
  EXPECT_GE(bcSocket_get(BC_SOCK_TCP), 0) << "a freed place is given again";
}

} // namespace

namespace {
TEST(ChannelRead, APacketIsReadWholeAcrossPiecesOrTheLastReadsResultIsGiven) {
  net_set_unit_address(OWN_ADDR, 0xFF000000);
  int l = net_tcp_socket();
  ASSERT_EQ(net_bind(l, 0), 0);
  ASSERT_EQ(net_listen(l, 1), 0);
  int c = net_tcp_socket();
  ASSERT_EQ(net_connect(c, OWN_ADDR, net_local_port(l), 1000), 0);
  int s = net_accept(l, nullptr, nullptr, 1000);
  ASSERT_GE(s, 0);
  ASSERT_EQ(net_send(c, "abc", 3), 3);
  // Seven bytes in two sends: the read of five has to join "abc" with "de", and leave "fg" for the
  // next read.
  ASSERT_EQ(net_send(c, "defg", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(bc2_recv_packet(s, buf, 5, 2000), 5);
  // The zeroed buffer is longer than the packet, which ends the five bytes as a string.
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(bc2_recv_packet(s, buf, 2, 2000), 2);
  ASSERT_EQ(net_send(c, "h", 1), 1);
  net_close(c);
  // The one byte already read is not reported; a caller sees a closed connection, never a partial
  // count.
  EXPECT_EQ(bc2_recv_packet(s, buf, 4, 2000), 0) << "the peer closed after one of four bytes";
  net_close(s);
  net_close(l);
}
} // namespace
