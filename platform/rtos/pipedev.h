// Pipe devices by name and redirection of the standard streams into them.
#pragma once

#include "rtos_types.h"

// pipeDevCreate → OK, or ERROR (S_iosLib_DUPLICATE_DEVICE_NAME, bad sizes).
STATUS pipeDevCreate(const char* name, int nMessages, int nBytes);
// pipeDevDelete → OK, or ERROR with S_iosLib_DEVICE_NOT_FOUND.
STATUS pipeDevDelete(const char* name, bool force);
// pipe_open: the reading side of the pipe; flags O_NONBLOCK honoured. → fd or -1.
int pipe_open(const char* name, int flags);
// std_redirect(fd, stdfd): stdfd (1 or 2) writes into fd from now on; when fd is a
// pipe device it gets the pipe's writing side, non-blocking (a full pipe loses the
// write), and the stream becomes unbuffered. → OK or ERROR.
STATUS std_redirect(int fd, int stdfd);
