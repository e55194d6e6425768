// Channel connections: which side connects, the listeners, the receive tasks and the command multicast channel.
#include <cstdio>
#include <cstring>

#include "appman.h"
#include "bc2_internal.h"
#include "bcsocket.h"
#include "clock.h"
#include "comint.h"
#include "errno_text.h"
#include "kfxcom_be.h"
#include "sernet.h"
#include "net.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"

namespace {
// One fixed record for each PID and type. Records are not freed, so a pointer once published in a
// hosts-list entry stays valid.
bc2_channel_t g_channels[PID_COUNT][BC2_CH_TYPES];
bc2_channel_t g_mc_channel;

// The mutex is made on the first call; the language runs that initialisation once even when
// several tasks arrive together. SEM_INVERSION_SAFE lets a low-priority holder inherit the
// priority of a task waiting for it.
SEM_ID transport_sem() {
  static SEM_ID s = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return s;
}

// Joins two big-endian words, the high one first. The widening to 64 bits has to come before the
// shift, as a 32-bit value cannot be shifted by 32.
uint64_t peer_mask(const bc2_channel_t& ch) {
  const uint8_t* p = ch.peer->record + ch.peer_mask_off;
  return (uint64_t{be_get32(p)} << 32) | be_get32(p + 4);
}

// Where the peer is reached now: its address and version may have changed since the record was made.
void refresh_tcp_address(bc2_channel_t& ch) {
  ch.tcp_addr = ch.peer->address.load();
  ch.tcp_port = bc2_connect_port(ch.type, bc2_own_offset(), ch.peer->port_offset.load(), ch.peer->version.load());
}

// Runs under the transport lock, before bc2_channel_of publishes the record. The state starts as
// failed, which BC2_connect_manager treats as free to connect, and task 0 makes BC2_recv_activate
// spawn the receive task on first use.
void init_channel(bc2_channel_t& ch, bc2_host_entry_t* peer, uint16_t pid, int type) {
  std::memcpy(ch.name, type == BC2_CH_CI ? "CI" : "DK", 3);
  ch.wake = nullptr;
  ch.own_mask = type == BC2_CH_CI ? &local_host.ci_mask : &local_host.dk_mask;
  ch.peer_mask_off = type == BC2_CH_CI ? BC2_OFF_CI_MASK : BC2_OFF_DK_MASK;
  ch.peer = peer;
  ch.peer_pid = pid;
  ch.type = type;
  ch.state.store(BC2_STATE_FAILED);
  ch.socket.store(-1);
  ch.in_session.store(false);
  ch.task.store(0);
  ch.receive = type == BC2_CH_CI ? bc_ci_receive : bc_dk_receive;
  refresh_tcp_address(ch);
  ch.udp_addr = 0;
  ch.udp_port = 0;
  for (std::atomic<uint16_t>* c : {&ch.mc_sent, &ch.sent, &ch.send_failures, &ch.received, &ch.recv_errors}) c->store(0);
  ch.discarded_bytes.store(0);
  bc2_channel_buffers_ini(&ch);
}

// A udp_addr of 0 marks the address as not set yet; BC2_connect_manager tests for that.
void set_udp_address(bc2_channel_t& ch) {
  ch.udp_addr = ch.peer->address.load();
  ch.udp_port = static_cast<uint16_t>(BC2_ONLINE_UDP_PORT + ch.peer->port_offset.load());
}

// A failed option is only logged, and the connection goes on without it.
void set_channel_options(int fd, const char* who) {
  if (net_set_tos(fd, BC2_SOCK_TOS) != 0) SYSLOGX_LIMITED(BC2_LOG_ERR, "%s: Setting IP_TOS option failed", who);
  if (net_set_nodelay(fd) != 0) SYSLOGX_LIMITED(BC2_LOG_ERR, "%s: Setting TCP_NODELAY option failed", who);
  if (net_set_buffers(fd, BC2_SOCK_BUFFER, BC2_SOCK_BUFFER) != 0)
    SYSLOGX_LIMITED(BC2_LOG_ERR, "%s: Setting socket buffer sizes failed", who);
}

long BC2_eth_recv(long arg, long, long, long, long, long, long, long, long, long);
} // namespace

