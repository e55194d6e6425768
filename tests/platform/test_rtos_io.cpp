// Pipe devices with standard output redirected into them, drives of the unit and clocks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtos.h"

namespace {

TEST(Pipe, StdoutGoesIntoThePipeUnbufferedAndBack) {
  ASSERT_EQ(pipeDevCreate("/pipe/test_0", 128, 256), OK);
  // A name already in use is refused rather than replaced, so the first device stays intact for
  // the rest of the test.
  EXPECT_EQ(pipeDevCreate("/pipe/test_0", 128, 256), ERROR);
  // O_RDWR makes one descriptor serve both ends: text enters through standard output and is read
  // back here. O_NONBLOCK lets the read of the emptied pipe further down fail at once instead of
  // hanging the test.
  int fd = pipe_open("/pipe/test_0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // This duplicate is the way back to the real output, so it is taken before descriptor 1 is
  // redirected. The captured text is checked only after the restore, otherwise a failure report
  // would itself go into the pipe.
  int saved = dup(1);
  ASSERT_EQ(std_redirect(fd, 1), OK);
  printf("captured %d", 42); // no newline: only an unbuffered stream delivers it now
  char buf[64] = {};
  // One byte is held back so the zeroed buffer always ends the string. "captured " is 9 bytes and
  // "42" adds 2, hence the 11 expected below.
  ssize_t n = read(fd, buf, sizeof buf - 1);
  ASSERT_EQ(std_redirect(saved, 1), OK);
  close(saved);
  EXPECT_EQ(n, 11);
  EXPECT_STREQ(buf, "captured 42");
  // Empty pipe: the reader does not block.
  EXPECT_EQ(read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(pipeDevDelete("/pipe/test_0", false), OK);
  EXPECT_EQ(pipeDevDelete("/pipe/test_0", false), ERROR);
  EXPECT_EQ(errnoGet(), S_iosLib_DEVICE_NOT_FOUND);
}

TEST(Pipe, WritesToAFullPipeAreLostNotBlocking) {
  ASSERT_EQ(pipeDevCreate("/pipe/full", 16, 256), OK);
  int fd = pipe_open("/pipe/full", O_RDWR | O_NONBLOCK);
  int saved = dup(1);
  ASSERT_EQ(std_redirect(fd, 1), OK);
  std::string chunk(1024, 'x');
  // The device was asked for 16 messages of 256 bytes, 4096 in all, while 200 chunks of 1024 make
  // 204800. Nobody reads until the loop is over, so a write that waited for room would hang here.
  for (int i = 0; i < 200; i++) fputs(chunk.c_str(), stdout); // far beyond the capacity
  ASSERT_EQ(std_redirect(saved, 1), OK);
  // Writes that failed on the full pipe leave the stream's error flag set; it is cleared so later
  // output starts from a normal stream.
  clearerr(stdout);
  close(saved);
  size_t total = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  // The exact amount kept is left open. The two bounds only say that something arrived and that
  // something was lost.
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, 200u * 1024u);
  pipeDevDelete("/pipe/full", true);
}

TEST(Drives, NamesMapIntoFoldersAndClimbingOutIsRefused) {
  char tmpl[] = "/tmp/drivesXXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string cfg = std::string(tmpl) + "/cfg";
  mkdir(cfg.c_str(), 0777);
  ASSERT_EQ(fs_set_drive("cfg:", cfg.c_str()), 0);
  char out[FS_PATH_MAX];
  // The wanted path counts only where rc is 0. "cfg:/sub/../../etc/passwd" goes one folder down
  // and two up, which ends above the drive's folder. "meas:" was never set as a drive, and a path
  // without a drive name passes through unchanged.
  struct Case { const char* in; int rc; std::string want; } cases[] = {
      {"cfg:/m01.xml", 0, cfg + "/m01.xml"},
      {"cfg:m01.xml", 0, cfg + "/m01.xml"},
      {"cfg:", 0, cfg},
      {"cfg:/sub/../../etc/passwd", -1, ""},
      {"cfg:/..", -1, ""},
      {"meas:/x.dat", -1, ""},
      {"/tmp/plain", 0, "/tmp/plain"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(fs_map_path(c.in, out, sizeof out), c.rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out), c.want) << c.in;
    }
  }
  FILE* f = fs_fopen("cfg:/a.txt", "w");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  struct stat st{};
  EXPECT_EQ(fs_stat("cfg:/a.txt", &st), 0);
  EXPECT_TRUE(fs_drive_available("cfg:"));
  // The file is still on the host's disk; only the drive is declared absent, and that alone makes
  // fs_stat fail with ENODEV. Presence is restored before the unlink, which also goes through the
  // drive name, so that both folders are empty for rmdir.
  ASSERT_EQ(fs_set_drive_present("cfg:", false), 0);
  EXPECT_FALSE(fs_drive_available("cfg:"));
  EXPECT_EQ(fs_stat("cfg:/a.txt", &st), -1);
  EXPECT_EQ(errno, ENODEV);
  fs_set_drive_present("cfg:", true);
  fs_unlink("cfg:/a.txt");
  rmdir(cfg.c_str());
  rmdir(tmpl);
}

TEST(Clock, WallClockIsTheProcesssOwn) {
  timespec before{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  timespec set{946684800, 0}; // 2000-01-01
  ASSERT_EQ(plat_clock_settime(CLOCK_REALTIME, &set), 0);
  timespec now{};
  ASSERT_EQ(plat_clock_gettime(CLOCK_REALTIME, &now), 0);
  // The clock runs on from the value set, so the reading may be slightly later but not earlier; 5
  // seconds allow for a slow machine.
  EXPECT_GE(now.tv_sec, 946684800);
  EXPECT_LT(now.tv_sec, 946684800 + 5);
  timespec host{};
  clock_gettime(CLOCK_REALTIME, &host);
  // Had the setting reached the host, this reading would be near 946684800, far below the one
  // taken at the start.
  EXPECT_GE(host.tv_sec, before.tv_sec); // the host's clock is untouched
  EXPECT_EQ(plat_clock_settime(CLOCK_MONOTONIC, &set), -1);
  EXPECT_EQ(sysClkRateGet(), 1000);
}

TEST(MemInfo, ReportsTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
  MEM_PART_STATS s{};
  ASSERT_EQ(memInfoGet(&s), OK);
  // These 65536 bytes are held while the second reading is taken. Only a non-zero total is asked
  // for, not a difference between the two readings.
  void* p = malloc(1 << 16);
  MEM_PART_STATS t{};
  memInfoGet(&t);
  EXPECT_GT(t.numBytesAlloc, 0u);
  free(p);
  EXPECT_EQ(memInfoGet(nullptr), ERROR);
}

}  // namespace

namespace {
TEST(Drives, FileSystemRequestsByCode) {
  char path[] = "/tmp/ioctlXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  uint64_t size = 0;
  // The request's argument is a single integer, so a result is returned through an address cast to
  // intptr_t. The variable behind it must have the width the request writes, here 64 bits.
  EXPECT_EQ(fs_ioctl(fd, FIO_SIZE_GET, reinterpret_cast<intptr_t>(&size)), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fs_ioctl(fd, FIOFLUSH, 0), 0);
  EXPECT_EQ(fs_ioctl(fd, FIOATTRIBSET, FS_ATTR_READONLY), 0);
  struct stat st{};
  EXPECT_EQ(fs_ioctl(fd, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)), 0);
  // 0222 covers the write bits of owner, group and others; read-only means all three are gone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // The count names the call that fails, starting from the next one: with 2, the first size
  // request still succeeds and the second returns -1.
  fs_fail_ioctl(FIO_SIZE_GET, 2);
  EXPECT_EQ(fs_ioctl(fd, FIO_SIZE_GET, reinterpret_cast<intptr_t>(&size)), 0);
  EXPECT_EQ(fs_ioctl(fd, FIO_SIZE_GET, reinterpret_cast<intptr_t>(&size)), -1);
  EXPECT_EQ(fs_ioctl(fd, 12399, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  close(fd);
  unlink(path);
}

// The keep bit and read-only live in the host file's mode, the D-flag in the drive folder's:
// they survive a restart and a tool on the unit directory sees them.
TEST(Drives, AttributesDirectoryWordFindWalkAndUnlink) {
  char dir[] = "/tmp/rtos_attr_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(fs_set_drive("attr:", dir), 0);
  for (const char* n : {"A0101001.001", "notes.txt", "B0101001.002"}) {
    const int f = fs_open((std::string("attr:/") + n).c_str(), O_CREAT | O_WRONLY);
    ASSERT_GE(f, 0);
    close(f);
  }
  ASSERT_EQ(mkdir((std::string(dir) + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(fs_set_keep("attr:/B0101001.002", true), 0);
  const int f = fs_open("attr:/B0101001.002", O_RDONLY);
  ASSERT_GE(f, 0);
  EXPECT_EQ(fs_ioctl(f, FIOATTRIBSET, FS_ATTR_READONLY | FS_ATTR_KEEP), 0);
  struct stat st{};
  ASSERT_EQ(fs_ioctl(f, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)), 0);
  EXPECT_EQ(fs_attrib_of(&st), FS_ATTR_READONLY | FS_ATTR_KEEP);
  // Setting attributes replaces the whole set. Leaving the keep bit out of the argument clears it,
  // while read-only remains.
  EXPECT_EQ(fs_ioctl(f, FIOATTRIBSET, FS_ATTR_READONLY), 0);
  ASSERT_EQ(fs_ioctl(f, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)), 0);
  EXPECT_EQ(fs_attrib_of(&st), FS_ATTR_READONLY);
  EXPECT_EQ(fs_ioctl(f, IO_IOCTL_BFS_GET_DIR_ATTR, reinterpret_cast<intptr_t>(&st)), -1) << "a file has no directory word";
  close(f);

  // Opening the bare drive name gives a descriptor of its folder; the directory word, the walk and
  // the unlink below all go through it.
  const int d = fs_open("attr:", O_RDONLY);
  ASSERT_GE(d, 0);
  // A start value other than 0 proves that the request really stored the 0 checked next.
  uint32_t word = 7;
  ASSERT_EQ(fs_ioctl(d, IO_IOCTL_BFS_GET_DIR_ATTR, reinterpret_cast<intptr_t>(&word)), 0);
  EXPECT_EQ(word, 0u);
  ASSERT_EQ(fs_set_dir_attr("attr:", FS_DIR_ATTR_DFLAG), 0);
  ASSERT_EQ(fs_ioctl(d, IO_IOCTL_BFS_GET_DIR_ATTR, reinterpret_cast<intptr_t>(&word)), 0);
  EXPECT_EQ(word, FS_DIR_ATTR_DFLAG);
  // Unlike the get request, the set request takes the word itself and not an address. Reading it
  // back by drive name shows that both routes reach the same word.
  ASSERT_EQ(fs_ioctl(d, IO_IOCTL_BFS_SET_DIR_ATTR, 0), 0);
  ASSERT_EQ(fs_get_dir_attr("attr:", &word), 0);
  EXPECT_EQ(word, 0u);

  // One record is passed to the first and to all later find requests, because it carries the
  // position of the walk as well as the current name.
  fs_find_t find{};
  std::vector<std::string> seen;
  for (int rc = fs_ioctl(d, IO_IOCTL_FIND_FIRST_FILE, reinterpret_cast<intptr_t>(&find)); rc == 0;
       rc = fs_ioctl(d, IO_IOCTL_FIND_NEXT_FILE, reinterpret_cast<intptr_t>(&find)))
    seen.emplace_back(find.name);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(find.dir, nullptr) << "the walk closes itself at its end";
  // The host returns folder entries in no fixed order, so they are sorted before the comparison.
  // The folder "sub" must not appear.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"A0101001.001", "B0101001.002", "notes.txt"})) << "files only";

  EXPECT_EQ(fs_ioctl(d, FIOUNLINK, reinterpret_cast<intptr_t>("A0101001.001")), 0);
  EXPECT_NE(access((std::string(dir) + "/A0101001.001").c_str(), F_OK), 0);
  // The unlink takes a plain name inside the opened folder. A path with a slash, a parent
  // reference and an empty name are refused before anything is removed.
  for (const char* bad : {"../x", "sub/y", "..", ""}) {
    EXPECT_EQ(fs_ioctl(d, FIOUNLINK, reinterpret_cast<intptr_t>(bad)), -1) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  close(d);
  (void)std::system((std::string("chmod -R u+w '") + dir + "'; rm -rf '" + dir + "'").c_str());
  // The mapping would otherwise go on pointing at a removed folder in later tests.
  fs_clear_drives();
}
}  // namespace

#include "net.h"

namespace {
TEST(Net, UnitSocketsStayOnTheUnitsAddressAndOnlyOthersMulticastsArrive) {
  uint32_t own = 0, other = 0, group = 0;
  ASSERT_EQ(net_parse_ipv4("127.0.0.7", &own), 0);
  ASSERT_EQ(net_parse_ipv4("127.0.0.8", &other), 0);
  ASSERT_EQ(net_parse_ipv4("239.239.239.15", &group), 0);
  // A socket takes the unit address in force when it is bound. The sender is therefore bound under
  // the other address first, and the address is switched before the receiver is bound.
  net_set_unit_address(other, 0xFF000000);
  int peer = net_udp_socket(); // a sender of another unit
  ASSERT_EQ(net_bind(peer, 0), 0);
  ASSERT_EQ(net_mcast_sender(peer), 0);
  net_set_unit_address(own, 0xFF000000);
  int rx = net_udp_socket();
  ASSERT_EQ(net_bind_group(rx, group, 0), 0);
  // Port 0 let the system choose a free port, which both senders need to know.
  uint16_t port = net_local_port(rx);
  int tx = net_udp_socket();
  ASSERT_EQ(net_bind(tx, 0), 0);
  ASSERT_EQ(net_mcast_sender(tx), 0);
  ASSERT_EQ(net_set_mcast_loop(tx, false), 0);
  // The loopback device hands the unit's own datagram back; the receiver drops it.
  ASSERT_EQ(net_sendto(tx, "self", 4, group, port), 4);
  ASSERT_EQ(net_sendto(peer, "tick", 4, group, port), 4);
  char buf[8];
  uint32_t from = 0;
  // "self" was sent first and has the same length as "tick", so the content and the sender's
  // address, not the count, show which datagram was dropped.
  ASSERT_EQ(net_recvfrom(rx, buf, sizeof buf, &from, nullptr, 2000), 4);
  EXPECT_EQ(std::string(buf, 4), "tick");
  EXPECT_EQ(from, other); // the sender was bound to its unit's address
  EXPECT_EQ(net_recv(rx, buf, sizeof buf, 0), -1); // nothing more: time-out at once
  EXPECT_EQ(errno, EAGAIN);
  net_close(peer);
  // Nothing leaves for addresses off the machine.
  uint32_t outside = 0;
  ASSERT_EQ(net_parse_ipv4("192.168.1.10", &outside), 0);
  EXPECT_FALSE(net_destination_allowed(outside));
  EXPECT_EQ(net_sendto(tx, "x", 1, outside, 9), -1);
  EXPECT_EQ(errno, EACCES);
  int tcp = net_tcp_socket();
  // EACCES instead of a time-out shows that the connection was refused by rule and not tried.
  EXPECT_EQ(net_connect(tcp, outside, 80, 100), -1);
  EXPECT_EQ(errno, EACCES);
  net_close(tcp);
  net_close(tx);
  net_close(rx);
}
}  // namespace

#include <thread>

namespace {
// The channel listeners wait on several sockets at once; a channel is closed by another task
// while its receive task is blocked reading it.
TEST(Net, OneWaitOverSeveralSocketsAndAShutdownWakesAReader) {
  uint32_t own = 0;
  ASSERT_EQ(net_parse_ipv4("127.0.0.7", &own), 0);
  net_set_unit_address(own, 0xFF000000);
  int listeners[3];
  for (int& l : listeners) {
    l = net_tcp_socket();
    ASSERT_EQ(net_bind(l, 0), 0);
    ASSERT_EQ(net_listen(l, 2), 0);
  }
  // The flags start as true so that the wait has to clear them itself.
  bool ready[3] = {true, true, true};
  EXPECT_EQ(net_wait_readable(listeners, ready, 3, 0), 0);
  EXPECT_FALSE(ready[0] || ready[1] || ready[2]);
  int client = net_tcp_socket();
  ASSERT_EQ(net_bind(client, 0), 0);
  ASSERT_EQ(net_set_nodelay(client), 0);
  ASSERT_EQ(net_set_tos(client, 16), 0);
  ASSERT_EQ(net_set_buffers(client, 23360, 23360), 0);
  ASSERT_EQ(net_set_linger0(client), 0);
  ASSERT_EQ(net_connect(client, own, net_local_port(listeners[1]), 1000), 0);
  // The result is the number of ready sockets, and each flag belongs to the listener at the same
  // index. The pending connection alone makes listener 1 readable, before any accept.
  EXPECT_EQ(net_wait_readable(listeners, ready, 3, 2000), 1);
  EXPECT_TRUE(!ready[0] && ready[1] && !ready[2]);
  int served = net_accept(listeners[1], nullptr, nullptr, 0);
  ASSERT_GE(served, 0);

  // Starting at 1 keeps an untouched value from passing as the 0 of an ended stream.
  ssize_t got = 1;
  std::thread reader([&] {
    char c;
    got = net_recv(served, &c, 1, -1);
  });
  // This gives the reader time to block. If it came late it would still read 0, but the wake-up
  // would not have been exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A shutdown ends the stream but keeps the descriptor valid for the reader; it is closed only
  // after the join, so its number cannot be reused under a running receive.
  ASSERT_EQ(net_shutdown_both(served), 0);
  reader.join();
  EXPECT_EQ(got, 0) << "the blocked reader woke as at a close";
  char c;
  EXPECT_EQ(net_recv(client, &c, 1, 2000), 0) << "and the peer reads its end";
  EXPECT_EQ(net_wait_readable(listeners, ready, 0, 0), -1);
  net_close(served);
  net_close(client);
  for (int l : listeners) net_close(l);
}
}  // namespace
