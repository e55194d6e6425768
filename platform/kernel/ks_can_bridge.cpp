// The CAN bridge: tools reach the unit's buses "can0" and "can1" over TCP in the socketcand text protocol.
//
// A client connects, gets "< hi >", opens a bus ("< open can0 >" → "< ok >") and enters raw
// mode ("< rawmode >" → "< ok >"); from then on it sends "< send ID LEN B0 B1 ... >" and gets
// every frame of the bus as "< frame ID SEC.USEC DATA >" and a newline. Each handshake reply
// is written alone; the frames of the bus are kept from the raw-mode reply on but written only
// a moment after it, so that a client that reads its replies one read at a time never finds a
// frame glued to one. A client's frames
// are read no faster than its bus carries them: a burst waits in TCP, nothing is lost.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ks_can_internal.h"
#include "kernel_internal.h"
#include "net.h"

namespace kern {
namespace {
constexpr size_t COMMAND_MAX = 256;            // a command longer than this is refused whole
constexpr size_t OUTBOX_MAX = 65536;         // frames waiting for a slow client; more are dropped
constexpr int FRAMES_AFTER_RAWMODE_MS = 250;
constexpr int READ_POLL_MS = 200;
constexpr int CLASSIC_PAYLOAD_MAX = 8;

struct Client {
  int fd = -1;
  int bus = -1;
  int source = -1;
  bool rawmode = false;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> outbox;
  bool closing = false;
  uint64_t dropped = 0;
  std::chrono::steady_clock::time_point write_from{};  // no frame is written before
};

void queue_line(Client& c, std::string line) {
  std::lock_guard<std::mutex> g(c.lock);
  if (c.outbox.size() >= OUTBOX_MAX) {
    if (c.dropped++ == 0) kernel_record("CAN bridge: client too slow, frames dropped");
    return;
  }
  c.outbox.push_back(std::move(line));
  c.wake.notify_one();
}

void on_frame(void* ctx, int, const KernelCanFrame& f, int64_t t_ns) {
  char head[64];
  snprintf(head, sizeof head, f.extended ? "< frame %08X %lld.%06lld " : "< frame %03X %lld.%06lld ", f.id,
           static_cast<long long>(t_ns / 1000000000), static_cast<long long>(t_ns / 1000 % 1000000));
  std::string line = head;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < kfx_can_dlc_length(f.dlc); i++) {
    line += HEX[f.data[i] >> 4];
    line += HEX[f.data[i] & 15];
  }
  line += " >\n";
  queue_line(*static_cast<Client*>(ctx), std::move(line));
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = net_send(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void writer(std::shared_ptr<Client> c) {
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> g(c->lock);
      c->wake.wait(g, [&] { return c->closing || !c->outbox.empty(); });
      if (c->closing) return;
      if (std::chrono::steady_clock::now() < c->write_from) {
        c->wake.wait_until(g, c->write_from, [&] { return c->closing; });
        continue;
      }
      // Many frames in one write: a client on a fast bus needs it; every frame ends its line.
      while (!c->outbox.empty() && text.size() < 16384) {
        text += c->outbox.front();
        c->outbox.pop_front();
      }
    }
    if (!send_all(c->fd, text)) return;
  }
}

bool parse_hex(const std::string& s, size_t max_digits, uint32_t* out) {
  if (s.empty() || s.size() > max_digits) return false;
  uint32_t v = 0;
  for (char ch : s) {
    int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                                              : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) i++;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) j++;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

// "send ID LEN B..." → the frame, or the reason it is refused. An identifier above 0x7FF or
// written with more than three digits is an extended one.
const char* parse_send(const std::vector<std::string>& w, KernelCanFrame* f) {
  uint32_t id = 0, len = 0;
  if (w.size() < 3 || !parse_hex(w[1], 8, &id) || !parse_hex(w[2], 2, &len)) return "send needs ID LEN DATA";
  if (len > CLASSIC_PAYLOAD_MAX) return "only classic frames of up to 8 bytes";
  if (w.size() != 3 + len) return "data bytes do not match the length";
  f->extended = id > KFX_CAN_STD_MASK || w[1].size() > 3;
  f->id = id;
  if (id > KFX_CAN_EXT_MASK) return "identifier out of range";
  f->dlc = static_cast<uint8_t>(len);
  for (uint32_t i = 0; i < len; i++) {
    uint32_t b = 0;
    if (!parse_hex(w[3 + i], 2, &b)) return "bad data byte";
    f->data[i] = static_cast<uint8_t>(b);
  }
  return nullptr;
}

// One command between '<' and '>'. → false when the connection is to end.
bool command(Client& c, const std::string& body) {
  std::vector<std::string> w = words(body);
  auto reply = [&](const std::string& s) { return send_all(c.fd, s); };
  if (w.empty()) return reply("< error empty command >\n");
  if (w[0] == "open" && w.size() == 2 && c.bus < 0) {
    if (w[1] == "can0" || w[1] == "can1") {
      c.bus = w[1][3] - '0';
      return reply("< ok >");
    }
    return reply("< error no such bus " + w[1].substr(0, 16) + " >\n");
  }
  if (w[0] == "rawmode" && w.size() == 1 && c.bus >= 0 && !c.rawmode) {
    {
      std::lock_guard<std::mutex> g(c.lock);
      c.write_from = std::chrono::steady_clock::now() + std::chrono::milliseconds(FRAMES_AFTER_RAWMODE_MS);
    }
    if (!reply("< ok >")) return false;
    c.rawmode = true;
    c.source = can_bus_attach(c.bus, on_frame, &c);
    return c.source >= 0;
  }
  if (w[0] == "send" && c.rawmode) {
    KernelCanFrame f;
    if (const char* why = parse_send(w, &f)) return reply(std::string("< error ") + why + " >\n");
    (void)can_bus_carry(c.bus, f, c.source, true);
    return true;
  }
  if (w[0] == "echo" && w.size() == 1) return reply("< echo >\n");
  return reply("< error unknown or out-of-order command " + w[0].substr(0, 16) + " >\n");
}

// Takes every complete command out of buf. → false when the connection is to end.
bool consume(Client& c, std::string& buf) {
  for (;;) {
    size_t open = buf.find('<');
    std::string before = buf.substr(0, open == std::string::npos ? buf.size() : open);
    if (!words(before).empty() && !send_all(c.fd, "< error text outside a command >\n")) return false;
    if (open == std::string::npos) {
      buf.clear();
      return true;
    }
    buf.erase(0, open);
    size_t close = buf.find('>');
    if (close == std::string::npos) {
      if (buf.size() <= COMMAND_MAX) return true;
      buf.clear();
      return send_all(c.fd, "< error command too long >\n");
    }
    std::string body = buf.substr(1, close - 1);
    buf.erase(0, close + 1);
    if (body.find('<') != std::string::npos) {
      if (!send_all(c.fd, "< error unterminated command >\n")) return false;
      body = body.substr(body.rfind('<') + 1);
    }
    if (body.size() > COMMAND_MAX) {
      if (!send_all(c.fd, "< error command too long >\n")) return false;
      continue;
    }
    if (!command(c, body)) return false;
  }
}

void serve(int fd) {
  auto c = std::make_shared<Client>();
  c->fd = fd;
  std::thread w(writer, c);
  std::string buf;
  bool ok = send_all(fd, "< hi >");
  char chunk[4096];
  while (ok) {
    ssize_t n = net_recv(fd, chunk, sizeof chunk, READ_POLL_MS);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n < 0) continue;
    buf.append(chunk, static_cast<size_t>(n));
    ok = consume(*c, buf);
  }
  if (c->source >= 0) can_bus_detach(c->bus, c->source);
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->closing = true;
    c->wake.notify_one();
  }
  w.join();
  net_close(fd);
}

void listener(int fd) {
  for (;;) {
    int cfd = net_accept(fd, nullptr, nullptr, -1);
    if (cfd < 0) {
      usleep(10000);
      continue;
    }
    std::thread(serve, cfd).detach();
  }
}
}  // namespace

int can_bridge_start() {
  long port = kernel_conf_long("can_bridge_port", CAN_BRIDGE_PORT_DEFAULT);
  if (port == 0) return 0;
  int fd = net_tcp_socket();
  if (port < 0 || port > 65535 || fd < 0 || net_bind(fd, static_cast<uint16_t>(port)) != 0 || net_listen(fd, 8) != 0) {
    kernel_record("CAN bridge: cannot listen on port %ld (%s)", port, strerror(errno));
    if (fd >= 0) net_close(fd);
    return -1;
  }
  kernel_record("CAN bridge: listening on port %ld, buses can0 and can1", port);
  std::thread(listener, fd).detach();
  return 0;
}

}  // namespace kern
