// The kernel-side shell front: command lines from stdin or shell.sock, run through the process's shell queue.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr int SHELL_MSG_MAX = 4096;
constexpr int SHELL_ARGS_MAX = 32;
constexpr uint32_t SENDER_BASE = 0x20000000; // the positions of the strings as the front numbers them

std::mutex g_lock;      // registry
std::mutex g_run_lock;  // one command at a time through the single-message queue
std::map<std::string, int>& registry() {
  static auto* m = new std::map<std::string, int>;
  return *m;
}
int g_console = -1; // standard output as it was before the process redirected it
std::atomic<int> g_clients{0}; // shell.sock clients being served
constexpr int ACCEPT_RETRY_MS = 100;

// (index, command name, command handle) → 1.
long shell_register(const kfx_word_t* a) {
  const char* name = reinterpret_cast<const char*>(a[1]);
  if (!name || !*name || strnlen(name, 64) >= 64) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  registry()[name] = static_cast<int>(a[2]);
  kernel_record("shell command \"%s\" registered with handle %d", name, static_cast<int>(a[2]));
  return 1;
}

std::vector<std::string> split(const char* line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_quotes = false, have = false;
  for (const char* p = line; *p; p++) {
    char c = *p;
    if (c == '"') {
      in_quotes = !in_quotes;
      have = true;
    } else if (!in_quotes && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

// → false once the reader is gone (a closed pipe or socket: EPIPE, not a signal).
bool send_all(int fd, const std::string& s, bool is_socket) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = is_socket ? send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL)
                          : write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string run_line_text(const char* line) {
  int result = 0;
  std::string out;
  if (split(line).empty()) return "";
  if (kernel_shell_run(line, &result, &out, 10000) != 0) return out + "\n";
  char tail[64];
  snprintf(tail, sizeof tail, "%svalue = %d = 0x%x\n", (out.empty() || out.back() == '\n') ? "" : "\n", result,
           static_cast<unsigned>(result));
  return out + tail;
}

std::string too_long_text(size_t len) {
  char t[96];
  snprintf(t, sizeof t, "shell: line of %zu characters or more refused (at most %zu)\n", len, SHELL_LINE_MAX);
  kernel_record("shell: a line of %zu characters or more refused", len);
  return t;
}

void stdin_thread() {
  std::string line;
  bool too_long = false, console = true;
  // End of input (as under CI) leaves the unit running.
  while (read_line(stdin, &line, SHELL_LINE_MAX, &too_long)) {
    std::string reply = too_long ? too_long_text(line.size()) : run_line_text(line.c_str());
    if (console && !send_all(g_console, reply, false)) {
      // Whoever read our output is gone (./run.sh | head): commands still run.
      kernel_record("shell: standard output is gone (%s); replies are dropped", strerror(errno));
      console = false;
    }
  }
}

// One client of shell.sock: command lines in, replies out; an idle client is
// closed after the unit's time-out so it cannot hold its slot for ever.
void socket_client(int fd) {
  const int idle_ms = static_cast<int>(kernel_conf_long("shell_idle_timeout_s", SHELL_IDLE_S_DEFAULT) * 1000);
  std::string buf;
  bool discarding = false; // in the rest of a line that was too long
  char chunk[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, idle_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {
      send_all(fd, "shell: idle for too long, closing\n", true);
      break;
    }
    ssize_t n = pr < 0 ? -1 : read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue; // a signal of the process is no end of the client
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    bool gone = false;
    size_t nl;
    while (!gone && (nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      std::string reply = discarding ? "" : line.size() > SHELL_LINE_MAX ? too_long_text(line.size())
                                                                         : run_line_text(line.c_str());
      if (!discarding) gone = !send_all(fd, reply + "\x04\n", true); // end-of-reply mark for clients
      discarding = false;
    }
    if (gone) break; // the client left before its reply
    if (buf.size() > SHELL_LINE_MAX) {
      if (!discarding && !send_all(fd, too_long_text(buf.size()) + "\x04\n", true)) break;
      discarding = true;
      buf.clear();
    }
  }
  close(fd);
  g_clients--;
}

void* client_main(void* arg) {
  socket_client(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
  return nullptr;
}

// Closing with the client's line unread would reset the connection and lose the text: the
// reading side stays open a moment for what the client sent.
constexpr int REFUSE_LINGER_MS = 200;
void refuse_with(int fd, const std::string& text) {
  send_all(fd, text, true);
  shutdown(fd, SHUT_WR);
  char junk[512];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, REFUSE_LINGER_MS) > 0 && read(fd, junk, sizeof junk) > 0) {
  }
  close(fd);
}

void refuse_client(int fd, const char* why) { refuse_with(fd, std::string("shell: ") + why + ", try again later\n"); }

// Commands reset the unit and write variables: only the unit's own user may run them.
bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    kernel_record("shell socket: peer credentials unreadable (%s); client refused", strerror(errno));
    refuse_client(fd, "peer credentials unreadable");
    return false;
  }
  if (cred.uid == geteuid()) return true;
  kernel_record("shell socket: client of user %u (pid %d) refused: the unit runs as user %u",
                static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), static_cast<unsigned>(geteuid()));
  char why[96];
  snprintf(why, sizeof why, "refused: user %u is not the unit's user", static_cast<unsigned>(cred.uid));
  refuse_with(fd, std::string("shell: ") + why + "\n");
  return false;
}

