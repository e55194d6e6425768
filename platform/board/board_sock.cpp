// The board control socket: a table of commands the models add, and one thread serving its clients by poll.
#include "board_sock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
// Entries are only appended, never moved or removed, so a pointer to one stays valid after the
// table lock is released.
struct Command {
  char verb[BOARD_SOCK_VERB_MAX + 1];
  board_sock_fn fn;
  const char* help;
};
std::mutex g_table_lock; // the table
std::mutex g_run_lock;   // one handler at a time, whichever client or caller
Command g_commands[BOARD_SOCK_COMMANDS_MAX];
int g_command_count = 0;
board_sock_log_fn g_log = nullptr;
constexpr size_t QUOTED_MAX = 64; // characters of a refused line repeated in its reply
constexpr int ACCEPT_RETRY_MS = 100;

const Command* find_command(const char* verb) {
  std::lock_guard<std::mutex> g(g_table_lock);
  for (int i = 0; i < g_command_count; i++)
    if (strcmp(g_commands[i].verb, verb) == 0) return &g_commands[i];
  // Not found; exec turns this into a refusal.
  return nullptr;
}

// The line as its refusal shows it: printable, and long lines cut.
std::string quoted(const char* line) {
  std::string q = "\"";
  size_t n = 0;
  for (const char* p = line; *p && n < QUOTED_MAX; p++, n++)
    q += (static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x7F) ? *p : '?';
  if (strlen(line) > QUOTED_MAX) q += "...";
  return q + "\"";
}

// Builds the reply for a refused line and logs the same text, so each refusal is seen by both the
// client and the log.
std::string refusal(const char* line, const std::string& why) {
  std::string r = "error: " + quoted(line) + ": " + why;
  if (g_log) g_log(("board.sock: " + r).c_str());
  return r;
}

std::string help_text() {
  std::string h = "help: lists the commands";
  std::lock_guard<std::mutex> g(g_table_lock);
  for (int i = 0; i < g_command_count; i++) h += std::string("; ") + g_commands[i].help;
  return h;
}

std::string exec(const char* line) {
  // Checked before the copy, so the copy into buf below is never cut short.
  if (strlen(line) > BOARD_SOCK_LINE_MAX)
    return refusal(line, "longer than " + std::to_string(BOARD_SOCK_LINE_MAX) + " characters");
  char buf[BOARD_SOCK_LINE_MAX + 1];
  snprintf(buf, sizeof buf, "%s", line);
  // One slot more than the word limit, all null, so argv always ends with a null pointer.
  const char* argv[BOARD_SOCK_ARGS_MAX + 1] = {};
  int argc = 0;
  // strtok_r writes into buf, which is why refusals quote the untouched line. Runs of blanks count
  // as one separator.
  for (char* save = nullptr, *w = strtok_r(buf, " \t\r", &save); w; w = strtok_r(nullptr, " \t\r", &save)) {
    if (argc == BOARD_SOCK_ARGS_MAX) return refusal(line, "more than " + std::to_string(BOARD_SOCK_ARGS_MAX) + " words");
    argv[argc++] = w;
  }
  if (argc == 0) return refusal(line, "empty line");
  if (strcmp(argv[0], "help") == 0) return help_text();
  const Command* c = find_command(argv[0]);
  if (!c) return refusal(line, std::string("unknown command ") + quoted(argv[0]) + " (help lists them)");
  std::string out;
  bool ok;
  {
    // The table lock is already released here, so a handler may add commands. It must not run a
    // table command through board_sock_exec, as this mutex is not recursive.
    std::lock_guard<std::mutex> g(g_run_lock);
    ok = c->fn(argc, argv, &out);
  }
  // On failure the handler's output is the reason; on success an empty output becomes "ok".
  if (!ok) return refusal(line, out.empty() ? std::string("refused") : out);
  return out.empty() ? "ok" : out;
}

// ---- the server -------------------------------------------------------------
struct Client {
  // -1 marks a free slot; poll ignores negative descriptors.
  int fd = -1;
  std::string buf;
  bool discarding = false; // in the rest of a line that was too long
  std::chrono::steady_clock::time_point last;
};

