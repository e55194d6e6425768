// Fuzz target: our own XML scanner against expat. Every text gives the same events (type, name,
// depth, place, attributes, error text) read by the scanner where it can as read by expat alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "xpp_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size); // the parser takes NUL-terminated text
  for (bool skipText : {true, false}) {
    const XppEvents ours = xppEvents(doc.c_str(), false, skipText);
    const XppEvents expat = xppEvents(doc.c_str(), true, skipText);
    if (ours.events != expat.events) {
      std::fprintf(stderr, "our scanner:\n%s\nexpat:\n%s\n", ours.events.c_str(), expat.events.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
