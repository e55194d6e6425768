// Discovery: the own record sent every period, the records of other units checked and kept, offline detection.
#include <cstdio>
#include <cstring>

#include "appman.h"
#include "bc2_internal.h"
#include "bcsocket.h"
#include "clock.h"
#include "errno_text.h"
#include "kfxcom_be.h"
#include "net.h"
#include "routing.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"

// Every unit multicasts a fixed-size record about itself, and records heard from others fill
// hosts_list, indexed by PID. BC2_eth_ini() sets up the own record and the tables before it spawns
// the tasks that use them. The send task sends the record and ages the entries in one loop; the
// listen task hands each datagram to bc2_receive_record(). A kept record sets the peer's bit in
// detect_mask, which travels in the next own record and tells that peer it is heard. Once a peer's
// record shows this unit's bit, the connection manager runs for both channels.
bc2_host_record_t local_host{};
bc2_host_entry_t hosts_list[BC2_HOSTS]{};
std::atomic<bool> BaseCom_stop{false};
std::atomic<uint16_t> bc2_records_kept{0};
int udp_tx_socket = -1;           // online data (sent by the channel framing)

namespace {
std::atomic<int> g_listeners_ready{0};
std::atomic<bool> g_started{false};

// The high word comes first: bytes 0-3 holding 1 and bytes 4-7 holding 2 give 0x100000002. The
// widening must come before the shift, as a 32-bit value cannot be shifted by 32.
uint64_t be_get64(const uint8_t* p) { return (uint64_t{be_get32(p)} << 32) | be_get32(p + 4); }
void be_put64(uint8_t* p, uint64_t v) {
  be_put32(p, static_cast<uint32_t>(v >> 32));
  be_put32(p + 4, static_cast<uint32_t>(v));
}

// Zeroing the record also sets its stored counter to 0, so the first record accepted afterwards
// cannot look like a restart of the peer. The channel pointers are only dropped here, not
// disconnected.
void clear_entry(bc2_host_entry_t& e) {
  std::memset(e.record, 0, sizeof e.record);
  e.dk_channel.store(nullptr);
  e.ci_channel.store(nullptr);
  e.countdown_ms.store(0);
  e.detected.store(0);
  e.version.store(0);
  e.port_offset.store(0);
  e.heard.store(0);
  e.address.store(0);
  e.port.store(0);
}

// Shared by the two ways a peer is lost: a counter that went backwards and a countdown that ran
// out. The kept record is not touched here.
void disconnect_peer(bc2_host_entry_t& e) {
  BC2_disconnect(e.ci_channel.load());
  BC2_disconnect(e.dk_channel.load());
}

// Task entry. The setup steps form one else-if chain that stops at the first failure, so a single
// cleanup closes the socket and ends the task.
long BC2_UDP_send(long, long, long, long, long, long, long, long, long, long) {
  const uint16_t port = static_cast<uint16_t>(BC2_DISCOVERY_TX_PORT + bc2_own_offset());
  int fd = bcSocket_get(BC_SOCK_UDP);
  if (fd < 0) {
    syslogx(BC2_LOG_ERR, "BC2_UDP_send(): Create UDP Tx Socket failed");
    return 0;
  }
  bool ok = false;
  // Address reuse has to be set before the bind, since it has no effect on a bind already made.
  if (net_set_reuse_port(fd) != 0)
    syslogx(BC2_LOG_ERR, "BC2_UDP_send(): Setting Tx socket reuse address option failed, errno %s", errno_text(errnoGet()));
  else if (net_mcast_sender(fd) != 0)
    syslogx(BC2_LOG_ERR, "BC2_UDP_send(): Socket Tx set socket option IP_MULTICAST_IF failed! (%s)", errno_text(errnoGet()));
  else if (net_bind(fd, port) != 0)
    syslogx(BC2_LOG_ERR, "BC2_UDP_send(): Socket bind Tx on port %u failed, errno %s", port, errno_text(errnoGet()));
  else if (net_set_mcast_loop(fd, false) != 0)
    syslogx(BC2_LOG_ERR, "BC2_UDP_send: Setting Rx socket multicast loop option failed, errno %s", errno_text(errnoGet()));
  else
    ok = true;
  if (!ok) {
    (void)bcSocket_close(fd);
    return 0;
  }
  // Multiplying before dividing keeps the precision: 60 ticks per second and 500 ms give 30000 /
  // 1000 = 30 ticks, whereas 500 / 1000 first would give 0.
  const _Vx_ticks_t period = sysClkRateGet() * static_cast<int>(BC2_PERIOD_MS) / 1000;
  while (!BaseCom_stop.load()) {
    // Nothing is announced until the listeners have reported ready, so peers are not led to
    // connect too early. Ageing below runs regardless.
    if (bc2_transport_ready()) {
      // Raised before the record is built, so the first one sent carries 1. Receivers compare this
      // number with the last one to notice a restart.
      local_host.counter.fetch_add(1);
      uint8_t rec[BC2_RECORD_SIZE];
      bc2_build_record(rec);
      if (net_sendto(fd, rec, sizeof rec, BC2_DISCOVERY_GROUP, BC2_DISCOVERY_PORT) != static_cast<ssize_t>(sizeof rec))
        SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_send(): Sending multicast message failed");
    }
    // Ageing counts loop passes at their nominal length, not measured time, so a late pass still
    // takes off just one period.
    bc2_age_hosts(static_cast<int32_t>(BC2_PERIOD_MS));
    (void)taskDelay(period);
  }
  if (!bcSocket_isShutdown()) (void)bcSocket_close(fd);
  return 0;
}

long BC2_UDP_listen(long, long, long, long, long, long, long, long, long, long) {
  int fd = bcSocket_get(BC_SOCK_UDP);
  if (fd < 0) {
    syslogx(BC2_LOG_ERR, "BC2_UDP_listen(): Create UDP Rx Socket failed");
    return 0;
  }
  if (net_set_reuse_port(fd) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_UDP_listen: Setting Rx socket reuse address option failed, errno %s", errno_text(errnoGet()));
    (void)bcSocket_close(fd);
    return 0;
  }
  // The bind names the group as well as the port.
  if (net_bind_group(fd, BC2_DISCOVERY_GROUP, BC2_DISCOVERY_PORT) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_UDP_listen: Socket bind Rx failed");
    (void)bcSocket_close(fd);
    return 0;
  }
  // Static storage keeps the buffer off the task stack; it would be shared if a second task ran
  // this function.
  static uint8_t buf[BC2_RECV_MAX];
  for (;;) {
    std::memset(buf, 0, sizeof buf);
    uint32_t src = 0;
    uint16_t src_port = 0;
    ssize_t n = net_recvfrom(fd, buf, sizeof buf, &src, &src_port, -1);
    // Tested before the result, so that a receive which ends during a stop is neither logged as an
    // error nor processed.
    if (BaseCom_stop.load()) break;
    if (n < 0) {
      SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen: recvfrom failed errno %s", errno_text(errnoGet()));
      continue;
    }
    (void)bc2_receive_record(buf, static_cast<size_t>(n), src, src_port);
  }
  if (!bcSocket_isShutdown()) (void)bcSocket_close(fd);
  return 0;
}

// One row per task, with separate messages for a spawn that fails and for a task that fails the
// check after its spawn.
struct task_row_t {
  const char* name;
  int priority;
  size_t stack;
  FUNCPTR entry;
  long arg;
  const char* spawn_failed;
  const char* verify_failed;
};
// Rows are spawned from top to bottom, the connection daemons ahead of the discovery sender. Both
// daemons run the same entry function and differ by the channel type in arg.
constexpr task_row_t TASKS[] = {
    {"r_BC2_CI_daemon", BC2_PRIO_CI_DAEMON, BC2_STACK, BC2_connect_passive, BC2_CH_CI,
     "BC2_eth_ini(): taskSpawn failed 'BC2 CI daemon'", "BC2_eth_ini(): Failed to start task 'tBC2 CI daemon'"},
    {"r_BC2_DK_daemon", BC2_PRIO_DK_DAEMON, BC2_STACK, BC2_connect_passive, BC2_CH_DK,
     "BC2_eth_ini(): Failed to start task 'BC2 DK daemon'", "BC2_eth_ini(): Failed to start task 'tBC2_DK_daemon'"},
    {"r_UDP_MC_listen", BC2_PRIO_MC_LISTEN, BC2_STACK, BC2_UDP_listen, 0,
     "BC2_eth_ini(): Failed to start task 'UDP MC listen'", "BC2_eth_ini(): Failed to start task 'tUDP MC listen'"},
    {"r_UDP_MC_send", BC2_PRIO_MC_SEND, BC2_STACK, BC2_UDP_send, 0,
     "BC2_eth_ini(): Failed to start task 'UDP MC send'", "BC2_eth_ini(): Failed to start task 'tUDP_MC_send'"},
    {"r_BC2_MC_CI_listen", BC2_PRIO_CI_MC_LISTEN, BC2_STACK, BC2_CI_MC_listen, 0,
     "BC2_eth_ini(): Failed to start task 'BC2 CI MC listen'", "BC2_eth_ini(): Failed to start task 'tBC2_MC_CI_listen"},
    {"r_BC2_DK_UDP_listen", BC2_PRIO_DK_UDP_LISTEN, BC2_STACK_LARGE, BC2_dk_udp_listen, 0,
     "BC2_eth_ini(): Failed to start task 'BC2 DK UDP listen'", "BC2_eth_ini(): Failed to start task 'tBC2_DK_UDP_listen'"},
};
} // namespace

