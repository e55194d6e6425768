// The CAN driver of the kernel side: bit timing, activation, receive registrations, transmission, and the two buses.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "ks_can_internal.h"
#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr uint32_t BIT_RATES_KBIT[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
constexpr uint32_t BIT_RATE_DEFAULT_KBIT = 1000;
// Bits of a frame without stuffing: the classic standard frame has 47 around its data, the
// extended identifier adds 20, the FD frame's longer checksum about 10.
constexpr int64_t FRAME_BITS_STD = 47, FRAME_BITS_EXT_EXTRA = 20, FRAME_BITS_FD_EXTRA = 10;

struct Node {
  int source;
  can_listener_t fn;
  void* ctx;
};

struct Bus {
  std::mutex lock;
  std::mutex pace;               // one paced sender at a time, so paced frames keep their order
  uint32_t kbit = BIT_RATE_DEFAULT_KBIT;
  int state = KERNEL_CAN_ACTIVE;
  int64_t busy_until = 0;        // platform ns when the bus has carried every frame so far
  uint32_t overruns = 0;
  std::vector<Node> nodes;
  std::deque<KernelCanFrame> observed;
};

struct Registration {
  int iface;
  bool ext;
  uint32_t id;
};

std::mutex g_reg_lock;  // registrations and activation; taken inside a bus lock, never around one
Bus g_bus[KFX_CAN_INTERFACES];
bool g_active = false;
int g_next_source = CAN_SOURCE_TEST + 1;
std::unordered_map<uint32_t, Registration> g_regs;                // registration index → what it matches
std::unordered_map<uint64_t, std::vector<uint32_t>> g_by_frame;  // (bus, format, id) → registration indexes
MSG_Q_ID g_rxq = nullptr;

uint64_t frame_key(int iface, bool ext, uint32_t id) {
  return static_cast<uint64_t>(iface) << 40 | static_cast<uint64_t>(ext) << 32 | id;
}

bool own_index(kfx_word_t index) { return static_cast<int>(index) == kernel_app_index(); }

int64_t frame_ns(const Bus& b, const KernelCanFrame& f) {
  int64_t bits = FRAME_BITS_STD + 8 * static_cast<int64_t>(kfx_can_dlc_length(f.dlc));
  if (f.extended) bits += FRAME_BITS_EXT_EXTRA;
  if (f.fd) bits += FRAME_BITS_FD_EXTRA;
  return bits * 1000000 / b.kbit;  // ns = bits / (kbit/s × 1000) × 1e9
}

// The unit's controller takes the frame: one record per matching registration.
void deliver_to_unit(int bus, Bus& b, const KernelCanFrame& f) {
  if (b.state == KERNEL_CAN_BUSOFF || !g_rxq) return;
  std::vector<uint32_t> hits;
  {
    std::lock_guard<std::mutex> g(g_reg_lock);
    if (!g_active) return;
    auto it = g_by_frame.find(frame_key(bus, f.extended, f.id));
    if (it == g_by_frame.end()) return;
    hits = it->second;
  }
  kfx_can_rx_t rec{};
  rec.dlc = f.dlc;
  memcpy(rec.data, f.data, kfx_can_dlc_length(f.dlc));
  for (uint32_t index : hits) {
    rec.reg_index = index;
    if (msgQSend(g_rxq, &rec, sizeof rec, NO_WAIT, MSG_PRI_NORMAL) != OK) b.overruns++;
  }
}

// With the bus's lock held: every node but the source gets the frame, and the test interface sees it.
void fan_out(int bus, Bus& b, const KernelCanFrame& in, int source) {
  KernelCanFrame f = in;
  f.source = source;
  uint32_t len = kfx_can_dlc_length(f.dlc);
  memset(f.data + len, 0, sizeof f.data - len);
  int64_t now = plat_clock_now_ns();
  if (source != CAN_SOURCE_UNIT) deliver_to_unit(bus, b, f);
  for (const Node& n : b.nodes)
    if (n.source != source) n.fn(n.ctx, bus, f, now);
  if (b.observed.size() >= CAN_OBSERVED_MAX) b.observed.pop_front();
  b.observed.push_back(f);
}

