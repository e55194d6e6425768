// Serial lines of the unit ("/tyCo/0" telemetry radio, "/tyCo/1" GPS receiver): pseudo-terminals a peer opens.
//
// Each line is one pseudo-terminal pair made at its first open and kept for the life of the
// process, so the peer's end keeps its name across re-opens by the application. The line's
// file in the unit directory ("tyCo0.pty" for "/tyCo/0") names the peer's end and records what
// the application set: "path /dev/pts/N", "raw 0|1", "baud N", one per line. The peer's end
// starts raw (no echo, no line editing) and follows the baud rate set, so a peer may also read
// the speed from its own termios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int TTY_LINES = 2;

// Requests of a serial line (tty_ioctl).
constexpr int FIOOPTIONS = 3;   // arg: the line options; OPT_RAW is raw mode
constexpr int FIOBAUDRATE = 4;  // arg: the baud rate
constexpr int OPT_RAW = 0;

// tty_open: a descriptor of the application's end of a line ("/tyCo/0", "/tyCo/1"); flags
// O_RDONLY, O_WRONLY or O_RDWR. → descriptor (close it with tty_close), or -1 with errno
// ENODEV (no such line), EIO (no pseudo-terminal) or ENOSPC (its file not written).
int tty_open(const char* name, int flags);
int tty_close(int fd);
// tty_write never blocks: with the line's buffer full (nobody reading) it writes what fits,
// then -1 with EAGAIN, as a radio that drops what it cannot send. → bytes written or -1.
ssize_t tty_write(int fd, const void* buf, size_t n);
// tty_read waits at most timeout_ms (-1: no limit) for input. → bytes read, 0 on time-out, -1
// (errno EPIPE at the end of the input: the writer of a named FIFO has closed it).
ssize_t tty_read(int fd, void* buf, size_t n, int timeout_ms);
// tty_ioctl: FIOOPTIONS and FIOBAUDRATE (rates 50..4000000; others EINVAL). → 0 or -1 (errno).
int tty_ioctl(int fd, int code, intptr_t arg);

// ---- kernel-side and test interface ------------------------------------------
// tty_set_dir: the unit directory that receives the lines' files (before the first open).
void tty_set_dir(const char* dir);
// tty_peer_path: the peer's end of a line once opened ("" before). → false for no such line.
bool tty_peer_path(const char* name, char* out, size_t len);
// tty_set_path: the line opens this host device (a terminal, another pseudo-terminal's end, a
// FIFO) in place of a pair of its own; "" returns to the pair. Only before the line's first
// open. → false for no such line or one already open.
bool tty_set_path(const char* name, const char* host_path);
// What the application set on a line: raw mode (-1 never set) and baud rate (0 never set).
bool tty_settings(const char* name, int* raw, long* baud);
