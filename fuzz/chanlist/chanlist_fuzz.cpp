// Fuzz target: the channel list of the archive over arbitrary text, entered into the label registry as at start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meascalinfo.h"
#include "meascalinfo_virtchan.h"

// Every input enters its channels into the one registry of the process, which keeps them for
// the process's life: they stay reachable through its chains, also at the process's end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = meascalinfo_init();
  (void)ready;
  // The reader takes NUL-terminated text, as unzip_decr hands it over.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)meascalinfo_virtchan_enter(text.c_str());
  return 0;
}
