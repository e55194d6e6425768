// Socket adapters: every bind on the unit's address, every destination checked, waits outside the layer's count.
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "task.h"

namespace {
// Wraps the host's socket calls so that binds use the unit's address or a multicast group, and
// net_connect and net_sendto refuse destinations that net_destination_allowed rejects. Address and
// mask are shared atomics, loopback until net_set_unit_address changes them; they are read at each
// call, so a socket already bound keeps its old address. Waits with a time limit go through
// wait_fds, which polls inside a PlatBlockingRegion before the actual accept or receive. Failures
// return -1, mostly with errno from the host call.
std::atomic<uint32_t> g_addr{0x7F000001};
std::atomic<uint32_t> g_mask{0xFF000000};

sockaddr_in sa(uint32_t addr, uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(addr);
  s.sin_port = htons(port);
  return s;
}

// The top four bits are 1110, that is a first byte of 224 to 239.
bool is_multicast(uint32_t a) { return (a & 0xF0000000) == 0xE0000000; }

// → number ready, 0 time-out, -1 error; a blocked task does not hold up the stepped clock.
int wait_fds(pollfd* p, int n, int timeout_ms) {
  PlatBlockingRegion outside;
  for (;;) {
    int r = poll(p, static_cast<nfds_t>(n), timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  return wait_fds(&p, 1, timeout_ms);
}

// True for a datagram the unit sent itself to a group this socket receives.
bool own_multicast(int fd, uint32_t src) {
  if (src != g_addr.load()) return false;
  sockaddr_in s{};
  socklen_t len = sizeof s;
  // Only a socket bound to a group, as net_bind_group does, has a multicast local address.
  // Datagrams from the unit to its own ordinary sockets therefore still pass.
  return getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) == 0 && is_multicast(ntohl(s.sin_addr.s_addr));
}

int set_int(int fd, int level, int name, int value) { return setsockopt(fd, level, name, &value, sizeof value); }
}  // namespace

void net_set_unit_address(uint32_t addr, uint32_t mask) {
  g_addr.store(addr);
  g_mask.store(mask);
}
uint32_t net_unit_address() { return g_addr.load(); }

bool net_destination_allowed(uint32_t a) {
  if ((a & NET_LOOPBACK_MASK) == NET_LOOPBACK_NET || is_multicast(a)) return true;
  uint32_t own = g_addr.load(), mask = g_mask.load();
  // A unit on loopback reaches nothing else; one in a test's namespace reaches its own network.
  if ((own & NET_LOOPBACK_MASK) == NET_LOOPBACK_NET) return false;
  // With a 24-bit mask, for example, only the last byte may differ from the unit's address.
  return (a & mask) == (own & mask);
}

int net_udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
int net_tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int net_bind(int fd, uint16_t port) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in s = sa(g_addr.load(), port);
  return bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
}

int net_bind_exclusive(int fd, uint16_t port) {
  sockaddr_in s = sa(g_addr.load(), port);
  return bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
}

int net_bind_group(int fd, uint32_t group, uint16_t port) {
  if (!is_multicast(group)) {
    errno = EINVAL;
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in s = sa(group, port);
  // Binding to the group instead of the unit's address limits the socket to datagrams sent to that
  // group, and lets own_multicast recognise it as a group receiver.
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) return -1;
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(group);
  m.imr_interface.s_addr = htonl(g_addr.load());
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

int net_mcast_sender(int fd) {
  in_addr ifa{};
  ifa.s_addr = htonl(g_addr.load());
  // Loop-back stays on so that other receivers on this host get the datagrams; net_recvfrom drops
  // the unit's own ones.
  unsigned char ttl = 1, loop = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0) return -1;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return -1;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}

