// Sockets of the unit: bound to the unit's own address, multicast on its interface with TTL 1.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "rtos_types.h"

// Addresses are host-order IPv4 words (most significant byte = first of the dotted form).
constexpr uint32_t NET_LOOPBACK_NET = 0x7F000000;
constexpr uint32_t NET_LOOPBACK_MASK = 0xFF000000;

// The unit's own address and mask (the kernel side sets them from unit.conf).
void net_set_unit_address(uint32_t addr, uint32_t mask);
uint32_t net_unit_address();
// net_destination_allowed → true for loopback, multicast, and the unit's own network:
// nothing of the unit reaches further.
bool net_destination_allowed(uint32_t addr);

// net_udp_socket / net_tcp_socket → fd or -1. Sockets are close-on-exec.
int net_udp_socket();
int net_tcp_socket();
// net_bind: binds to the unit's address and port (0: any port), SO_REUSEADDR set. → 0 or -1.
int net_bind(int fd, uint16_t port);
// net_bind_exclusive: as net_bind, without SO_REUSEADDR: a port another socket holds is refused
// (EADDRINUSE), so no second process can share this socket's datagrams. → 0 or -1.
int net_bind_exclusive(int fd, uint16_t port);
// net_bind_group: a multicast receiver binds to the group's address and port and
// joins the group on the unit's interface. → 0 or -1.
int net_bind_group(int fd, uint32_t group, uint16_t port);
// net_mcast_sender: multicast from this socket leaves by the unit's interface, TTL 1. → 0 or -1.
int net_mcast_sender(int fd);
// net_connect: TCP connection within timeout_ms (host time). → 0 or -1 (EACCES: destination not allowed).
int net_connect(int fd, uint32_t addr, uint16_t port, int timeout_ms);
int net_listen(int fd, int backlog);
// net_accept → fd or -1; timeout_ms < 0 waits without limit.
int net_accept(int fd, uint32_t* peer_addr, uint16_t* peer_port, int timeout_ms);
// net_sendto → bytes sent or -1 (EACCES: destination not allowed).
ssize_t net_sendto(int fd, const void* buf, size_t len, uint32_t addr, uint16_t port);
ssize_t net_send(int fd, const void* buf, size_t len);
// net_send_nowait: sends what the socket takes at once → bytes (0..len), or -1 on an error;
// a full send buffer is 0, not an error.
ssize_t net_send_nowait(int fd, const void* buf, size_t len);
// net_wait_writable → 1 when the socket takes data, 0 at the time-out, -1 error.
int net_wait_writable(int fd, int timeout_ms);
// net_recv / net_recvfrom: wait at most timeout_ms (< 0: without limit). → bytes,
// 0 at the peer's close, -1 (EAGAIN at the time-out). A group receiver never sees a datagram
// of the unit's own address: loop-off gives that on a real interface, but the loopback device
// hands every multicast back.
ssize_t net_recv(int fd, void* buf, size_t len, int timeout_ms);
ssize_t net_recvfrom(int fd, void* buf, size_t len, uint32_t* addr, uint16_t* port, int timeout_ms);
// net_local_port → the port the socket is bound to, or 0.
uint16_t net_local_port(int fd);
int net_close(int fd);

// ---- options of the device network's sockets; each → 0 or -1 (errno set) ----
int net_set_reuse_port(int fd);
int net_set_nodelay(int fd);             // Nagle off
int net_set_tos(int fd, int tos);        // type of service
int net_set_buffers(int fd, int send_bytes, int recv_bytes);
int net_set_linger0(int fd);             // linger on with 0 s: a close resets the connection
int net_set_mcast_loop(int fd, bool on); // multicast loop-back
// net_shutdown_send: no more sending; the peer reads its end.
int net_shutdown_send(int fd);
// net_shutdown_both: also wakes a task of this process blocked reading the socket (it reads 0).
int net_shutdown_both(int fd);
// net_wait_readable: waits at most timeout_ms (< 0: without limit) until one of the n sockets
// is readable; ready[i] tells which. → number readable, 0 at the time-out, -1 error.
int net_wait_readable(const int* fds, bool* ready, int n, int timeout_ms);
// "a.b.c.d" → address; → 0 or -1.
int net_parse_ipv4(const char* text, uint32_t* addr);
