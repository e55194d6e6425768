// Socket registry: one descriptor table under an inversion-safe mutex, made at first use.
//
// The process ends with _exit, so descriptors still registered then close with it.
#include "xcp_socket.h"

#include <cerrno>

#include "errno_text.h"
#include "net.h"
#include "sem.h"
#include "syslog.h"
#include "xcp_config.h"

namespace {
// Keeps a bounded table of the slave's open sockets. Creating or accepting a socket adds its
// descriptor, and closing removes it. The mutex covers the table, while accepting and closing run
// outside it so that they don't hold up other callers.
constexpr int LOG_ERR_FAC19 = 155;
constexpr int LOG_DEBUG_FAC17 = 143;
constexpr int LOG_ERR_FAC17 = 139;

// Rows 0 to count-1 are in use, without gaps. If the mutex can't be made, every guard reports not
// ok and no socket is handed out.
struct Registry {
  SEM_ID mutex = nullptr;
  int fds[XCP_SOCKET_MAX] = {};
  int count = 0;
  Registry() {
    mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (!mutex) syslogx(LOG_ERR_FAC19, "xcpSocket(): semMCreate failed - errno %s", errno_text(errnoGet()));
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

// A guard over the registry's mutex; ok() false when it could not be taken.
class Held {
public:
  explicit Held(Registry& r) : r_(r), ok_(r.mutex && semTake(r.mutex, WAIT_FOREVER) == OK) {}
  ~Held() {
    if (ok_) semGive(r_.mutex);
  }
  bool ok() const { return ok_; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

private:
  Registry& r_;
  bool ok_;
};
}  // namespace

int xcpSocket_get(xcpSocketType type) {
  Registry& r = registry();
  Held h(r);
  if (!h.ok()) {
    SYSLOGX_LIMITED(LOG_ERR_FAC17, "xcpSocket::get_socket(): could not get mutex - errno %s", errno_text(errnoGet()));
    return -1;
  }
  // Checked before the socket is made, so a refusal leaves nothing to close.
  if (r.count >= XCP_SOCKET_MAX) {
    SYSLOGX_LIMITED(LOG_ERR_FAC17, "xcpSocket::get_socket(): maximum socket reached, no socket given");
    return -1;
  }
  int fd = type == XCP_SOCKET_TCP ? net_tcp_socket() : net_udp_socket();
  // A failed creation takes no row; its negative result goes to the caller.
  if (fd >= 0) r.fds[r.count++] = fd;
  return fd;
}

int xcpSocket_accept(int listening, uint32_t* peer_addr, uint16_t* peer_port) {
  int fd = net_accept(listening, peer_addr, peer_port, -1);
  if (fd < 0) return -1;
  Registry& r = registry();
  Held h(r);
  if (!h.ok()) {
    SYSLOGX_LIMITED(LOG_ERR_FAC17, "xcpSocket::accept_socket(): could not get mutex - errno %s",
                    errno_text(errnoGet()));
    net_close(fd);
    return -1;
  }
  if (r.count >= XCP_SOCKET_MAX) {
    SYSLOGX_LIMITED(LOG_ERR_FAC17, "xcpSocket::accept_socket(): maximum socket reached, no socket added to the array");
    // The connection already exists here, so a refusal has to close it.
    net_close(fd);
    return -1;
  }
  r.fds[r.count++] = fd;
  return fd;
}

int xcpSocket_close(int fd) {
  Registry& r = registry();
  {
    Held h(r);
    if (!h.ok()) {
      SYSLOGX_LIMITED(LOG_ERR_FAC17, "xcpSocket::close_socket(): could not get mutex - errno %s",
                      errno_text(errnoGet()));
      return -1;
    }
    int i = 0;
    while (i < r.count && r.fds[i] != fd) i++;
    if (i == r.count) {
      SYSLOGX_LIMITED(LOG_DEBUG_FAC17, "xcpSocket::close_socket(%u): invalid file descriptor",
                      static_cast<unsigned>(fd));
      // Set after the log call, which could change errno.
      errno = EBADF;
      return -1;
    }
    // The last row fills the gap: closing 5 in {5, 7, 9} leaves {9, 7}.
    r.fds[i] = r.fds[--r.count];
  }
  syslogx(LOG_DEBUG_FAC17, "xcpSocket::close_socket(%u)", static_cast<unsigned>(fd));
  // Closed only after its row is gone, since the system may reuse the number at once for a new
  // socket.
  return net_close(fd);
}

int xcpSocket_count() {
  Registry& r = registry();
  Held h(r);
  // 0 also stands for a mutex that could not be taken.
  return h.ok() ? r.count : 0;
}