// The first call spawns the receive task and later ones wake it. The lock keeps two callers from
// spawning it twice, and it is held until the task ID is stored. The new task needs the same lock
// to open its session, so BC2_disconnect finds a valid ID whenever a session is open.
int BC2_recv_activate(bc2_channel_t* ch) {
  bc2_lock();
  int ok = 1;
  if (ch->task.load() == 0) {
    // Created full, so the new task passes its first semTake at once. Gives that arrive while the
    // task is busy merge into a single further wake-up.
    ch->wake = semBCreate(SEM_Q_PRIORITY, SEM_FULL); // a count of at most 1, starting at 1
    if (ch->wake == nullptr) {
      syslogx(BC2_LOG_ERR, "BC2_recv_activate(): semCCreate failed - errno %s", errno_text(errnoGet()));
      ok = 0;
    } else {
      char name[TASK_NAME_MAX + 1];
      // The PID is written in hex: the CI task of PID 26 is named "r_CI_PID1A".
      snprintf(name, sizeof name, "r_%s_PID%02X", ch->name, ch->peer_pid);
      TASK_ID tid = taskSpawn(name, BC2_PRIO_RECV, VX_FP_TASK, BC2_STACK_LARGE, BC2_eth_recv, reinterpret_cast<long>(ch));
      if (tid == TASK_ID_ERROR) {
        syslogx(KFX_LOG_ERR, "Dorodod2: creation of %s receive task for PID 0x%X failed", ch->name, ch->peer_pid);
        (void)semDelete(ch->wake);
        // With the semaphore gone and the task ID still 0, the next call starts again from the
        // beginning.
        ch->wake = nullptr;
        ok = 0;
      } else {
        ch->task.store(tid);
      }
    }
  } else {
    (void)semGive(ch->wake);
  }
  bc2_unlock();
  return ok;
}

