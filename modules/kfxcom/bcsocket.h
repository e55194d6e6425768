// Socket registry of the network transport: every socket of the transport is taken and given back here.
#pragma once

#include <cstdint>

enum bc_sock_kind_t { BC_SOCK_UDP = 0, BC_SOCK_TCP = 1 };

// bcSocket_get → a new registered socket, or -1 (the registry is full: logged).
[[nodiscard]] int bcSocket_get(bc_sock_kind_t kind);
// bcSocket_accept → the accepted connection (registered), or -1; with the registry full the
// connection is closed at once and errno is 35.
[[nodiscard]] int bcSocket_accept(int listen_fd, uint32_t* peer_addr, uint16_t* peer_port);
// bcSocket_close → the close's result, or -1 with errno 9 for a descriptor the registry does
// not hold. The sending side is shut first.
int bcSocket_close(int fd);
// bcSocket_isShutdown → true once the registry is closing every socket at the process's end.
bool bcSocket_isShutdown();
// bcSocket_count → registered sockets.
int bcSocket_count();