void socket_thread(int srv) {
  bool failing = false;
  for (;;) {
    int fd = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors or memory for a moment: say so once, then keep trying.
      if (!failing) kernel_record("shell socket: accept failed: %s; trying again", strerror(errno));
      failing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
      continue;
    }
    if (failing) kernel_record("shell socket: accepting clients again");
    failing = false;
    if (!peer_is_own_user(fd)) continue;
    if (g_clients.load() >= SHELL_CLIENTS_MAX) {
      refuse_client(fd, "all client slots are busy");
      continue;
    }
    g_clients++;
    // A plain host thread: its failure (no memory for a stack) is a result, not an exception.
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&th, &attr, client_main, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      g_clients--;
      kernel_record("shell socket: no thread for a client: %s", strerror(rc));
      refuse_client(fd, "no room for another client");
    }
  }
}

int open_socket() {
  std::string path = unit_path("shell.sock");
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    kernel_record("shell socket path too long, no socket: %s", path.c_str());
    return -1;
  }
  unlink(path.c_str());
  int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv < 0) {
    kernel_report("shell socket: cannot make a socket: %s", strerror(errno));
    return -1;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Nobody can connect before listen, so the mode holds from the first client on.
  if (bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(srv, 4) != 0) {
    kernel_report("shell socket: cannot listen on %s: %s", path.c_str(), strerror(errno));
    close(srv);
    return -1;
  }
  return srv;
}
}  // namespace

int shellfront_start(bool from_stdin) {
  syscall_register(KFX_SYSCALL(42, 2), shell_register);
  g_console = dup(1);
  if (from_stdin) std::thread(stdin_thread).detach();
  int srv = open_socket();
  // Without its socket the unit still runs: the shell is for people, not for logging.
  if (srv >= 0) std::thread(socket_thread, srv).detach();
  return 0;
}

}  // namespace kern

int kernel_shell_handle(const char* name) {
  std::lock_guard<std::mutex> g(kern::g_lock);
  auto it = name ? kern::registry().find(name) : kern::registry().end();
  return it == kern::registry().end() ? -1 : it->second;
}

int kernel_shell_run(const char* line, int* result, std::string* output, int timeout_ms) {
  using namespace kern;
  std::vector<std::string> args = split(line ? line : "");
  if (args.empty() || args.size() > SHELL_ARGS_MAX) {
    if (output) *output = "shell: no command or too many arguments";
    return -1;
  }
  int handle = kernel_shell_handle(args[0].c_str());
  if (handle < 0) {
    if (output) *output = args[0] + ": unknown command";
    return -1;
  }
  // Request: handle, count, positions, then the strings packed.
  std::vector<uint8_t> req(8 + 4 * args.size());
  int32_t h = handle, n = static_cast<int32_t>(args.size());
  memcpy(req.data(), &h, 4);
  memcpy(req.data() + 4, &n, 4);
  uint32_t pos = SENDER_BASE;
  for (size_t i = 0; i < args.size(); i++) {
    memcpy(req.data() + 8 + 4 * i, &pos, 4);
    req.insert(req.end(), args[i].begin(), args[i].end());
    req.push_back(0);
    pos += static_cast<uint32_t>(args[i].size() + 1);
  }
  if (req.size() > SHELL_MSG_MAX) {
    if (output) *output = "shell: command line too long";
    return -1;
  }
  char qname[64];
  snprintf(qname, sizeof qname, "%s_%d", "/queue/KfxShell", kernel_app_index());
  std::lock_guard<std::mutex> g(g_run_lock);
  MSG_Q_ID q = msgQOpen(qname, 0, 0, 0, 0, nullptr);
  if (!q) {
    if (output) *output = "shell: the process offers no shell";
    return -1;
  }
  std::vector<uint8_t> reply(SHELL_MSG_MAX + 1);
  ssize_t got = msgq_request_reply(q, req.data(), static_cast<UINT>(req.size()), reply.data(), SHELL_MSG_MAX,
                                   timeout_ms);
  if (got == ERROR) {
    msgQClose(q);
    if (output) *output = std::string("shell: no reply: ") + errno_text(errnoGet());
    return -1;
  }
  msgQClose(q);
  if (got < 4) {
    if (output) *output = "shell: short reply";
    return -1;
  }
  int32_t r;
  memcpy(&r, reply.data(), 4);
  if (result) *result = r;
  reply[static_cast<size_t>(got)] = 0;
  if (output) *output = std::string(reinterpret_cast<char*>(reply.data()) + 4,
                                    strnlen(reinterpret_cast<char*>(reply.data()) + 4, static_cast<size_t>(got - 4)));
  return 0;
}