// Expects the address in host order, top byte first. The longest text has 15 characters, so 16
// bytes hold it with its terminator. The caller owns the buffer, which lets one log line show two
// addresses.
const char* bc2_addr_text(uint32_t a, char (&buf)[16]) {
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

// Never returns: the semaphore is created empty and is given to nobody. If it cannot be created or
// taken, the loop sleeps an hour at a time instead.
void bc2_suspend_self() {
  SEM_ID never = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  for (;;) {
    if (never == nullptr || semTake(never, WAIT_FOREVER) != OK) (void)taskDelay(sysClkRateGet() * 3600);
  }
}

void bc2_listener_ready() { g_listeners_ready.fetch_add(1); }
// The count only grows, so once the transport is ready it stays ready.
bool bc2_transport_ready() { return g_listeners_ready.load() >= BC2_CH_TYPES; }

// The stop flag is cleared first because the tasks test it in their loops and would otherwise end
// at once.
void BC2_init() {
  BaseCom_stop.store(false);
  BC2_eth_ini();
}

// Sets the flag and returns without waiting; each loop ends when it next tests it.
void BC2_stop() { BaseCom_stop.store(true); }

void BC2_eth_ini() {
  // The exchange tests and sets in one step, so of two simultaneous callers just one goes on.
  if (g_started.exchange(true)) {
    syslogx(KFX_LOG_ERR, "BC2_eth_ini(): transport already started");
    return;
  }
  // Has to run before any task exists, as it clears the entries and masks that the tasks update.
  bc2_own_record_ini();
  udp_tx_socket = bcSocket_get(BC_SOCK_UDP);
  if (udp_tx_socket < 0) {
    syslogx(BC2_LOG_INFO, "Dorodod2: Create UDP Tx Socket failed (DK)");
    return;
  }
  if (net_set_reuse_port(udp_tx_socket) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_eth_ini: Setting Tx socket reuse address option failed, errno %s", errno_text(errnoGet()));
    return;
  }
  // Online data leave from the unit's address: receivers know their sender by it.
  if (net_bind(udp_tx_socket, 0) != 0)
    syslogx(BC2_LOG_ERR, "BC2_eth_ini: binding the UDP Tx socket failed, errno %s", errno_text(errnoGet()));
  bc2_framing_ini();
  for (const task_row_t& t : TASKS) {
    TASK_ID tid = taskSpawn(t.name, t.priority, VX_FP_TASK, t.stack, t.entry, t.arg);
    // A failed spawn blocks the caller for good and the remaining rows are not started, whereas a
    // failed verify is only logged.
    if (tid == TASK_ID_ERROR) {
      syslogx(BC2_LOG_ERR, "%s", t.spawn_failed);
      bc2_suspend_self();
    }
    if (taskIdVerify(tid) != OK) syslogx(BC2_LOG_ERR, "%s", t.verify_failed);
  }
  syslogx(KFX_LOG_INFO, "BC2_eth_ini(): Initialisation finished");
}

// Fills the own record, falling back to the address reported by the net layer when the configured
// text does not parse.
void bc2_own_record_ini() {
  const uint16_t offset = AppMan_getBC2PortOffset();
  uint32_t own = 0;
  if (net_parse_ipv4(device_ip_addr, &own) != 0) own = net_unit_address();
  local_host.address = own;
  local_host.pid = app_pid;
  local_host.timeout_ms = BC2_TIMEOUT_MS;
  local_host.detect_mask.store(0);
  // The own bit is set in both connect masks from the start; a PID outside the table gives an
  // empty mask.
  local_host.ci_mask.store(app_pid < PID_COUNT ? bc2_bit(app_pid) : 0);
  local_host.dk_mask.store(app_pid < PID_COUNT ? bc2_bit(app_pid) : 0);
  local_host.period_ms = BC2_PERIOD_MS;
  local_host.counter.store(0);
  local_host.version = BC2_PROTOCOL_VERSION;
  local_host.port_offset = offset;
  for (bc2_host_entry_t& e : hosts_list) clear_entry(e);
  bc2_reset_channels();
  if (app_pid < PID_COUNT) {
    hosts_list[app_pid].version.store(BC2_PROTOCOL_VERSION);
    hosts_list[app_pid].port_offset.store(offset);
  }
}

// The buffer is cleared first, so bytes not covered by a field go out as 0. The masks are loaded
// one after another and need not stem from the same instant.
void bc2_build_record(uint8_t (&out)[BC2_RECORD_SIZE]) {
  std::memset(out, 0, sizeof out);
  be_put32(out + BC2_OFF_ADDR, local_host.address);
  be_put16(out + BC2_OFF_PID, local_host.pid);
  be_put32(out + BC2_OFF_TIMEOUT, local_host.timeout_ms);
  be_put64(out + BC2_OFF_DETECT, local_host.detect_mask.load());
  be_put64(out + BC2_OFF_CI_MASK, local_host.ci_mask.load());
  be_put64(out + BC2_OFF_DK_MASK, local_host.dk_mask.load());
  be_put32(out + BC2_OFF_PERIOD, local_host.period_ms);
  be_put32(out + BC2_OFF_COUNTER, local_host.counter.load());
  be_put16(out + BC2_OFF_VERSION, local_host.version);
  be_put16(out + BC2_OFF_PORT_OFFSET, local_host.port_offset);
}

// All checks come before the first store, so a refused record leaves the sender's entry, route and
// countdown as they were. The caller gets the reason as the result.
bc2_rx_result_t bc2_receive_record(const uint8_t* data, size_t n, uint32_t src, uint16_t src_port) {
  char a[16], b[16];
  if (data == nullptr || n < BC2_RECORD_MIN) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen() record of %u bytes from %s refused, at least %u expected",
                    static_cast<unsigned>(n), bc2_addr_text(src, a), static_cast<unsigned>(BC2_RECORD_MIN));
    return BC2_RX_SHORT;
  }
  // Fields an older sender leaves out read 0, never those of an earlier datagram.
  uint8_t rec[BC2_RECORD_SIZE] = {};
  std::memcpy(rec, data, n < sizeof rec ? n : sizeof rec);
  const uint16_t pid = be_get16(rec + BC2_OFF_PID);
  // The PID indexes hosts_list and selects a mask bit below, so its range is settled first.
  if (pid >= PID_COUNT) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen() wrong pid received %d", pid);
    return BC2_RX_BAD_PID;
  }
  const uint32_t addr = be_get32(rec + BC2_OFF_ADDR);
  // Refused either way; the source address only decides whether the log speaks of an own record or
  // of a second unit using this PID.
  if (pid == app_pid) {
    if (src == bc2_own_address())
      SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen() received our own pid, ignored");
    else
      SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen() PID conflict: our PID 0x%X announced by %s", pid,
                      bc2_addr_text(src, a));
    return BC2_RX_OWN_PID;
  }
  // A record naming another address could route that unit's traffic here and reset its channels.
  if (addr != src) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_UDP_listen() record of PID 0x%X names %s but came from %s, refused", pid,
                    bc2_addr_text(addr, a), bc2_addr_text(src, b));
    return BC2_RX_FORGED;
  }

  bc2_host_entry_t& e = hosts_list[pid];
  e.address.store(src);
  e.port.store(src_port);
  e.heard.store(BC2_HEARD);
  // A record too short to hold a version counts as the oldest one, since the padded field would
  // read 0. The port offset is likewise taken only from versions that define it.
  const uint16_t version = n < BC2_RECORD_V0202_MIN ? BC2_VERSION_OLDEST : be_get16(rec + BC2_OFF_VERSION);
  e.version.store(version);
  e.port_offset.store(version >= BC2_VERSION_PORT_OFFSET ? be_get16(rec + BC2_OFF_PORT_OFFSET) : 0);
  if (e.detected.load() == 0) e.detected.store(1);
  uint64_t timeout = be_get32(rec + BC2_OFF_TIMEOUT);
  // Capped before the narrowing cast, as an announced 0x80000000 would become a negative
  // countdown. An uncapped 3000 ms with a 500 ms period gives 3500, one period of grace.
  if (timeout > BC2_TIMEOUT_CAP_MS) timeout = BC2_TIMEOUT_CAP_MS;
  e.countdown_ms.store(static_cast<int32_t>(timeout + BC2_PERIOD_MS));

  // Address 0 means there is no route yet; an existing route is left as it is.
  if (routing_get_next(pid).address == 0) {
    (void)routing_set_table_entries({ROUTE_TYPE_ETHERNET, addr}, pid, pid);
    syslogx(KFX_LOG_INFO, "BC2_UDP_listen add remote_pid %X", pid);
  }
  // Must be read before the copy below overwrites it. Stored 120 and received 1 means the peer
  // restarted, so its channels are closed. Stored 0xFFFFFFFF is exempt, because the next count
  // wraps to 0.
  const uint32_t stored = be_get32(e.record + BC2_OFF_COUNTER);
  if (stored > be_get32(rec + BC2_OFF_COUNTER) && stored != 0xFFFFFFFFu) {
    disconnect_peer(e);
    syslogx(BC2_LOG_INFO, "Dorodod2: Reset detected on PID 0x%X, illegal msg sequence counter", pid);
  }
  std::memcpy(e.record, rec, sizeof rec);
  bc2_records_kept.fetch_add(1, std::memory_order_relaxed);
  // An atomic OR, since the send task clears bits of the same mask when peers time out.
  local_host.detect_mask.fetch_or(bc2_bit(pid));
  // The peer's mask holds this unit's bit, so both sides hear each other. This runs on each such
  // record, not just the first.
  if (app_pid < PID_COUNT && (be_get64(rec + BC2_OFF_DETECT) & bc2_bit(app_pid)) != 0) {
    BC2_connect_manager(&e, BC2_CH_CI);
    BC2_connect_manager(&e, BC2_CH_DK);
  }
  return BC2_RX_KEPT;
}