int net_connect(int fd, uint32_t addr, uint16_t port, int timeout_ms) {
  if (!net_destination_allowed(addr)) {
    errno = EACCES;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  // A blocking connect would wait as long as the host likes. Non-blocking, it returns EINPROGRESS
  // and the wait below can be limited to timeout_ms.
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  sockaddr_in s = sa(addr, port);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
  if (r != 0 && errno == EINPROGRESS) {
    int w = wait_fd(fd, POLLOUT, timeout_ms);
    int err = 0;
    socklen_t len = sizeof err;
    if (w <= 0) {
      // poll sets no errno at a time-out, so one is supplied here.
      err = w == 0 ? ETIMEDOUT : errno;
    } else {
      // A failed attempt also makes the socket writable; SO_ERROR tells success (0) from the
      // reason for the failure.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    r = err ? -1 : 0;
    if (err) errno = err;
  }
  // Restoring the flags may overwrite errno, which the caller needs. The socket stays open on
  // failure, and closing it is up to the caller.
  int keep = errno;
  fcntl(fd, F_SETFL, fl);
  errno = keep;
  return r;
}

int net_listen(int fd, int backlog) { return listen(fd, backlog); }

int net_accept(int fd, uint32_t* peer_addr, uint16_t* peer_port, int timeout_ms) {
  int w = wait_fd(fd, POLLIN, timeout_ms);
  if (w <= 0) {
    if (w == 0) errno = EAGAIN;
    return -1;
  }
  sockaddr_in s{};
  socklen_t len = sizeof s;
  // An accepted socket does not inherit close-on-exec from the listening one, so it is asked for
  // here.
  int c = accept4(fd, reinterpret_cast<sockaddr*>(&s), &len, SOCK_CLOEXEC);
  if (c >= 0) {
    if (peer_addr) *peer_addr = ntohl(s.sin_addr.s_addr);
    if (peer_port) *peer_port = ntohs(s.sin_port);
  }
  return c;
}

ssize_t net_sendto(int fd, const void* buf, size_t len, uint32_t addr, uint16_t port) {
  if (!net_destination_allowed(addr)) {
    errno = EACCES;
    return -1;
  }
  sockaddr_in s = sa(addr, port);
  return sendto(fd, buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), sizeof s);
}

// MSG_NOSIGNAL turns a send to a closed connection into EPIPE; the default SIGPIPE would end the
// process. No destination is checked here, since the socket is already connected.
ssize_t net_send(int fd, const void* buf, size_t len) { return send(fd, buf, len, MSG_NOSIGNAL); }

ssize_t net_send_nowait(int fd, const void* buf, size_t len) {
  ssize_t n = send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n;
}

ssize_t net_recv(int fd, void* buf, size_t len, int timeout_ms) {
  return net_recvfrom(fd, buf, len, nullptr, nullptr, timeout_ms);
}

ssize_t net_recvfrom(int fd, void* buf, size_t len, uint32_t* addr, uint16_t* port, int timeout_ms) {
  using clk = std::chrono::steady_clock;
  // Fixed once for the whole call, so skipped datagrams do not extend the wait: with 100 ms, one
  // dropped after 30 ms leaves about 70. A negative timeout_ms is passed on to poll unchanged, as
  // is 0, which only looks.
  const clk::time_point until = clk::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = timeout_ms;
    if (timeout_ms > 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - clk::now()).count();
      // Clamped to 0 because poll takes a negative value as no limit.
      left = ms > 0 ? static_cast<int>(ms) : 0;
    }
    int w = wait_fd(fd, POLLIN, left);
    if (w <= 0) {
      if (w == 0) errno = EAGAIN;
      return -1;
    }
    // Zeroed because a stream socket reports no source address; the caller then gets address and
    // port 0.
    sockaddr_in s{};
    socklen_t sl = sizeof s;
    ssize_t n = recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&s), &sl);
    if (n < 0) return n;
    uint32_t from = ntohl(s.sin_addr.s_addr);
    // The datagram is already consumed; the next round overwrites buf and waits for the time that
    // is left.
    if (own_multicast(fd, from)) continue;
    if (addr) *addr = from;
    if (port) *port = ntohs(s.sin_port);
    return n;
  }
}

uint16_t net_local_port(int fd) {
  sockaddr_in s{};
  socklen_t len = sizeof s;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return 0;
  return ntohs(s.sin_port);
}

int net_close(int fd) { return close(fd); }

int net_set_reuse_port(int fd) { return set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1); }
int net_set_nodelay(int fd) { return set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1); }
int net_set_tos(int fd, int tos) { return set_int(fd, IPPROTO_IP, IP_TOS, tos); }
int net_set_buffers(int fd, int send_bytes, int recv_bytes) {
  if (set_int(fd, SOL_SOCKET, SO_SNDBUF, send_bytes) != 0) return -1;
  return set_int(fd, SOL_SOCKET, SO_RCVBUF, recv_bytes);
}
int net_set_linger0(int fd) {
  linger l{1, 0};
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}
int net_set_mcast_loop(int fd, bool on) {
  unsigned char loop = on ? 1 : 0;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}
int net_shutdown_send(int fd) { return shutdown(fd, SHUT_WR); }
int net_shutdown_both(int fd) { return shutdown(fd, SHUT_RDWR); }

int net_wait_readable(const int* fds, bool* ready, int n, int timeout_ms) {
  constexpr int MAX_WAIT = 16;
  if (fds == nullptr || ready == nullptr || n <= 0 || n > MAX_WAIT) {
    errno = EINVAL;
    return -1;
  }
  pollfd p[MAX_WAIT];
  for (int i = 0; i < n; i++) p[i] = {fds[i], POLLIN, 0};
  int r = wait_fds(p, n, timeout_ms);
  // Errors and hang-ups count as ready, so that the caller's next read reports them instead of the
  // wait repeating. At a time-out or error every flag is cleared.
  for (int i = 0; i < n; i++) ready[i] = r > 0 && (p[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
  return r;
}

int net_wait_writable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLOUT, 0};
  int r = wait_fds(&p, 1, timeout_ms);
  // An error or hang-up without POLLOUT means the socket will take no data. If POLLOUT is set as
  // well, the result is 1 and the next send reports the error.
  if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) return -1;
  return r;
}

int net_parse_ipv4(const char* text, uint32_t* addr) {
  in_addr a{};
  // inet_pton returns 1 only for a complete dotted address; for other text *addr stays unchanged.
  if (!text || !addr || inet_pton(AF_INET, text, &a) != 1) return -1;
  *addr = ntohl(a.s_addr);
  return 0;
}
