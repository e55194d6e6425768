// The shell command "err_mgr_vkt": the error memory as a table on standard output.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "appman.h"
#include "calendar.h"
#include "error_mgr.h"
#include "sem.h"

namespace {
// Prints a snapshot of the error memory: entries and count are copied together while the mutex is
// held and formatted after its release, so console output does not hold up other users of the
// memory. The copied count then bounds the loop, and a count of zero prints a placeholder row
// instead. The command changes nothing in the memory.
constexpr int STARS = 79;
constexpr int DASHES = 73;
constexpr const char* BANNER[6] = {
    "    ____                        __  __                                  ",
    "   / __/ __ _ __ _ ___  _ _    |  \\/  | ___  _ __   ___  _ _  _  _     ",
    "  / _/ | '_|| '_|/ _ \\| '_|   | |\\/| |/ -_)| '  \\ / _ \\| '_|| || |    ",
    " /___| |_|  |_|  \\___/|_|     |_|  |_|\\___||_|_|_|\\___/|_|   \\_, |    ",
    "                                                              |__/     ",
    "                                                                       ",
};

void line_of(char c, int n) {
  for (int i = 0; i < n; i++) putchar(c);
  printf("\n\r");
}
}  // namespace

int error_mgr_vkt(int, char**) {
  error_mgr_entry_t entries[ERROR_MGR_ENTRIES];
  // Stays 0 when the mutex cannot be taken, so the uninitialised array is not read and the table
  // reports no errors.
  uint32_t n = 0;
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) == OK) {
    memcpy(entries, ErrorMgr_DataBlock, sizeof entries);
    n = ErrorMgr_State.used;
    (void)semGive(ErrorMgr_State.mutex);
  }
  line_of('*', STARS);
  for (const char* b : BANNER) printf("%s\n\r", b);
  printf("Source PID:0x%X (Path/Type hexadecimal) \n\r", app_pid);
  printf("   Path    Type      Duration(s)  Active  Timestamp              Count \n\r");
  line_of('-', DASHES);
  if (n == 0) {
    printf("   -       -         -            -       -                      -     \n\r");
    printf("   no errors read\n\r");
  } else {
    for (uint32_t k = 0; k < n; k++) {
      const error_mgr_entry_t& e = entries[k];
      timespec t{static_cast<time_t>(e.wall_time), 0};
      date_kfx_t d{};
      // A time that cannot be converted prints as zeros; the row itself is kept.
      if (!conv_time_to_date(&t, &d)) d = {};
      // Stored tenths become seconds: a duration of 123 prints as 12.3.
      printf("   0x%04X  0x%04X     %6.1f      %s   %4d.%02d.%02d %02d:%02d:%02d    %d   \n\r", e.path, e.type,
             e.duration / 10.0, (e.flags & ERROR_MGR_ACTIVE) ? "TRUE " : "FALSE", d.YEAR, d.MONTH, d.DAY, d.HOUR,
             d.MINUTE, d.SECOND, e.count);
    }
    printf("    %u error(s) read\n\r", n);
  }
  line_of('-', DASHES);
  line_of('*', STARS);
  return 0;
}