// A client that does not read its replies is closed rather than waited for.
bool reply(Client& c, const std::string& text) {
  std::string s = text + "\n";
  // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE in the process. A partial send
  // counts as failure, and the caller then drops the client.
  return send(c.fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(s.size());
}

void drop(Client& c) {
  close(c.fd);
  // Clears the buffer and the discarding flag as well, so the slot's next client inherits nothing.
  c = Client{};
}

// Runs the complete lines the client sent; at its end (eof) the last unfinished one too.
bool serve_lines(Client& c, bool eof) {
  size_t nl;
  while ((nl = c.buf.find('\n')) != std::string::npos || (eof && !c.buf.empty())) {
    if (nl == std::string::npos) nl = c.buf.size();
    std::string line = c.buf.substr(0, nl);
    // Removes the newline too when there is one; at the end of input the line may lack it.
    c.buf.erase(0, nl < c.buf.size() ? nl + 1 : nl);
    // This is the tail of a line already answered as too long, so it is swallowed without a second
    // reply.
    bool skip = c.discarding;
    c.discarding = false;
    if (skip) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', '?'); // refused as it stands, not cut at the NUL
    if (!reply(c, board_sock_exec(line.c_str()))) return false;
  }
  // Only an unfinished line is left here. Emptying the buffer once it passes the limit keeps a
  // client that never sends a newline from growing it without bound.
  if (c.buf.size() > BOARD_SOCK_LINE_MAX) {
    if (!c.discarding && !reply(c, board_sock_exec(c.buf.c_str()))) return false; // refused for its length
    c.discarding = true;
    c.buf.clear();
  }
  return true;
}

// One thread owns the client slots, so they need no lock. Each round serves waiting clients,
// closes idle ones, then accepts at most one new connection.
void serve(int srv) {
  Client clients[BOARD_SOCK_CLIENTS_MAX];
  bool failing = false;
  for (;;) {
    pollfd p[1 + BOARD_SOCK_CLIENTS_MAX];
    p[0] = pollfd{srv, POLLIN, 0};
    // Entry 1 + i belongs to clients[i]; the loop below relies on this pairing.
    for (int i = 0; i < BOARD_SOCK_CLIENTS_MAX; i++) p[1 + i] = pollfd{clients[i].fd, POLLIN, 0};
    // The timeout of one second lets the idle check run even when nothing arrives.
    int pr = poll(p, 1 + BOARD_SOCK_CLIENTS_MAX, 1000);
    if (pr < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
    auto now = std::chrono::steady_clock::now();
    for (int i = 0; pr > 0 && i < BOARD_SOCK_CLIENTS_MAX; i++) {
      Client& c = clients[i];
      // Hang-ups and errors are read as well, so that read reports the end and the client is
      // dropped.
      if (c.fd < 0 || !(p[1 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[512];
      ssize_t n = read(c.fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      c.last = now;
      if (n > 0) c.buf.append(chunk, static_cast<size_t>(n));
      // At the end of input the last line still runs and is answered before the descriptor is
      // closed.
      if (!serve_lines(c, n <= 0) || n <= 0) drop(c);
    }
    for (Client& c : clients)
      if (c.fd >= 0 && now - c.last > std::chrono::seconds(BOARD_SOCK_IDLE_S)) {
        reply(c, "error: idle for too long, closing");
        drop(c);
      }
    // Accepting comes after the drops above, so slots freed in this round can be used at once.
    if (pr <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors for a moment: said once, then tried again.
      if (!failing && g_log && errno != EINTR) g_log((std::string("board.sock: accept failed: ") + strerror(errno)).c_str());
      // Remembers that the failure was logged, so a lasting one is not repeated each round; an
      // interrupted call does not count.
      failing = errno != EINTR;
      // The waiting connection keeps the listening socket readable, so without this pause the loop
      // would spin.
      if (failing) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
      continue;
    }
    failing = false;
    Client* slot = nullptr;
    for (Client& c : clients)
      if (c.fd < 0 && !slot) slot = &c;
    if (!slot) {
      // A temporary that only lets reply be used; Client does not close its descriptor, so that is
      // done by hand.
      Client busy;
      busy.fd = fd;
      reply(busy, "error: all " + std::to_string(BOARD_SOCK_CLIENTS_MAX) + " client slots are busy, try again later");
      close(fd);
      continue;
    }
    slot->fd = fd;
    // Must be set here: with the default time point the next idle check would close the client.
    slot->last = now;
  }
}

void say(const std::string& s) {
  if (g_log) g_log(s.c_str());
}
}  // namespace

int board_sock_add_command(const char* verb, board_sock_fn fn, const char* help) {
  // "help" is reserved because exec answers it before searching the table.
  if (!verb || !fn || !*verb || strlen(verb) > BOARD_SOCK_VERB_MAX || strcmp(verb, "help") == 0) return -1;
  // Lower-case letters and digits only, so a verb can never contain a separator and always arrives
  // as one word.
  for (const char* p = verb; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) return -1;
  std::lock_guard<std::mutex> g(g_table_lock);
  if (g_command_count >= BOARD_SOCK_COMMANDS_MAX) return -1;
  for (int i = 0; i < g_command_count; i++)
    if (strcmp(g_commands[i].verb, verb) == 0) return -1;
  Command& c = g_commands[g_command_count];
  snprintf(c.verb, sizeof c.verb, "%s", verb);
  c.fn = fn;
  // Only the pointer is kept, so the help text, or the verb standing in for it, must live as long
  // as the process.
  c.help = help ? help : verb;
  g_command_count++;
  return 0;
}

std::string board_sock_exec(const char* line) {
  try {
    // A null line is treated as empty and refused like one.
    return exec(line ? line : "");
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what(); // out of memory for the reply: the board runs on
  }
}

bool board_sock_parse_long(const char* s, long lo, long hi, long* out) {
  if (!s || !*s || *s == ' ') return false;
  // strtol reports overflow through errno, which it does not clear itself.
  errno = 0;
  char* end = nullptr;
  // Base 0 also takes prefixes: "0x1F" is 31 and "010" is 8.
  long v = strtol(s, &end, 0);
  if (errno != 0 || !end || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool board_sock_parse_double(const char* s, double* out) {
  if (!s || !*s || *s == ' ') return false;
  char* end = nullptr;
  double v = strtod(s, &end);
  // Rejects trailing characters and the "inf" and "nan" that strtod accepts, as well as overflow
  // such as "1e999".
  if (!end || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

int board_sock_start(const std::string& path, board_sock_log_fn log) {
  // Set first, since the failure messages below go through it.
  g_log = log;
  sockaddr_un addr{};
  // A path as long as sun_path is refused too, leaving room for the terminating NUL copied below.
  if (path.size() >= sizeof addr.sun_path) {
    say("board.sock: path too long, no socket: " + path);
    return -1;
  }
  struct stat st{};
  // lstat does not follow links, so a symbolic link is refused as no socket, even if it points to
  // one.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      say("board.sock: " + path + " is there and is no socket; no board socket");
      return -1;
    }
    // A socket file left at this path would make bind fail with the address in use.
    unlink(path.c_str());
  }
  int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv < 0) {
    say(std::string("board.sock: cannot make a socket: ") + strerror(errno));
    return -1;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Nobody can connect before listen, so the mode is set before the first client can come.
  if (bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(srv, 4) != 0) {
    say("board.sock: cannot listen on " + path + ": " + strerror(errno));
    close(srv);
    return -1;
  }
  try {
    // The detached thread takes over srv and never returns; if it cannot be started, srv is closed
    // here.
    std::thread(serve, srv).detach();
  } catch (const std::exception& e) {
    say(std::string("board.sock: no thread to serve it: ") + e.what());
    close(srv);
    return -1;
  }
  return 0;
}