// (index, controller, timing record): the rate must be one the controller can make.
long can_bit_timing(const kfx_word_t* a) {
  auto* t = reinterpret_cast<kfx_can_timing_t*>(a[2]);
  bool rate_ok = false;
  for (uint32_t r : BIT_RATES_KBIT) rate_ok = rate_ok || (t && t->baudrate_kbit == r);
  if (!own_index(a[0]) || a[1] >= KFX_CAN_INTERFACES || !rate_ok) {
    kernel_record("CAN %lu: bit timing refused (%u kbit/s)", static_cast<unsigned long>(a[1]), t ? t->baudrate_kbit : 0);
    errno = EINVAL;
    return -1;
  }
  Bus& b = g_bus[a[1]];
  {
    std::lock_guard<std::mutex> g(b.lock);
    b.kbit = t->baudrate_kbit;
  }
  if (t->applied_samplepoint) *t->applied_samplepoint = t->samplepoint;
  if (t->applied_sjw) *t->applied_sjw = t->sjw;
  kernel_record("CAN %lu: %u kbit/s, sample point %.1f %%, SJW %u", static_cast<unsigned long>(a[1]), t->baudrate_kbit,
                static_cast<double>(t->samplepoint), t->sjw);
  return 0;
}

long can_activate(const kfx_word_t* a) {
  if (!own_index(a[0])) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_reg_lock);
  g_active = true;
  return 0;
}

// (index, interface, format, masked id, registration index): a later call with the same
// registration index replaces what it matched.
long can_register(const kfx_word_t* a) {
  bool ext = a[2] != 0;
  uint32_t id = static_cast<uint32_t>(a[3]);
  if (!own_index(a[0]) || a[1] >= KFX_CAN_INTERFACES || id > (ext ? KFX_CAN_EXT_MASK : KFX_CAN_STD_MASK) ||
      a[4] >= CAN_REGISTRATIONS_MAX) {
    errno = EINVAL;
    return -1;
  }
  auto index = static_cast<uint32_t>(a[4]);
  Registration r{static_cast<int>(a[1]), ext, id};
  std::lock_guard<std::mutex> g(g_reg_lock);
  if (auto old = g_regs.find(index); old != g_regs.end()) {
    auto& v = g_by_frame[frame_key(old->second.iface, old->second.ext, old->second.id)];
    std::erase(v, index);
  }
  g_regs[index] = r;
  g_by_frame[frame_key(r.iface, r.ext, r.id)].push_back(index);
  return 0;
}

// (interface, format, masked id, DLC code, payload, fdf, brs, 0): queued in the controller's
// transmit FIFO, refused while the bus is off or the FIFO is full.
long can_transmit(const kfx_word_t* a) {
  KernelCanFrame f;
  f.extended = a[1] != 0;
  f.id = static_cast<uint32_t>(a[2]);
  f.dlc = static_cast<uint8_t>(a[3] <= 15 ? a[3] : 0xFF);
  f.fd = a[5] != 0;
  f.brs = a[6] != 0;
  const auto* payload = reinterpret_cast<const uint8_t*>(a[4]);
  uint32_t len = kfx_can_dlc_length(f.dlc);
  if (a[0] >= KFX_CAN_INTERFACES || a[3] > 15 || !can_frame_valid(f) || (len > 0 && !payload)) {
    errno = EINVAL;
    return -1;
  }
  if (len > 0) memcpy(f.data, payload, len);
  {
    std::lock_guard<std::mutex> g(g_reg_lock);
    if (!g_active) {
      errno = EAGAIN;
      return -1;
    }
  }
  int bus = static_cast<int>(a[0]);
  Bus& b = g_bus[bus];
  std::lock_guard<std::mutex> g(b.lock);
  int64_t now = plat_clock_now_ns(), d = frame_ns(b, f);
  if (b.state == KERNEL_CAN_BUSOFF || b.busy_until - now > CAN_TX_FIFO * d) {
    errno = EAGAIN;
    return -1;
  }
  b.busy_until = (b.busy_until > now ? b.busy_until : now) + d;
  fan_out(bus, b, f, CAN_SOURCE_UNIT);
  return 0;
}

