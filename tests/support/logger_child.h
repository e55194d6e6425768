// Test helper: the logger executable as a child process on a temporary unit directory, with its pipes and shell socket.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace unit_test {

inline std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A loopback address of its own for each unit of these tests, so units of
// parallel test processes never share a port.
inline std::string own_loopback_address() {
  static int n = 0;
  unsigned v = static_cast<unsigned>(getpid()) * 16u + static_cast<unsigned>(n++ % 16);
  return "127." + std::to_string(64 + (v >> 16) % 128) + "." + std::to_string((v >> 8) & 0xFF) + "." +
         std::to_string(1 + v % 254);
}

// A unit directory as ./run.sh makes one: the shipped unit.conf with an
// address of its own (then extra lines, which override) and the built data
// set. Removed with the object (kept, with the child's stderr beside it, when
// KEEP_UNIT is set: for debugging).
struct UnitDir {
  std::string path;
  explicit UnitDir(const std::string& extra_conf = "", bool with_conf = true) {
    char tmpl[] = "/tmp/logger_unit_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    path = tmpl;
    (void)std::system(("mkdir -p '" + path + "/nv' && cp '" LOGGER_BINARY_DIR "/units/default/nv/dataset.bin' '" +
                       path + "/nv/'").c_str());
    if (with_conf)
      std::ofstream(path + "/unit.conf") << slurp(LOGGER_SOURCE_DIR "/units/default/unit.conf")
                                         << "ip = " << own_loopback_address() << "\n" << extra_conf;
  }
  ~UnitDir() {
    if (!path.empty() && !std::getenv("KEEP_UNIT"))
      (void)std::system(("rm -rf '" + path + "' '" + path + ".stderr'").c_str());
  }
  UnitDir(const UnitDir&) = delete;
  UnitDir& operator=(const UnitDir&) = delete;
  std::string read(const char* rel) const { return slurp(path + "/" + rel); }
};

// Waits (real time) until cond() holds; → whether it did.
template <typename F>
bool eventually(F cond, int timeout_ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The logger as a child: stdin and stdout are pipes of the test, stderr goes to <unit>.stderr.
class LoggerChild {
public:
  pid_t pid = -1;
  int in = -1;  // the child's standard input (write end)
  int out = -1; // the child's standard output (read end)
  std::string dir;

  explicit LoggerChild(const std::string& unit_dir, std::vector<std::string> args = {"0"}) : dir(unit_dir) {
    int pin[2], pout[2];
    if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0) return;
    std::string err = dir + ".stderr";
    pid = fork();
    if (pid == 0) {
      dup2(pin[0], 0);
      dup2(pout[1], 1);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (e >= 0) dup2(e, 2);
      setenv("LOGGER_UNIT_DIR", dir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(LOGGER_BINARY_DIR "/app/logger")};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(99);
    }
    close(pin[0]);
    close(pout[1]);
    in = pin[1];
    out = pout[0];
  }
  ~LoggerChild() {
    if (pid > 0 && !ended_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  LoggerChild(const LoggerChild&) = delete;
  LoggerChild& operator=(const LoggerChild&) = delete;

  std::string stderr_text() const { return slurp(dir + ".stderr"); }
  // Start-up done: the unit waits for its shutdown request.
  bool wait_started(int timeout_ms = 15000) const {
    return eventually([&] { return slurp(dir + "/log/syslog.log").find("Startup vkt: took") != std::string::npos; },
                      timeout_ms);
  }
  bool alive() {
    if (ended_) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) record(st);
    return !ended_;
  }
  // Waits for the end → the exit status, 128 + signal when a signal ended it, -1 on time-out.
  int wait(int timeout_ms = 15000) {
    eventually([&] { return !alive(); }, timeout_ms);
    return ended_ ? status_ : -1;
  }
  int stop(int sig = SIGTERM, int timeout_ms = 15000) {
    if (alive()) kill(pid, sig);
    return wait(timeout_ms);
  }

private:
  bool ended_ = false;
  int status_ = -1;
  void record(int st) {
    ended_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  }
};

// A client of the unit's shell.sock. → the connected descriptor or -1.
inline int shell_connect(const std::string& unit_dir) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = unit_dir + "/shell.sock";
  if (fd < 0 || p.size() >= sizeof a.sun_path) return -1;
  memcpy(a.sun_path, p.c_str(), p.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the unit sends on fd until the end-of-reply mark, end of stream or the time-out.
inline std::string shell_read(int fd, int timeout_ms = 5000) {
  std::string got;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c[256];
  ssize_t n;
  while (got.find("\x04\n") == std::string::npos && (n = recv(fd, c, sizeof c, 0)) > 0) got.append(c, static_cast<size_t>(n));
  return got;
}

inline bool shell_send(int fd, const std::string& line) {
  return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

}  // namespace unit_test