namespace {
// bc2_give_socket → true when the channel took the connection; a channel that holds one keeps it.
bool bc2_give_socket(bc2_channel_t* ch, int fd) {
  bc2_lock();
  int expected = -1;
  bool taken = ch->socket.compare_exchange_strong(expected, fd);
  bc2_unlock();
  return taken;
}

// Each wake-up leads to at most one session. The accepting side finds its socket already placed by
// the listener, while the connecting side makes the connection here. The task then receives until
// the channel's receive function returns false, closes the socket and waits for the next wake-up.
long BC2_eth_recv(long arg, long, long, long, long, long, long, long, long, long) {
  bc2_channel_t* ch = reinterpret_cast<bc2_channel_t*>(arg);
  if (ch->type == BC2_CH_DK) (void)taskCpuAffinitySet(0, BC2_DATA_CPU_MASK);
  for (;;) {
    if (semTake(ch->wake, WAIT_FOREVER) != OK) {
      syslogx(BC2_LOG_ERR, "BC2_eth_recv(): Error aquiring semaphore");
      (void)semGive(ch->wake);
      (void)taskDelay(1);
      continue;
    }
    if (BaseCom_stop.load()) return 0;
    if (ch->socket.load() < 0) {
      // A connection taken away before this task woke leaves nothing to do on the accepting side.
      if (!bc2_connects_actively(bc2_own_address(), ch->peer->address.load())) {
        ch->state.store(BC2_STATE_DISCONNECTED);
        continue;
      }
      // The peer may have moved since the last connection, so address and port are worked out
      // again before each attempt.
      refresh_tcp_address(*ch);
      int fd = BC2_connect_active(ch->tcp_addr, ch->type, ch->peer->version.load(), ch->tcp_port);
      if (fd < 0) {
        SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_eth_recv: %s - could not create socket!", ch->name);
        ch->state.store(BC2_STATE_FAILED);
        continue;
      }
      // If another connection was placed meanwhile, the new one is closed and the session below
      // runs on the one the channel holds.
      if (!bc2_give_socket(ch, fd)) (void)bcSocket_close(fd); // the peer's own connection came first
    }
    bc2_lock();
    // From here on BC2_disconnect, when called by another task, only shuts the socket down and
    // leaves the closing to this task.
    ch->in_session.store(true);
    bc2_unlock();
    ch->state.store(BC2_STATE_CONNECTED);
    // The own mask tells BC2_connect_manager that this side has the channel, to be compared with
    // the mask in the peer's record.
    ch->own_mask->fetch_or(bc2_bit(ch->peer_pid));
    int64_t ms = plat_clock_now_ns() / 1000000;
    syslogx(BC2_LOG_INFO, "BC2_eth_recv(): %s channel to PID 0x%X established after: %d.%03ds", ch->name,
            ch->peer_pid, static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
    while (!BaseCom_stop.load() && ch->receive(ch)) {
    }
    BC2_disconnect(ch);
    // The bit is cleared before the state leaves connected. Until then BC2_connect_manager returns
    // early, so it does not meet a closed channel that still claims to be up.
    ch->own_mask->fetch_and(~bc2_bit(ch->peer_pid));
    ch->state.store(BC2_STATE_DISCONNECTED);
  }
}
} // namespace

void bc2_lock() { (void)semTake(transport_sem(), WAIT_FOREVER); }
void bc2_unlock() { (void)semGive(transport_sem()); }

// Forgets the task IDs, so the next activation spawns new tasks. The earlier tasks must have ended
// by then, or a channel would have two.
void bc2_reset_channels() {
  for (auto& per_pid : g_channels)
    for (bc2_channel_t& ch : per_pid) ch.task.store(0);
}

uint16_t bc2_listen_port(int type, uint16_t p, int k) {
  return static_cast<uint16_t>((type == BC2_CH_CI ? BC2_CI_PORT : BC2_DK_PORT) + p + k * BC2_SLOT_PORT_STEP);
}

// Newer peers are reached on the listener for this unit's slot. If the offset step were 100, an
// own offset of 200 would give slot 2, and the peer's listener k = 2 would recognise it in
// bc2_find_peer by 2 * 100 == 200. Older peers are reached on listener 0.
uint16_t bc2_connect_port(int type, uint16_t p, uint16_t q, uint16_t peer_version) {
  const int slot = peer_version >= BC2_VERSION_SLOT_PORTS ? p / BC2_SLOT_OFFSET_STEP : 0;
  return bc2_listen_port(type, q, slot);
}

// Port 0 lets the system pick a free local port. Older peers instead get a fixed source port,
// which bc2_find_peer compares with the base plus the offset.
uint16_t bc2_local_port(int type, uint16_t p, uint16_t peer_version) {
  if (peer_version >= BC2_VERSION_SLOT_PORTS) return 0;
  return static_cast<uint16_t>((type == BC2_CH_CI ? BC2_CI_LOCAL_PORT : BC2_DK_LOCAL_PORT) + p);
}

// For two different addresses exactly one side gets true, so the units do not both dial. The swap
// makes the last address byte count most: own 0x00000002 becomes 0x02000000 and peer 0x00000101
// becomes 0x01010000, so the own side connects. Equal addresses give false.
bool bc2_connects_actively(uint32_t own, uint32_t peer) {
  // Both sides read the address bytes in network order as a little-endian word.
  return __builtin_bswap32(peer) < __builtin_bswap32(own);
}

// Several units may share an address, so for versions with port offsets the source port or the
// listener reached must match as well. For older versions the address alone decides. The lowest
// matching PID wins.
int bc2_find_peer(int type, uint32_t addr, uint16_t port, int k) {
  const uint16_t local_base = type == BC2_CH_CI ? BC2_CI_LOCAL_PORT : BC2_DK_LOCAL_PORT;
  for (uint16_t pid = 0; pid < PID_COUNT; pid++) {
    const bc2_host_entry_t& e = hosts_list[pid];
    if (pid == app_pid || e.heard.load() != BC2_HEARD || e.address.load() != addr) continue;
    const uint16_t v = e.version.load(), q = e.port_offset.load();
    if (v < BC2_VERSION_PORT_OFFSET || port == local_base + q ||
        (v >= BC2_VERSION_SLOT_PORTS && k * BC2_SLOT_OFFSET_STEP == q))
      return pid;
  }
  return -1;
}

// The slot is read first without the lock and again under it, so two tasks cannot both set up the
// record. It is published only after init_channel has finished, so whoever sees the pointer sees a
// complete record.
bc2_channel_t* bc2_channel_of(bc2_host_entry_t* peer, int type, bool create) {
  const int pid = bc2_peer_pid(peer);
  if (pid < 0 || type < 0 || type >= BC2_CH_TYPES) return nullptr;
  std::atomic<bc2_channel_t*>& slot = type == BC2_CH_CI ? peer->ci_channel : peer->dk_channel;
  bc2_channel_t* ch = slot.load();
  if (ch != nullptr || !create) return ch;
  bc2_lock();
  ch = slot.load();
  if (ch == nullptr) {
    ch = &g_channels[pid][type];
    init_channel(*ch, peer, static_cast<uint16_t>(pid), type);
    slot.store(ch);
  }
  bc2_unlock();
  return ch;
}

// Compares both sides' masks and starts a connection when they do not both show the channel. The
// accepting side does nothing further here; its state stays connecting until its receive task,
// woken by the listener, changes it.
void BC2_connect_manager(bc2_host_entry_t* peer, int type) {
  const int pid = bc2_peer_pid(peer);
  if (pid < 0 || type < 0 || type >= BC2_CH_TYPES) return;
  bc2_channel_t* ch = bc2_channel_of(peer, type, false);
  if (ch == nullptr) {
    syslogx(BC2_LOG_INFO, "BC2_connect_manager: call BC BC2_create_channel_config %s", type == BC2_CH_CI ? "CI" : "DK");
    ch = BC2_create_channel_config(peer, type);
  }
  if (type == BC2_CH_DK && ch->udp_addr == 0) set_udp_address(*ch);
  const uint16_t st = ch->state.load();
  // A channel that is up or being set up is left alone, as this runs again with each record.
  if (st == BC2_STATE_CONNECTED || st == BC2_STATE_CONNECTING) return;
  ch->state.store(BC2_STATE_CONNECTING);
  const bool peer_has = (peer_mask(*ch) & bc2_bit(app_pid)) != 0;
  const bool own_has = (ch->own_mask->load() & bc2_bit(ch->peer_pid)) != 0;
  if (peer_has && own_has) {
    ch->state.store(BC2_STATE_CONNECTED);
  } else {
    // Only this side believes in the connection, so it is dropped before a new one is tried.
    if (own_has) {
      syslogx(KFX_LOG_ERR, "BC2_connect_manager local_con_state chan_type %X, remotePID %X", type, pid);
      BC2_disconnect(ch);
    }
    // A task that cannot be woken leaves the channel to be tried again with the next record.
    if (bc2_connects_actively(bc2_own_address(), peer->address.load()) && BC2_recv_activate(ch) != 1)
      ch->state.store(BC2_STATE_FAILED);
  }
  (void)taskDelay(1);
}

// Calling it for a closed channel does nothing. A socket whose receive task has not opened its
// session yet is closed here; the accepting side's task then wakes to an empty channel and goes
// back to waiting.
void BC2_disconnect(bc2_channel_t* ch) {
  if (ch == nullptr) return;
  bc2_lock();
  const int fd = ch->socket.load();
  if (fd < 0) {
    bc2_unlock();
    return;
  }
  // While the receive task reads the socket, it is woken and closes it itself, so no other
  // task closes a descriptor in use (the number could be handed out again at once).
  if (ch->in_session.load() && taskIdSelf() != ch->task.load()) {
    (void)net_shutdown_both(fd);
    bc2_unlock();
    syslogx(BC2_LOG_INFO, "Dorodod2: Disconnecting TCP %s socket", ch->name);
    return;
  }
  // The descriptor leaves the channel under the lock, before it is closed, so a second caller
  // finds -1 and cannot close it again.
  ch->socket.store(-1);
  ch->in_session.store(false);
  bc2_unlock();
  syslogx(BC2_LOG_INFO, "Dorodod2: Disconnecting TCP %s socket", ch->name);
  if (!bcSocket_isShutdown() && bcSocket_close(fd) != 0)
    syslogx(BC2_LOG_ERR, "BC2_disconnect(): close of TCP %s socket failed (%u)", ch->name,
            static_cast<unsigned>(errnoGet()));
  bc2_channel_buffers_clear(ch);
}

// Returns a connected socket that the caller then owns, or -1.
int BC2_connect_active(uint32_t addr, int type, uint16_t peer_version, uint16_t port) {
  int fd = bcSocket_get(BC_SOCK_TCP);
  if (fd < 0) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: Create TCP socket failed");
    return -1;
  }
  if (net_set_reuse_port(fd) != 0) SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: Setting SO_REUSEPORT option failed");
  // Every socket of the unit leaves from the unit's address; older peers know the connection by its port.
  const uint16_t local = bc2_local_port(type, bc2_own_offset(), peer_version);
  if (net_bind(fd, local) != 0) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: connect active, binding TCP send socket on port: %x failed", local);
    (void)bcSocket_close(fd);
    return -1;
  }
  set_channel_options(fd, "BC2_connect_active");
  // With a linger time of zero, close resets the connection and leaves no TIME_WAIT behind, which
  // would hold the fixed local port used for older peers.
  if (net_set_linger0(fd) != 0) SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: Setting SO_LINGER option failed");
  syslogx(BC2_LOG_DEBUG, "BC2_connect_active: going to connect, fd %u", static_cast<unsigned>(fd));
  if (net_connect(fd, addr, port, BC2_CONNECT_TIMEOUT_MS) == 0) {
    syslogx(BC2_LOG_DEBUG, "BC2_connect_active: connected, fd %u", static_cast<unsigned>(fd));
    return fd;
  }
  SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: Connecting TCP socket failed: %s", errno_text(errnoGet()));
  if (!bcSocket_isShutdown() && bcSocket_close(fd) != 0)
    SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_active: close TCP socket failed: %s", errno_text(errnoGet()));
  return -1;
}