Bus* bus_of(int bus) { return bus >= 0 && bus < KFX_CAN_INTERFACES ? &g_bus[bus] : nullptr; }
}  // namespace

bool can_frame_valid(const KernelCanFrame& f) {
  if (f.id > (f.extended ? KFX_CAN_EXT_MASK : KFX_CAN_STD_MASK)) return false;
  if (f.dlc > 15 || (f.dlc > 8 && !f.fd)) return false;
  return !f.brs || f.fd;
}

int can_bus_carry(int bus, const KernelCanFrame& f, int source, bool paced) {
  Bus* b = bus_of(bus);
  if (!b || !can_frame_valid(f)) return -1;
  if (!paced) {
    std::lock_guard<std::mutex> g(b->lock);
    fan_out(bus, *b, f, source);
    return 0;
  }
  std::lock_guard<std::mutex> p(b->pace);
  for (;;) {
    int64_t wait = 0;
    {
      std::lock_guard<std::mutex> g(b->lock);
      int64_t now = plat_clock_now_ns();
      wait = b->busy_until - now;
      if (wait <= 0) {
        b->busy_until = now + frame_ns(*b, f);
        fan_out(bus, *b, f, source);
        return 0;
      }
    }
    // In stepped time the bus frees only when the test steps the clock: look again soon.
    usleep(static_cast<useconds_t>(plat_clock_is_stepped() ? 200 : (wait + 999) / 1000));
  }
}

int can_bus_attach(int bus, can_listener_t fn, void* ctx) {
  Bus* b = bus_of(bus);
  if (!b || !fn) return -1;
  std::lock_guard<std::mutex> g(b->lock);
  int source;
  {
    std::lock_guard<std::mutex> r(g_reg_lock);
    source = g_next_source++;
  }
  b->nodes.push_back({source, fn, ctx});
  return source;
}

void can_bus_detach(int bus, int source) {
  Bus* b = bus_of(bus);
  if (!b) return;
  std::lock_guard<std::mutex> g(b->lock);
  std::erase_if(b->nodes, [source](const Node& n) { return n.source == source; });
}

void can_install() {
  char name[64];
  snprintf(name, sizeof name, "%s_%d", KFX_CAN_RX_QUEUE_PREFIX, kernel_app_index());
  g_rxq = msgQOpen(name, KFX_CAN_RX_QUEUE_MSGS, sizeof(kfx_can_rx_t), 0, OM_CREATE, nullptr);
  if (!g_rxq) kernel_record("CAN receive queue \"%s\" could not be created", name);
  syscall_register(KFX_CAN_REGISTER, can_register);
  syscall_register(KFX_CAN_TRANSMIT, can_transmit);
  syscall_register(KFX_CAN_BIT_TIMING, can_bit_timing);
  syscall_register(KFX_CAN_ACTIVATE, can_activate);
  (void)can_bridge_start();
}

}  // namespace kern

using namespace kern;

int kernel_can_inject(int bus, const KernelCanFrame& f) { return can_bus_carry(bus, f, CAN_SOURCE_TEST, false); }

std::vector<KernelCanFrame> kernel_can_take(int bus) {
  std::vector<KernelCanFrame> out;
  if (Bus* b = bus_of(bus)) {
    std::lock_guard<std::mutex> g(b->lock);
    out.assign(b->observed.begin(), b->observed.end());
    b->observed.clear();
  }
  return out;
}

void kernel_can_set_state(int bus, int state) {
  if (Bus* b = bus_of(bus)) {
    std::lock_guard<std::mutex> g(b->lock);
    b->state = state;
  }
}

int kernel_can_state(int bus) {
  Bus* b = bus_of(bus);
  if (!b) return -1;
  std::lock_guard<std::mutex> g(b->lock);
  return b->state;
}

uint32_t kernel_can_overruns(int bus) {
  Bus* b = bus_of(bus);
  if (!b) return 0;
  std::lock_guard<std::mutex> g(b->lock);
  return b->overruns;
}

uint32_t kernel_can_bitrate(int bus) {
  Bus* b = bus_of(bus);
  if (!b) return 0;
  std::lock_guard<std::mutex> g(b->lock);
  return b->kbit;
}
