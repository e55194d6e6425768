// The socket registry of the XCP components: at most ten descriptors, made and closed through it.
#pragma once

#include <cstdint>

enum xcpSocketType : int { XCP_SOCKET_UDP = 0, XCP_SOCKET_TCP = 1 };

// xcpSocket_get → a new descriptor of this type, registered; -1 when it cannot be made or ten
// are registered already (logged).
[[nodiscard]] int xcpSocket_get(xcpSocketType type);
// xcpSocket_accept → the connection accepted on a listening descriptor, registered; -1 when the
// accept fails or the registry is full (the new connection is closed then).
[[nodiscard]] int xcpSocket_accept(int listening, uint32_t* peer_addr, uint16_t* peer_port);
// xcpSocket_close → the result of closing a registered descriptor; -1 with EBADF for one the
// registry does not hold.
int xcpSocket_close(int fd);
// xcpSocket_count → the descriptors registered now.
int xcpSocket_count();
