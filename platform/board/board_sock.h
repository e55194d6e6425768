// The simulated board's control socket: one line per stimulus or query of a board model, one reply line each.
#pragma once

#include <cstddef>
#include <string>

constexpr int BOARD_SOCK_COMMANDS_MAX = 32;
constexpr size_t BOARD_SOCK_VERB_MAX = 15;  // characters of a command's verb
constexpr size_t BOARD_SOCK_LINE_MAX = 256; // characters of one line, its end not counted
constexpr int BOARD_SOCK_ARGS_MAX = 8;      // words of one line, the verb included
constexpr int BOARD_SOCK_CLIENTS_MAX = 4;   // clients served at once
constexpr int BOARD_SOCK_IDLE_S = 300;      // a client silent for this long is closed
static_assert(BOARD_SOCK_VERB_MAX < BOARD_SOCK_LINE_MAX && BOARD_SOCK_ARGS_MAX >= 2);

// A command's handler: argv[0] is its verb, argv[1..argc-1] the words after it
// (1 <= argc <= BOARD_SOCK_ARGS_MAX). → true with *out the value asked for, or
// "" for a stimulus applied (the client then reads "ok"); false with *out why
// the line is refused, and nothing changed. Handlers run one at a time.
using board_sock_fn = bool (*)(int argc, const char* const* argv, std::string* out);

// board_sock_add_command → 0, or -1 (verb empty, too long, not lower-case
// letters and digits, already taken, or the table full). Each model adds its
// own commands when it attaches; help is its one-line usage, which "help" lists.
int board_sock_add_command(const char* verb, board_sock_fn fn, const char* help);

// One line as the socket runs it → its reply without the line end: "ok", the
// value asked for, or "error: " with the line quoted and why it is refused.
// Never throws; an unknown or refused line changes nothing.
std::string board_sock_exec(const char* line);

// Words of a line, for handlers: an integer in C notation from lo to hi, and a
// finite decimal number. → false when s is not one (then *out is untouched).
bool board_sock_parse_long(const char* s, long lo, long hi, long* out);
bool board_sock_parse_double(const char* s, double* out);

// Reports of the socket (cannot listen, refused lines) go to log.
using board_sock_log_fn = void (*)(const char* text);
// board_sock_start: listens on the Unix socket at path (mode 0600; a stale
// socket there is replaced, anything else is refused) and serves its clients on
// a thread of its own for the life of the process. → 0, or -1 (reported).
int board_sock_start(const std::string& path, board_sock_log_fn log);
