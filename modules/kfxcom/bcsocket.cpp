// Socket registry: a fixed table of the transport's descriptors under one mutex, closed at the process's end.
#include "bcsocket.h"

#include <atomic>

#include "errno_text.h"
#include "kfxcom_config.h"
#include "net.h"
#include "sem.h"
#include "syslog.h"

namespace {
// Lives from its first use to the process's end; the mutex guards only the table, never a
// blocking socket call.
class bcSocket {
public:
  bcSocket() {
    sem_ = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (sem_ == nullptr) syslogx(BC2_LOG_ERR, "bcSocket(): semMCreate failed - errno %s", errno_text(errnoGet()));
  }
  ~bcSocket() {
    // Raised before the table is emptied, so that calls arriving from here on fail in lock() and
    // reach neither the table nor the mutex deleted below.
    bcShutdown_ = true;
    if (count_ > 0) syslogx(BC2_LOG17_DEBUG, "bcSocket shutdown - closing %u pending sockets", count_);
    for (int i = 0; i < count_; i++) {
      (void)net_shutdown_send(fds_[i]);
      (void)net_close(fds_[i]);
    }
    count_ = 0;
    if (sem_ != nullptr) (void)semDelete(sem_);
  }
  bcSocket(const bcSocket&) = delete;
  bcSocket& operator=(const bcSocket&) = delete;

  // The socket is created while the mutex is held, so the check for a free slot and the append are
  // one step. A failed creation leaves the table unchanged and its negative result goes to the
  // caller.
  int get_socket(bc_sock_kind_t kind) {
    if (!lock("bcSocket::get_socket(): could not get mutex - errno %s")) return -1;
    int fd = -1;
    if (count_ >= BC2_SOCKETS_MAX) {
      syslogx(BC2_LOG_ERR, "bcSocket::get_socket(): maximum socket reached, no socket given");
    } else {
      fd = kind == BC_SOCK_TCP ? net_tcp_socket() : net_udp_socket();
      if (fd >= 0) fds_[count_++] = fd;
    }
    (void)semGive(sem_);
    return fd;
  }

  int accept_socket(int listen_fd, uint32_t* addr, uint16_t* port) {
    // Accepting can block, so it comes before the mutex is taken; waiting inside the lock would
    // stall every other registry call.
    int fd = net_accept(listen_fd, addr, port, 0);
    if (fd < 0) return -1;
    if (!lock("bcSocket::accept_socket(): could not get mutex - errno %s")) {
      (void)net_close(fd);
      return -1;
    }
    bool full = count_ >= BC2_SOCKETS_MAX;
    // The outcome is kept in a local so that the log and the close happen after the mutex is
    // released.
    if (!full) fds_[count_++] = fd;
    (void)semGive(sem_);
    if (full) {
      syslogx(BC2_LOG_ERR, "bcSocket::accept_socket(): maximum socket reached, no socket added to the array");
      (void)net_close(fd);
      (void)errnoSet(BC2_ERRNO_NO_SLOT);
      return -1;
    }
    return fd;
  }

  int close_socket(int fd) {
    if (!lock("bcSocket::close_socket(): could not get mutex - errno %s")) return -1;
    int at = -1;
    for (int i = 0; i < count_ && at < 0; i++)
      if (fds_[i] == fd) at = i;
    // The last entry fills the gap, so the order is not kept: closing 5 in {5, 7, 9} leaves {9, 7}
    // and a count of 2.
    if (at >= 0) fds_[at] = fds_[--count_];
    (void)semGive(sem_);
    if (at < 0) {
      syslogx(BC2_LOG_ERR, "bcSocket::close_socket(%u): invalid file descriptor", static_cast<unsigned>(fd));
      (void)errnoSet(BC2_ERRNO_BAD_FD);
      return -1;
    }
    // The entry left the table before the close. The system may reuse the number at once, and a
    // new socket with it can then be registered without meeting a stale entry.
    syslogx(BC2_LOG17_DEBUG, "bcSocket::close_socket(%u)", static_cast<unsigned>(fd));
    (void)net_shutdown_send(fd);
    return net_close(fd);
  }

  bool shutting_down() const { return bcShutdown_; }
  int count() {
    if (!lock("bcSocket::count(): could not get mutex - errno %s")) return -1;
    int n = count_;
    (void)semGive(sem_);
    return n;
  }

private:
  // At the process's end the table is gone: operations fail without a word.
  bool lock(const char* failure) {
    // Tested before the mutex is touched, since the destructor deletes it. After true the caller
    // owes a semGive.
    if (bcShutdown_.load()) return false;
    if (sem_ != nullptr && semTake(sem_, WAIT_FOREVER) == OK) return true;
    syslogx(BC2_LOG_ERR, failure, errno_text(errnoGet()));
    return false;
  }

  int fds_[BC2_SOCKETS_MAX] = {};
  int count_ = 0;
  SEM_ID sem_ = nullptr;
  // Atomic because shutting_down() and lock() read it without the mutex.
  std::atomic<bool> bcShutdown_{false};
};

bcSocket& bcSock() {
  // Built on the first call, with concurrent first callers waiting for it; its destructor runs at
  // normal process exit and closes what is still registered.
  static bcSocket registry;
  return registry;
}
} // namespace

int bcSocket_get(bc_sock_kind_t kind) { return bcSock().get_socket(kind); }
int bcSocket_accept(int listen_fd, uint32_t* addr, uint16_t* port) { return bcSock().accept_socket(listen_fd, addr, port); }
int bcSocket_close(int fd) { return bcSock().close_socket(fd); }
bool bcSocket_isShutdown() { return bcSock().shutting_down(); }
int bcSocket_count() { return bcSock().count(); }
