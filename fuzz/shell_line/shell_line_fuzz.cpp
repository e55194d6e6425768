// Fuzz target: bytes a user's client sends to shell.sock, through the kernel-side front, the
// shell queue and the process's shell task; after each input the unit still answers a plain line.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appman.h"
#include "kernel.h"
#include "kfx_shell.h"

namespace {
// Prints every argument, so what the front split reaches the output and the reply.
int echo(int argc, char** argv) {
  for (int i = 1; i < argc; i++) std::printf("%s%s", argv[i], i + 1 < argc ? " " : "\n");
  return argc;
}
// Prints more than a reply holds.
int flood(int argc, char**) {
  for (int i = 0; i < 5000; i++) std::putchar('f');
  return argc;
}

std::string g_sock;
bool start() {
  char dir[] = "/tmp/shell_line_fuzz_XXXXXX";
  KernelOptions o;
  o.unit_dir = mkdtemp(dir) ? dir : "/tmp";
  if (kernel_start(o) != 0) abort();
  (void)RtpManUsr_setIndex(0);
  g_sock = kernel_unit_dir() + "/shell.sock";
  return kfx_shellAddCommand("echo", echo) == 1 && kfx_shellAddCommand("flood", flood) == 1 &&
         kfx_shell_spawn() == 1;
}

int connect_front() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", g_sock.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
  return fd;
}

// Sends bytes, ends the client's side and reads until the front closes → what came back.
std::string exchange(const uint8_t* data, size_t size) {
  const int fd = connect_front();
  size_t off = 0;
  while (off < size) {
    const ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // the fuzzer's timer
    if (n <= 0) break;                       // the front may close on a line it refused
    off += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();
  if (!ready) abort();
  // Another client may still hold its slot for a moment after its end; a probe line, however
  // many bytes the input had, gets its whole answer.
  const std::string replies = exchange(data, size > 8192 ? 8192 : size);
  if (replies.size() > 2 && replies.compare(replies.size() - 2, 2, "\x04\n") != 0 &&
      replies.find("try again later") == std::string::npos && replies.find("idle") == std::string::npos)
    abort();  // every reply ends with its mark
  static const uint8_t probe[] = "echo still here\n";
  const std::string answer = exchange(probe, sizeof probe - 1);
  if (answer != "still here\nvalue = 3 = 0x3\n\x04\n" && answer.find("try again later") == std::string::npos) {
    std::fprintf(stderr, "the probe line got [%s] after [%s]\n", answer.c_str(), replies.c_str());
    abort();
  }
  return 0;
}
