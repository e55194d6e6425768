// What the XML pull parser holds while the reader walks a text: its events, their names and
// values, and where each of its two readers of the text (our own scanner, expat) stands.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <expat.h>
#include <memory>
#include <vector>

#include "xmlpull.h"

// A text whose events fit in HELD_WHOLE bytes is parsed in one go. Beyond that the parse suspends
// whenever that much is held, until the reader has walked it, then every HELD_WINDOW bytes (a
// window that stays in the processor's cache): expat counts its position over what it parsed on
// every resumption, about ten instructions a byte, which only a parse in one go saves, while
// holding a large text whole costs more in fresh memory than that (and entities could expand a
// small text without bound).
constexpr size_t HELD_WHOLE = 4 * 1024 * 1024;
constexpr size_t HELD_WINDOW = 256 * 1024;

// A line's start in the text; the top bit marks a line with bytes above 127, whose columns
// expat counts in characters of the document's encoding.
constexpr uint32_t LINE_WIDE = 0x80000000u;
static_assert(static_cast<size_t>(INT_MAX) < LINE_WIDE, "line starts fit beside the flag");

constexpr size_t NO_START = SIZE_MAX;
// The start tag expat passed over unheld while catching up with the events already walked.
constexpr size_t PASSED_START = SIZE_MAX - 1;

// Names and values back to back, each NUL-terminated; grows without clearing what it adds.
struct Arena {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t capacity = 0;

  void reserve(size_t n) {
    if (n <= capacity)
      return;
    std::unique_ptr<char[]> more(new char[n]);
    if (size > 0)
      std::memcpy(more.get(), bytes.get(), size);
    bytes = std::move(more);
    capacity = n;
  }
  // → where the n bytes go
  char* append(size_t n) {
    if (capacity - size < n)
      reserve(std::max(2 * capacity, size + n));
    char* at = bytes.get() + size;
    size += n;
    return at;
  }
};

struct Event {
  int32_t type;
  int32_t depth;
  int32_t line;
  int32_t column;
  uint32_t firstText; // into the offsets: the element name, then attribute name/value pairs
  uint32_t textCount;
  bool empty;
};

// An open element of our own scanner: its name in the text.
struct OpenTag {
  uint32_t at;
  uint32_t length;
};

struct xpp_t {
  XML_Parser xp = nullptr;
  bool started = false;
  bool skipText = false;
  bool expatOnly = false;  // our own scanner is never tried
  bool fast = false;       // the held events come from our own scanner
  bool outOfMemory = false;
  bool suspended = false;  // more text to parse once the held events are walked
  bool stopAsked = false;  // this parse call already asked expat to stop
  bool firstHeld = true;   // events[0] is the document's first event
  const char* text = nullptr;
  size_t length = 0;
  int openDepth = 0;
  // The start tag whose token may still report its own end ("<a/>"), and whether it came from
  // an entity's text, where expat gives no byte count of its own.
  size_t openStart = NO_START;
  bool openStartInEntity = false;
  long long textEnd = -1; // byte after the last text piece: adjacent pieces are one run
  bool lastText = false;  // the last event was text
  // Events the reader walked before our scanner gave the text to expat: expat passes over as
  // many unheld.
  size_t passOver = 0;
  size_t walked = 0; // events of the windows let go
  // Our own scanner: where it goes on, whether the root element began and ended, open elements.
  size_t fastAt = 0;
  int fastPart = 0;
  std::vector<OpenTag> fastOpen;
  bool fastWide = true; // the text is UTF-8: wide characters are read here too
  // The last place counted on a line with wide characters.
  size_t columnLine = SIZE_MAX;
  size_t columnAt = 0;
  int32_t column = 0;
  std::vector<uint32_t> lines;
  size_t lineAt = 0;
  std::vector<Event> events;
  size_t current = 0;
  Arena arena;
  std::vector<uint32_t> offsets;
  const char* errorText = "";
};

inline size_t heldBytes(const xpp_t* p) {
  return p->arena.size + p->offsets.size() * sizeof(uint32_t) + p->events.size() * sizeof(Event);
}

inline size_t heldLimit(const xpp_t* p) { return p->firstHeld ? HELD_WHOLE : HELD_WINDOW; }

// Line and column of the byte at offset `at`; false for a wide line (expat counts those).
bool xpp_place_of(xpp_t* p, long long at, int32_t* line, int32_t* column);

// What our own scanner made of the text, or of its next window.
enum class FastScan {
  END,      // the whole text read: the last event held is the end of the document
  WINDOW,   // a window's events are held, more follows
  FALLBACK, // something outside what it reads, or a fault: expat reads the text from the start
};
// xpp_fast_scan: our own scanner reads on from where it stopped, adding events to those held.
FastScan xpp_fast_scan(xpp_t* p);