// Called by the send task once per pass; an entry goes offline when its countdown falls below 0.
void bc2_age_hosts(int32_t elapsed_ms) {
  for (uint16_t pid = 0; pid < PID_COUNT; pid++) {
    bc2_host_entry_t& e = hosts_list[pid];
    // A peer already offline is skipped, so its timeout is reported and its channels are closed
    // once, until a new record marks it detected again.
    if (e.detected.load() == 0 || e.heard.load() != BC2_HEARD) continue;
    // fetch_sub returns the old value, hence the second subtraction. From 3500 in steps of 500 the
    // seventh pass reaches 0, which still counts as online, and the eighth gives -500.
    if (e.countdown_ms.fetch_sub(elapsed_ms) - elapsed_ms >= 0) continue;
    syslogx(BC2_LOG_WARN, "UDP_send: Channel to PID 0x%X timed out, closing it...", pid);
    // From the next own record on, the peer can see that it is no longer heard.
    local_host.detect_mask.fetch_and(~bc2_bit(pid));
    e.detected.store(0);
    syslogx(BC2_LOG_WARN, "Host PID 0x%X is Offline", pid);
    syslogx(BC2_LOG_ERR, "UDP_send: BC2_disconnect");
    disconnect_peer(e);
  }
}

// Needs both channels up; one alone is not enough. The own PID always counts as connected, and the
// range check protects the bit selection.
bool BC2_connected(uint16_t pid) {
  if (pid == app_pid) return true;
  if (pid >= PID_COUNT) return false;
  const uint64_t bit = bc2_bit(pid);
  return (local_host.ci_mask.load() & bit) != 0 && (local_host.dk_mask.load() & bit) != 0;
}

