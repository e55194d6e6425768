// Fuzz target: the channel list of the archive over arbitrary text, entered into the label registry as at start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meascalinfo.h"
#include "meascalinfo_virtchan.h"

// Every input enters its channels into the one registry of the process, which keeps what it
// links for the process's life and cannot be emptied between inputs; leak reports across
// thousands of inputs would be about that retention, so this harness checks memory errors only.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = meascalinfo_init();
  (void)ready;
  // The reader takes NUL-terminated text, as unzip_decr hands it over.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)meascalinfo_virtchan_enter(text.c_str());
  return 0;
}