// Opens one listening socket for each slot of the given channel type, then accepts connections,
// finds the unit each belongs to and hands the socket to that unit's channel.
long BC2_connect_passive(long type_arg, long, long, long, long, long, long, long, long, long) {
  const int type = static_cast<int>(type_arg);
  int fds[BC2_LISTENERS];
  for (int k = 0; k < BC2_LISTENERS; k++) {
    const uint16_t port = bc2_listen_port(type, bc2_own_offset(), k);
    fds[k] = bcSocket_get(BC_SOCK_TCP);
    if (fds[k] < 0) {
      syslogx(BC2_LOG_ERR, "BC2_connect_passive: Create TCP connect listen socket port: %u failed", port);
      return 0;
    }
    if (net_set_reuse_port(fds[k]) != 0) syslogx(BC2_LOG_ERR, "BC2_connect_passive: Setting SO_REUSEPORT option failed");
    set_channel_options(fds[k], "BC2_connect_passive");
    if (net_bind(fds[k], port) != 0) {
      syslogx(BC2_LOG_ERR, "BC2_connect_passive: Binding TCP listen socket on port %u failed errno %s", port,
              errno_text(errnoGet()));
      return 0;
    }
    if (net_listen(fds[k], BC2_BACKLOG) != 0) {
      syslogx(BC2_LOG_ERR, "BC2_connect_passive: listen on TCP port %u caused error", port);
      return 0;
    }
  }
  // Reported only once all sockets listen, as bc2_transport_ready relies on it.
  bc2_listener_ready();
  for (;;) {
    bool ready[BC2_LISTENERS] = {};
    int r = net_wait_readable(fds, ready, BC2_LISTENERS, -1);
    if (r < 0) {
      if (!BaseCom_stop.load()) syslogx(BC2_LOG_ERR, "BC2_connect_passive: select() failed, errno %s", errno_text(errnoGet()));
      return 0;
    }
    if (r == 0) {
      syslogx(BC2_LOG_ERR, "BC2_connect_passive: select() timeout");
      continue;
    }
    for (int k = 0; k < BC2_LISTENERS; k++) {
      if (!ready[k]) continue;
      uint32_t addr = 0;
      uint16_t port = 0;
      int c = bcSocket_accept(fds[k], &addr, &port);
      // The stop flag is tested before the result, so an accept that fails because of the stop is
      // not logged as an error.
      if (BaseCom_stop.load()) return 0;
      if (c < 0) {
        SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_passive: accept() failed, errno %s", errno_text(errnoGet()));
        continue;
      }
      syslogx(BC2_LOG_INFO, "BC2_connect_passive, port %u, fd %u", port, static_cast<unsigned>(c));
      if (net_set_linger0(c) != 0) SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_passive: Setting SO_LINGER option failed");
      // The listener index goes along because it tells the slot of a newer peer whose source port
      // was picked freely.
      const int pid = bc2_find_peer(type, addr, port, k);
      char a[16];
      if (pid < 0) {
        SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_passive: connection from %s port %u matches no unit, closed",
                        bc2_addr_text(addr, a), port);
        (void)bcSocket_close(c);
        continue;
      }
      bc2_channel_t* ch = BC2_create_channel_config(&hosts_list[pid], type);
      if (type == BC2_CH_DK) {
        if (ch->udp_addr != 0) syslogx(BC2_LOG_INFO, "Dorodod2: somebody created a UDP DK Tx socket here before ?!?");
        // Set again for each accepted connection, since the peer's address or offset may have
        // changed.
        set_udp_address(*ch);
      }
      // The socket has to be in place before the task is woken; otherwise the task would find -1
      // and mark the channel disconnected.
      if (!bc2_give_socket(ch, c)) {
        SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_connect_passive: %s channel to PID 0x%X is connected, new connection closed",
                        ch->name, pid);
        (void)bcSocket_close(c);
        continue;
      }
      if (BC2_recv_activate(ch) != 1) {
        syslogx(BC2_LOG_ERR, "BC2_connect_passive(): creation of %s receive task failed", ch->name);
        // No receive task took the socket over, so it is withdrawn here and the channel can accept
        // another.
        ch->socket.store(-1);
        if (bcSocket_close(c) != 0) syslogx(BC2_LOG_ERR, "BC2_connect_passive(): close of TCP %s socket failed", ch->name);
      }
    }
  }
}

