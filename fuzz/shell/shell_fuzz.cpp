// Fuzz target: raw shell requests as the kernel-side shell's queue could carry them, run against a table of two commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel.h"
#include "kfx_shell.h"

namespace {
// Touches every byte of every argument, so an argument that runs past the message is seen.
int walk(int argc, char** argv) {
  size_t sum = 0;
  for (int i = 0; i < argc; i++) sum += strlen(argv[i]);
  return static_cast<int>(sum & 0x7FFF);
}

bool start() {
  char dir[] = "/tmp/shell_fuzz_XXXXXX";
  KernelOptions o;
  o.unit_dir = mkdtemp(dir) ? dir : "/tmp";
  if (kernel_start(o) != 0) abort();
  return kfx_shellAddCommand("walk", walk) == 1 && kfx_shellAddCommand("walk2", walk) == 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();
  if (!ready) abort();
  // An exact-size copy: a read past the received bytes is a read past the allocation.
  std::vector<uint8_t> m(data, data + (size > KFX_SHELL_MSG_MAX ? KFX_SHELL_MSG_MAX : size));
  (void)kfxParse_rtp(m.data(), m.size());
  return 0;
}
