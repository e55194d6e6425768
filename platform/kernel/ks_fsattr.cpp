// board.sock lines with which desktop tools mark a unit's drives: the D-flag of a drive (its old
// measurement files may go) and the keep bit of a file.
#include <cstring>
#include <mutex>
#include <string>

#include "board_sock.h"
#include "fs.h"
#include "kernel_internal.h"

namespace kern {
namespace {
// Registers two board.sock commands that change marks held by the file system layer; nothing about
// a drive or file is stored here. Each command checks its argument count and its 0 or 1 first,
// then calls the file system, and returns false with a text in out when either step fails.
std::once_flag g_once;

// Accepts exactly "0" or "1"; on anything else the caller's value stays untouched.
bool flag_word(const char* s, bool* on) {
  if (std::strcmp(s, "1") == 0 || std::strcmp(s, "0") == 0) {
    *on = s[0] == '1';
    return true;
  }
  return false;
}

bool dflag_command(int argc, const char* const* argv, std::string* out) {
  bool on = false;
  if (argc < 2 || argc > 3 || (argc == 3 && !flag_word(argv[2], &on))) {
    *out = "usage: dflag DRIVE [0|1]";
    return false;
  }
  uint32_t word = 0;
  // The whole word is read first, so that setting or clearing the D-flag below keeps its other
  // bits.
  if (fs_get_dir_attr(argv[1], &word) != 0) {
    *out = std::string("no drive ") + argv[1];
    return false;
  }
  if (argc == 2) {
    *out = (word & FS_DIR_ATTR_DFLAG) ? "1" : "0";
    return true;
  }
  if (fs_set_dir_attr(argv[1], on ? (word | FS_DIR_ATTR_DFLAG) : (word & ~FS_DIR_ATTR_DFLAG)) != 0) {
    *out = std::string("cannot set the directory word of ") + argv[1];
    return false;
  }
  return true;
}

bool keep_command(int argc, const char* const* argv, std::string* out) {
  bool on = false;
  if (argc != 3 || !flag_word(argv[2], &on)) {
    *out = "usage: keep DRIVE:/FILE 0|1";
    return false;
  }
  if (fs_set_keep(argv[1], on) != 0) {
    *out = std::string("no file ") + argv[1];
    return false;
  }
  return true;
}
}  // namespace

void fsattr_install() {
  // A repeated call registers nothing more.
  std::call_once(g_once, [] {
    board_sock_add_command("dflag", dflag_command,
                           "dflag DRIVE [0|1]: reads or sets the drive's D-flag (its old measurement files may go)");
    board_sock_add_command("keep", keep_command, "keep DRIVE:/FILE 0|1: marks a file to survive the old-file clean-up");
  });
}

}  // namespace kern