long BC2_CI_MC_listen(long, long, long, long, long, long, long, long, long, long) {
  int tx = -1, rx = -1;
  // Every failure ends the task without the channel.
  auto give_up = [&]() {
    if (rx >= 0) (void)bcSocket_close(rx);
    if (tx >= 0) (void)bcSocket_close(tx);
    return 0L;
  };
  if ((tx = bcSocket_get(BC_SOCK_UDP)) < 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Create MC CI Tx socket failed");
    return give_up();
  }
  if (net_bind(tx, 0) != 0 || net_mcast_sender(tx) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Socket Tx set socket option IP_MULTICAST_IF failed! (%s)",
            errno_text(errnoGet()));
    return give_up();
  }
  // Without loopback the unit's own multicast commands do not come back to its receiving socket.
  if (net_set_mcast_loop(tx, false) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Socket Tx set socket option no loop failed!");
    return give_up();
  }
  if ((rx = bcSocket_get(BC_SOCK_UDP)) < 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Create MC CI listen Rx socket failed");
    return give_up();
  }
  if (net_set_reuse_port(rx) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Setting Rx socket reuse address option failed, errno %s",
            errno_text(errnoGet()));
    return give_up();
  }
  if (net_bind_group(rx, BC2_CI_MC_GROUP, BC2_CI_MC_PORT) != 0) {
    syslogx(BC2_LOG_ERR, "BC2_CI_MC_listen(): Socket bind Rx on port %u failed", BC2_CI_MC_PORT);
    return give_up();
  }
  // The record is filled in before its pointer and then comint_status are stored. The release
  // order means that a task which reads the flag as true with acquire order also sees the finished
  // channel. Multicast needs no handshake, so the state is connected from the start.
  bc2_channel_t& ch = g_mc_channel;
  std::memcpy(ch.name, "CI", 3);
  ch.type = BC2_CH_CI;
  ch.peer = &hosts_list[BC2_HOST_MC];
  ch.peer_pid = PID_BROADCAST;
  ch.socket.store(tx);
  ch.tcp_addr = BC2_CI_MC_GROUP;
  ch.tcp_port = BC2_CI_MC_PORT;
  ch.state.store(BC2_STATE_CONNECTED);
  hosts_list[BC2_HOST_MC].ci_channel.store(&ch);
  comint_status.store(true, std::memory_order_release);
  bc2_mc_receive(rx, ch);
  if (!bcSocket_isShutdown()) (void)bcSocket_close(rx);
  return 0;
}

