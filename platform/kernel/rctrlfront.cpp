// The kernel-side front of the desktop programs' connection events: 5-byte messages on rctrl.sock into "/MeasAppRCTRL_RX", replies back.
//
// A client connects to rctrl.sock in the unit directory (a sequenced-packet socket, mode 0600)
// and sends messages of 5 bytes: command and the desktop's IPv4 address. Replies of the process
// (5 bytes from "/MeasAppRCTRL_TX") go to the client that connected last. Only peers of the
// unit's own user are served: these messages stop recording and clear the error memory.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr int RCTRL_BYTES = 5;
constexpr int RCTRL_POLL_MS = 10;
constexpr int REFUSE_LINGER_MS = 200;
constexpr const char* RX = "/MeasAppRCTRL_RX";
constexpr const char* TX = "/MeasAppRCTRL_TX";

std::atomic<int> g_client{-1};

bool own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) return true;
  kernel_record("remote-control socket: client of user %d (pid %d) refused: the unit runs as user %u",
                len == sizeof cred ? static_cast<int>(cred.uid) : -1, static_cast<int>(cred.pid),
                static_cast<unsigned>(geteuid()));
  const char why[] = "refused: not the unit's user";
  (void)send(fd, why, sizeof why - 1, MSG_NOSIGNAL);
  // Closing with the client's message unread would reset the connection and lose the text.
  shutdown(fd, SHUT_WR);
  uint8_t junk[64];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, REFUSE_LINGER_MS) > 0 && recv(fd, junk, sizeof junk, 0) > 0) {
  }
  return false;
}

void serve(int fd, MSG_Q_ID rx) {
  uint8_t m[RCTRL_BYTES + 1];
  for (;;) {
    const ssize_t n = recv(fd, m, sizeof m, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
    if (n < 0) continue;
    if (n != RCTRL_BYTES) {
      kernel_record("remote-control socket: message of %zd bytes refused: messages have 5 bytes", n);
      continue;
    }
    // One message waits at a time: the process serves them in order.
    while (msgQSend(rx, m, RCTRL_BYTES, NO_WAIT, 0) != OK)
      std::this_thread::sleep_for(std::chrono::milliseconds(RCTRL_POLL_MS));
  }
  int expected = fd;
  (void)g_client.compare_exchange_strong(expected, -1);
  close(fd);
}

void accept_thread(int srv, MSG_Q_ID rx) {
  for (;;) {
    const int fd = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!own_user(fd)) {
      close(fd);
      continue;
    }
    g_client = fd;
    std::thread(serve, fd, rx).detach();
  }
}

void reply_thread(MSG_Q_ID tx) {
  for (;;) {
    uint8_t r[RCTRL_BYTES];
    // The thread sleeps until a reply comes: polling woke it a hundred times a second for nothing.
    // A short message is dropped; a queue that fails is asked again a moment later.
    const ssize_t n = msgQReceive(tx, r, sizeof r, WAIT_FOREVER);
    if (n != RCTRL_BYTES) {
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(RCTRL_POLL_MS));
      continue;
    }
    const int fd = g_client.load();
    if (fd < 0 || send(fd, r, sizeof r, MSG_NOSIGNAL) != RCTRL_BYTES)
      kernel_record("remote-control socket: reply 0x%02X has no client to go to", r[0]);
  }
}
} // namespace

int rctrlfront_start() {
  MSG_Q_ID rx = msgQOpen(RX, 1, RCTRL_BYTES, 0, OM_CREATE, nullptr);
  MSG_Q_ID tx = msgQOpen(TX, 1, RCTRL_BYTES, 0, OM_CREATE, nullptr);
  const std::string path = unit_path("rctrl.sock");
  sockaddr_un addr{};
  if (rx == nullptr || tx == nullptr || path.size() >= sizeof addr.sun_path) {
    kernel_record("remote-control socket: no queues or path too long, no socket");
    return -1;
  }
  unlink(path.c_str());
  const int srv = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Nobody can connect before listen, so the mode holds from the first client on.
  if (srv < 0 || bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(srv, 4) != 0) {
    kernel_record("remote-control socket: cannot listen on %s: %s", path.c_str(), strerror(errno));
    if (srv >= 0) close(srv);
    return -1;
  }
  std::thread(accept_thread, srv, rx).detach();
  std::thread(reply_thread, tx).detach();
  return 0;
}
} // namespace kern
