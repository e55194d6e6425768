// Pipe devices by name over host pipes, and redirection of stdout/stderr into them.
#include "pipedev.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {
struct PipeDev {
  int rd = -1;
  int wr = -1;
};
std::mutex g_lock;
std::map<std::string, PipeDev>& devs() {
  static std::map<std::string, PipeDev> d;
  return d;
}
// Reading fds handed out by pipe_open, with the device's writing side.
std::map<int, int>& readers() {
  static std::map<int, int> r;
  return r;
}
}  // namespace

STATUS pipeDevCreate(const char* name, int nMessages, int nBytes) {
  if (!name || !*name || nMessages <= 0 || nBytes <= 0) {
    errno = EINVAL;
    return ERROR;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (devs().count(name)) {
    errno = S_iosLib_DUPLICATE_DEVICE_NAME;
    return ERROR;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ERROR;
  // The capacity follows the device's message budget (the host rounds up to pages).
  fcntl(fds[1], F_SETPIPE_SZ, nMessages * nBytes);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  devs()[name] = PipeDev{fds[0], fds[1]};
  return OK;
}

STATUS pipeDevDelete(const char* name, bool) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = name ? devs().find(name) : devs().end();
  if (it == devs().end()) {
    errno = S_iosLib_DEVICE_NOT_FOUND;
    return ERROR;
  }
  for (auto r = readers().begin(); r != readers().end();) {
    if (r->second == it->second.wr) {
      close(r->first);
      r = readers().erase(r);
    } else {
      ++r;
    }
  }
  close(it->second.rd);
  close(it->second.wr);
  devs().erase(it);
  return OK;
}

int pipe_open(const char* name, int flags) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = name ? devs().find(name) : devs().end();
  if (it == devs().end()) {
    errno = S_iosLib_DEVICE_NOT_FOUND;
    return -1;
  }
  int fd = fcntl(it->second.rd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, O_NONBLOCK);
  readers()[fd] = it->second.wr;
  return fd;
}

STATUS std_redirect(int fd, int stdfd) {
  if (stdfd != 1 && stdfd != 2) {
    errno = EINVAL;
    return ERROR;
  }
  FILE* stream = stdfd == 1 ? stdout : stderr;
  fflush(stream);
  int target = fd;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = readers().find(fd);
    if (it != readers().end()) target = it->second;
  }
  if (dup2(target, stdfd) < 0) return ERROR;
  // Output must reach the pipe when printed, not when a buffer fills.
  setvbuf(stream, nullptr, _IONBF, 0);
  return OK;
}
