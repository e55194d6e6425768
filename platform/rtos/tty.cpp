// Serial lines as pseudo-terminals: the application writes or reads the master end, a peer the other.
#include "tty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
struct Line {
  const char* name;
  const char* file;  // in the unit directory
  int master = -1;   // kept open: closing it would hang up the peer
  int slave = -1;    // held open too, so a peer that closes its end never hangs up the master
  std::string peer;
  int raw = -1;
  long baud = 0;
  std::string host;  // a device the unit's settings name instead of a pair: opened per open
};
std::mutex g_lock;
std::string g_dir = ".";
Line g_lines[TTY_LINES] = {{"/tyCo/0", "tyCo0.pty", -1, -1, {}, -1, 0, {}},
                           {"/tyCo/1", "tyCo1.pty", -1, -1, {}, -1, 0, {}}};
// Application descriptors (dups of a master) and the line each belongs to.
constexpr int TTY_FDS = 16;
struct Fd {
  int fd = -1;
  Line* line = nullptr;
};
Fd g_fds[TTY_FDS];

Line* find_line(const char* name) {
  if (name == nullptr) return nullptr;
  for (Line& l : g_lines)
    if (strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

Line* line_of_locked(int fd) {
  for (Fd& f : g_fds)
    if (f.fd == fd && fd >= 0) return f.line;
  return nullptr;
}

// The line's file, rewritten whole through a temporary name so a peer never reads half of it.
bool write_file_locked(const Line& l) {
  const std::string path = g_dir + "/" + l.file;
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = fprintf(f, "path %s\nraw %d\nbaud %ld\n", l.peer.c_str(), l.raw, l.baud) > 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool make_pair_locked(Line& l) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return false;
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    close(m);
    return false;
  }
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    close(m);
    return false;
  }
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    (void)tcsetattr(s, TCSANOW, &t);
  }
  // Writes must not stall the sender when nobody reads the line.
  (void)fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  l.master = m;
  l.slave = s;
  l.peer = name;
  return true;
}

speed_t speed_of(long baud) {
  static const struct {
    long baud;
    speed_t speed;
  } rates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
               {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
               {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
               {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
               {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
               {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
               {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& r : rates)
    if (r.baud == baud) return r.speed;
  return B0;
}
}  // namespace

void tty_set_dir(const char* dir) {
  std::lock_guard<std::mutex> g(g_lock);
  g_dir = dir != nullptr && *dir ? dir : ".";
}

int tty_open(const char* name, int flags) {
  std::lock_guard<std::mutex> g(g_lock);
  Line* l = find_line(name);
  if (l == nullptr) {
    errno = ENODEV;
    return -1;
  }
  if (l->host.empty() && l->master < 0) {
    if (!make_pair_locked(*l)) {
      errno = EIO;
      return -1;
    }
    if (!write_file_locked(*l)) {
      errno = ENOSPC;
      return -1;
    }
  }
  Fd* slot = nullptr;
  for (Fd& f : g_fds)
    if (f.fd < 0) {
      slot = &f;
      break;
    }
  if (slot == nullptr) {
    errno = EMFILE;
    return -1;
  }
  if (!l->host.empty()) {
    // Non-blocking, so a FIFO without a writer does not hold up the open; reads wait in poll.
    int mode = flags & O_ACCMODE;
    int fd = open(l->host.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    slot->fd = fd;
    slot->line = l;
    return fd;
  }
  (void)flags;  // every descriptor may read and write; the pair is shared by the line's users
  int fd = fcntl(l->master, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  slot->fd = fd;
  slot->line = l;
  return fd;
}

int tty_close(int fd) {
  std::lock_guard<std::mutex> g(g_lock);
  for (Fd& f : g_fds)
    if (f.fd == fd && fd >= 0) {
      f.fd = -1;
      f.line = nullptr;
      return close(fd);
    }
  errno = EBADF;
  return -1;
}

ssize_t tty_write(int fd, const void* buf, size_t n) {
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

ssize_t tty_read(int fd, void* buf, size_t n, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return r;
  ssize_t got = read(fd, buf, n);
  if (got < 0 && errno == EAGAIN) return 0;
  if (got == 0 && n > 0) {
    errno = EPIPE;  // readable yet nothing: the writer of a FIFO has gone
    return -1;
  }
  return got;
}

int tty_ioctl(int fd, int code, intptr_t arg) {
  std::lock_guard<std::mutex> g(g_lock);
  Line* l = line_of_locked(fd);
  if (l == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (code == FIOOPTIONS) {
    // Only raw mode exists here: the peer's end is raw from the start, a named terminal becomes it.
    l->raw = arg == OPT_RAW ? 1 : 0;
    termios t{};
    if (!l->host.empty() && l->raw == 1 && isatty(fd) && tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      (void)tcsetattr(fd, TCSANOW, &t);
    }
  } else if (code == FIOBAUDRATE) {
    const speed_t s = speed_of(static_cast<long>(arg));
    if (s == B0) {
      errno = EINVAL;
      return -1;
    }
    termios t{};
    const int term = l->host.empty() ? l->slave : fd;  // a FIFO has no speed: nothing to set
    if (isatty(term) && tcgetattr(term, &t) == 0 && cfsetispeed(&t, s) == 0 && cfsetospeed(&t, s) == 0)
      (void)tcsetattr(term, TCSANOW, &t);
    l->baud = static_cast<long>(arg);
  } else {
    errno = ENOSYS;
    return -1;
  }
  if (l->host.empty() && !write_file_locked(*l)) {
    errno = ENOSPC;
    return -1;
  }
  return 0;
}

bool tty_set_path(const char* name, const char* host_path) {
  std::lock_guard<std::mutex> g(g_lock);
  Line* l = find_line(name);
  if (l == nullptr || l->master >= 0) return false;
  l->host = host_path != nullptr ? host_path : "";
  if (!l->host.empty()) l->peer = l->host;
  return true;
}

bool tty_peer_path(const char* name, char* out, size_t len) {
  std::lock_guard<std::mutex> g(g_lock);
  const Line* l = find_line(name);
  if (l == nullptr || out == nullptr || len == 0) return false;
  snprintf(out, len, "%s", l->peer.c_str());
  return true;
}

bool tty_settings(const char* name, int* raw, long* baud) {
  std::lock_guard<std::mutex> g(g_lock);
  const Line* l = find_line(name);
  if (l == nullptr) return false;
  if (raw) *raw = l->raw;
  if (baud) *baud = l->baud;
  return true;
}