uint64_t comint_get_connect_mask() { return local_host.ci_mask.load(); }
uint64_t udp_get_detect_mask() { return local_host.detect_mask.load(); }
uint64_t dk_get_connect_mask() { return local_host.dk_mask.load(); }

// Returns 0 when the feature is available, 1 when it is not or its number is out of range, 2 when
// the unit is not connected. A peer at version 3 gets 1 for a feature that starts at 5.
int BC2_getRemoteCapabilty(uint16_t pid, int feature) {
  if (!BC2_connected(pid)) return 2;
  constexpr int FEATURES = static_cast<int>(sizeof BC2_FEATURE_FROM / sizeof BC2_FEATURE_FROM[0]);
  if (feature < 0 || feature >= FEATURES) return 1;
  // The connection test has already ruled out a foreign PID beyond the table, so the index is in
  // range.
  const uint16_t version = pid == app_pid ? BC2_PROTOCOL_VERSION : hosts_list[pid].version.load();
  return version >= BC2_FEATURE_FROM[feature] ? 0 : 1;
}

// The PID is the entry's position in the table. Entries from PID_COUNT on belong to no unit and
// give -1.
int bc2_peer_pid(const bc2_host_entry_t* peer) {
  if (peer < hosts_list || peer >= hosts_list + PID_COUNT) return -1;
  return static_cast<int>(peer - hosts_list);
}