bc2_channel_t* BC2_create_channel_config(bc2_host_entry_t* peer, int type) { return bc2_channel_of(peer, type, true); }

// Collects a packet that arrives in pieces: for 60 bytes arriving as 20 and 40, the second read
// asks for 40 at offset 20. The time-out applies to each read, not to the whole packet. After a
// failure the number of bytes already read is not reported, so the caller cannot resume the
// packet. A length of 0 returns 0, the same as a close by the peer.
ssize_t bc2_recv_packet(int fd, void* buffer, size_t length, int timeout_ms) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = net_recv(fd, static_cast<uint8_t*>(buffer) + got, length - got, timeout_ms);
    if (n <= 0) return n;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(length);
}

int bc2_channel_state(uint16_t pid, int type) {
  // The hosts list also holds an entry that is not a PID's, such as the multicast one, so the
  // index is limited here.
  if (pid >= PID_COUNT) return -1;
  bc2_channel_t* ch = bc2_channel_of(&hosts_list[pid], type, false);
  return ch == nullptr ? -1 : ch->state.load();
}

int bc2_channel_socket(uint16_t pid, int type) {
  if (pid >= PID_COUNT) return -1;
  bc2_channel_t* ch = bc2_channel_of(&hosts_list[pid], type, false);
  return ch == nullptr ? -1 : ch->socket.load();
}

