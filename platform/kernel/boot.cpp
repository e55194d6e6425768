// Starts the kernel side before the application's main, as the unit does before it starts the process.
// The executable links with --wrap=main: the C library calls __wrap_main once
// every static object exists, and the application's main runs on top.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_index.h"
#include "kernel.h"
#include "task.h"

extern "C" int __real_main(int argc, char** argv);

extern "C" int __wrap_main(int argc, char** argv) {
  KernelOptions o;
  const char* dir = getenv("LOGGER_UNIT_DIR");
  o.unit_dir = (dir && *dir) ? dir : ".";
  // The index as the process reads it, by the same rule (the call words carry
  // it as 32 bits, so the kernel side compares the same bits).
  o.app_index = argc >= 2 ? static_cast<int>(app_index_parse(argv[1])) : 0;
  o.shell_stdin = true;
  o.handle_signals = true;
  o.exit_handler = true;
  // kernel_start has said what went wrong (a unit in use by another process, a
  // folder it cannot make, an unreadable unit.conf): the process does not start.
  if (kernel_start(o) != 0) _exit(2);
  // The process's first thread is a task like any other (its name shows in the log).
  task_register_self("tMain", 100);
  return __real_main(argc, argv);
}