// Each counter is read on its own, so the values may come from slightly different moments.
void BC2_debugoutGlob(bc2_debug_glob_t* out) {
  out->mc_rx = g_mc_channel.received.load();
  out->mc_rx_err = g_mc_channel.recv_errors.load();
  out->bc_rx = bc2_records_kept.load();
  out->bc_seq = local_host.counter.load();
}

void BC2_debugoutPID(uint16_t pid, bc2_debug_pid_t* out) {
  *out = {};
  if (pid >= PID_COUNT) return;
  const bc2_host_entry_t& e = hosts_list[pid];
  out->bc_rem_seq = be_get32(e.record + BC2_OFF_COUNTER);
  out->remote_ver = e.version.load();
  const bc2_channel_t& ci = g_channels[pid][BC2_CH_CI];
  const bc2_channel_t& dk = g_channels[pid][BC2_CH_DK];
  const int cs = bc2_channel_state(pid, BC2_CH_CI), ds = bc2_channel_state(pid, BC2_CH_DK);
  // The -1 for a missing record becomes 0, because the output field is unsigned.
  out->cmd_state = static_cast<uint8_t>(cs < 0 ? 0 : cs);
  out->data_state = static_cast<uint8_t>(ds < 0 ? 0 : ds);
  // The counters are copied only when the channel record has been set up; otherwise the zeros from
  // the start stand.
  if (cs >= 0) {
    out->cmd_tx = ci.sent.load();
    out->cmd_tx_err = ci.send_failures.load();
    out->cmd_rx = ci.received.load();
    out->cmd_rx_err = ci.recv_errors.load();
  }
  if (ds >= 0) {
    out->data_tx_online = dk.online_sends.load();
    out->data_tx_offline = dk.offline_sends.load();
    out->data_tx_err = dk.data_send_failures.load();
    out->data_rx_online = dk.datagrams_received.load();
    out->data_rx_offline = dk.records_received.load();
    out->data_rx_err = dk.recv_errors.load();
  }
}
