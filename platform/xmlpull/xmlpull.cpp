// XML pull parser: our own scanner (xmlfast.cpp) or, for whatever it leaves to it, expat runs
// through the text (a large one in windows) and holds its events in a list the reader walks;
// positions are counted here from a table of line starts, not by expat, whose count costs
// about as much as the tags themselves.
#include "xmlpull.h"

#include <new>

#include "xmlpull_held.h"

namespace {

int clampInt(XML_Size v) { return v > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

uint32_t lineStart(uint32_t entry) { return entry & ~LINE_WIDE; }

// Any byte above 127 in [s, s + n).
bool hasWide(const char* s, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    any |= w;
  }
  for (; i < n; ++i)
    any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ull) != 0;
}

// Line starts as expat counts lines: after LF, after CR LF, after a lone CR.
void findLines(xpp_t* p) {
  const char* s = p->text;
  const size_t n = p->length;
  p->lines.clear();
  const bool anyCr = std::memchr(s, '\r', n) != nullptr;
  size_t begin = 0;
  for (;;) {
    const void* lf = std::memchr(s + begin, '\n', n - begin);
    const size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - s) + 1 : n;
    const uint32_t wide = hasWide(s + begin, end - begin) ? LINE_WIDE : 0;
    p->lines.push_back(static_cast<uint32_t>(begin) | wide);
    if (anyCr)
      for (size_t i = begin; i + 1 < end; ++i)
        if (s[i] == '\r' && s[i + 1] != '\n')
          p->lines.push_back(static_cast<uint32_t>(i + 1) | wide);
    if (lf == nullptr)
      return;
    begin = end;
  }
}

void takePosition(xpp_t* p, Event* e) {
  if (xpp_place_of(p, XML_GetCurrentByteIndex(p->xp), &e->line, &e->column))
    return;
  e->line = clampInt(XML_GetCurrentLineNumber(p->xp));
  e->column = clampInt(XML_GetCurrentColumnNumber(p->xp) + 1);
}

inline __attribute__((always_inline)) void addText(xpp_t* p, const char* s) {
  const size_t n = std::strlen(s) + 1;
  p->offsets.push_back(static_cast<uint32_t>(p->arena.size));
  std::memcpy(p->arena.append(n), s, n);
}

// A new event at the parser's place; the parse stops for a while when too much is held.
void push(xpp_t* p, int type, int depth) {
  Event e{};
  e.type = type;
  e.depth = depth;
  e.firstText = static_cast<uint32_t>(p->offsets.size());
  takePosition(p, &e);
  p->events.push_back(e);
  p->openStart = NO_START;
  p->lastText = type == XPP_TEXT;
  if (!p->stopAsked && heldBytes(p) > heldLimit(p)) {
    p->stopAsked = true;
    XML_StopParser(p->xp, XML_TRUE);
  }
}

// An event whose texts did not fit is dropped whole; the error follows the ones before it.
void abortOutOfMemory(xpp_t* p) {
  if (!p->events.empty() && p->events.back().textCount == 0 && p->events.back().type != XPP_TEXT) {
    p->offsets.resize(p->events.back().firstText);
    p->events.pop_back();
  }
  p->outOfMemory = true;
  XML_StopParser(p->xp, XML_FALSE);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory)
    return;
  if (p->passOver > 0) {
    --p->passOver;
    ++p->openDepth;
    p->openStart = PASSED_START;
    p->lastText = false;
    return;
  }
  try {
    push(p, XPP_START_TAG, p->openDepth + 1);
    addText(p, name);
    for (int i = 0; atts[i] != nullptr; ++i)
      addText(p, atts[i]);
    p->events.back().textCount = static_cast<uint32_t>(p->offsets.size() - p->events.back().firstText);
  } catch (const std::bad_alloc&) {
    abortOutOfMemory(p);
    return;
  }
  ++p->openDepth;
  p->openStart = p->events.size() - 1;
  const long long at = XML_GetCurrentByteIndex(p->xp);
  p->openStartInEntity = at < 0 || static_cast<unsigned long long>(at) >= p->length || p->text[at] != '<';
  // Only the end of a step tells an entity's "<a/>" from its "<a></a>".
  if (p->openStartInEntity && !p->stopAsked) {
    p->stopAsked = true;
    XML_StopParser(p->xp, XML_TRUE);
  }
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory)
    return;
  if (p->openStart == PASSED_START) {
    p->openStart = NO_START;
    if (XML_GetCurrentByteCount(p->xp) == 0) {
      --p->openDepth; // "<a/>", walked as one event
      p->lastText = false;
      return;
    }
  }
  if (p->passOver > 0) {
    --p->passOver;
    --p->openDepth;
    p->lastText = false;
    return;
  }
  if (p->openStart != NO_START && p->openStart + 1 == p->events.size() &&
      (p->openStartInEntity || XML_GetCurrentByteCount(p->xp) == 0)) {
    // expat reports "<b/>" as start and end in one token; the reader sees one event.
    p->events.back().empty = true;
    p->openStart = NO_START;
    --p->openDepth;
    return;
  }
  try {
    push(p, XPP_END_TAG, p->openDepth);
    addText(p, name);
    p->events.back().textCount = 1;
  } catch (const std::bad_alloc&) {
    abortOutOfMemory(p);
    return;
  }
  --p->openDepth;
}

void XMLCALL onText(void* user, const XML_Char*, int) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory)
    return;
  const long long at = XML_GetCurrentByteIndex(p->xp);
  // A run of text between tags, converted or referenced in pieces, is one event, also where a
  // window ends inside it.
  const bool sameRun = p->lastText && at == p->textEnd;
  p->textEnd = at + XML_GetCurrentByteCount(p->xp);
  if (sameRun)
    return;
  if (p->passOver > 0) {
    --p->passOver;
    p->openStart = NO_START;
    p->lastText = true;
    return;
  }
  try {
    push(p, XPP_TEXT, p->openDepth);
  } catch (const std::bad_alloc&) {
    abortOutOfMemory(p);
  }
}

// After a parse call: suspended, the held events go on; at the end or an error the last event
// says so and expat is released.
void settle(xpp_t* p, XML_Status status) {
  if (status == XML_STATUS_SUSPENDED && !p->events.empty()) {
    p->suspended = true;
    return;
  }
  p->suspended = false;
  Event e{};
  e.firstText = static_cast<uint32_t>(p->offsets.size());
  if (status == XML_STATUS_OK) {
    e.type = XPP_END_DOCUMENT;
    // Where expat stopped: short of a last CR, which might have begun a CR LF.
    if (!xpp_place_of(p, XML_GetCurrentByteIndex(p->xp), &e.line, &e.column)) {
      e.line = clampInt(XML_GetCurrentLineNumber(p->xp));
      e.column = clampInt(XML_GetCurrentColumnNumber(p->xp) + 1);
    }
  } else {
    e.type = XPP_ERROR;
    e.line = clampInt(XML_GetCurrentLineNumber(p->xp));
    e.column = clampInt(XML_GetCurrentColumnNumber(p->xp) + 1);
    p->errorText = status == XML_STATUS_SUSPENDED ? "parser stopped without an event"
                   : p->outOfMemory               ? "out of memory"
                                                  : XML_ErrorString(XML_GetErrorCode(p->xp));
    if (p->errorText == nullptr)
      p->errorText = "unknown error";
  }
  try {
    p->events.push_back(e);
  } catch (const std::bad_alloc&) {
    // The capacity reserved at the start holds the last word.
    p->events.clear();
    p->firstHeld = false;
    e.type = XPP_ERROR;
    p->errorText = "out of memory";
    p->events.push_back(e);
  }
  XML_ParserFree(p->xp);
  p->xp = nullptr;
}

// Expat reads the text from its start. It passes over, unheld, as many events as the reader
// already walked from our own scanner, which were the same.
void toExpat(xpp_t* p) {
  p->fast = false;
  p->events.clear();
  p->arena.size = 0;
  p->offsets.clear();
  p->current = 0;
  std::vector<OpenTag>().swap(p->fastOpen);
  p->passOver = p->walked;
  p->openDepth = 0;
  p->openStart = NO_START;
  p->stopAsked = false;
  p->textEnd = -1;
  p->lastText = false;
  if (!p->skipText)
    XML_SetCharacterDataHandler(p->xp, onText);
  settle(p, XML_Parse(p->xp, p->text, static_cast<int>(p->length), XML_TRUE));
}

// Our own scanner reads on; what it does not read goes to expat whole.
void scanFast(xpp_t* p) {
  p->fast = true;
  switch (xpp_fast_scan(p)) {
  case FastScan::END:
    p->suspended = false;
    XML_ParserFree(p->xp);
    p->xp = nullptr;
    return;
  case FastScan::WINDOW:
    p->suspended = true;
    return;
  case FastScan::FALLBACK:
    toExpat(p);
    return;
  }
}

const Event* currentOf(const xpp_t* p) {
  return p != nullptr && p->started && p->current < p->events.size() ? &p->events[p->current] : nullptr;
}

const char* textOf(const xpp_t* p, const Event* e, size_t i) {
  return p->arena.bytes.get() + p->offsets[e->firstText + i];
}

// Attribute names are short: compared here rather than through a library call.
bool sameText(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == '\0')
      return true;
  return false;
}

bool isStart(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr && e->type == XPP_START_TAG;
}

} // namespace

bool xpp_place_of(xpp_t* p, long long at, int32_t* line, int32_t* column) {
  if (at < 0 || static_cast<unsigned long long>(at) > p->length || p->lines.empty())
    return false;
  const auto off = static_cast<uint32_t>(at);
  auto& i = p->lineAt;
  if (i >= p->lines.size() || lineStart(p->lines[i]) > off)
    i = static_cast<size_t>(std::upper_bound(p->lines.begin(), p->lines.end(), off,
                                             [](uint32_t o, uint32_t e) { return o < lineStart(e); }) -
                            p->lines.begin()) -
        1;
  while (i + 1 < p->lines.size() && lineStart(p->lines[i + 1]) <= off)
    ++i;
  if ((p->lines[i] & LINE_WIDE) != 0)
    return false;
  *line = clampInt(i + 1);
  *column = clampInt(off - lineStart(p->lines[i]) + 1);
  return true;
}

xpp_t* xpp_create() {
  auto* p = new (std::nothrow) xpp_t;
  if (p == nullptr)
    return nullptr;
  p->xp = XML_ParserCreate(nullptr);
  if (p->xp == nullptr) {
    delete p;
    return nullptr;
  }
  XML_SetUserData(p->xp, p);
  XML_SetElementHandler(p->xp, onStart, onEnd);
  return p;
}

void xpp_destroy(xpp_t* p) {
  if (p == nullptr)
    return;
  if (p->xp != nullptr)
    XML_ParserFree(p->xp);
  delete p;
}

int xpp_skip_text(xpp_t* p) {
  if (p == nullptr || p->started)
    return -1;
  p->skipText = true;
  return 0;
}

int xpp_expat_only(xpp_t* p) {
  if (p == nullptr || p->started)
    return -1;
  p->expatOnly = true;
  return 0;
}

int xpp_set_input(xpp_t* p, const char* text) {
  if (p == nullptr || text == nullptr || p->started || p->xp == nullptr)
    return -1;
  size_t len = std::strlen(text);
  if (len > static_cast<size_t>(INT_MAX))
    return -1;
  p->text = text;
  p->length = len;
  try {
    findLines(p);
    p->events.reserve(16);
    // About what a text of channel lists needs, so the first window seldom grows.
    p->arena.reserve(std::min(len / 2 + 64, HELD_WHOLE));
    p->offsets.reserve(std::min(len / 16 + 16, HELD_WHOLE / sizeof(uint32_t)));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  p->started = true;
  if (p->expatOnly)
    toExpat(p);
  else
    scanFast(p);
  return 0;
}

int xpp_next(xpp_t* p) {
  if (p == nullptr || !p->started)
    return XPP_ERROR;
  if (p->current + 1 < p->events.size())
    return p->events[++p->current].type;
  if (!p->suspended)
    return p->events[p->current].type; // the end or an error stays
  p->walked += p->events.size();
  p->events.clear();
  p->arena.size = 0;
  p->offsets.clear();
  p->current = 0;
  p->firstHeld = false;
  p->stopAsked = false;
  p->openStart = NO_START;
  if (p->fast)
    scanFast(p);
  else
    settle(p, XML_ResumeParser(p->xp));
  return p->events[p->current].type;
}

int xpp_rewind(xpp_t* p) {
  if (p == nullptr || !p->started || !p->firstHeld)
    return -1;
  p->current = 0;
  return 0;
}

int xpp_event(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr ? e->type : XPP_ERROR;
}

const char* xpp_name(const xpp_t* p) {
  const Event* e = currentOf(p);
  if (e == nullptr || (e->type != XPP_START_TAG && e->type != XPP_END_TAG))
    return "";
  return textOf(p, e, 0);
}

bool xpp_is_empty_element(const xpp_t* p) { return isStart(p) && currentOf(p)->empty; }

int xpp_attr_count(const xpp_t* p) {
  return isStart(p) ? static_cast<int>((currentOf(p)->textCount - 1) / 2) : 0;
}

const char* xpp_attr_name(const xpp_t* p, int index) {
  if (index < 0 || index >= xpp_attr_count(p))
    return nullptr;
  return textOf(p, currentOf(p), 1 + 2 * static_cast<size_t>(index));
}

int xpp_attr_find(const xpp_t* p, const char* name, int from, const char** value) {
  const int n = xpp_attr_count(p);
  if (name == nullptr || n == 0)
    return -1;
  const Event* e = currentOf(p);
  const char* base = p->arena.bytes.get();
  const uint32_t* names = &p->offsets[e->firstText + 1];
  const int start = from >= 0 && from < n ? from : 0;
  for (int k = 0, i = start; k < n; ++k, i = i + 1 < n ? i + 1 : 0) {
    const char* at = base + names[2 * i];
    if (sameText(at, name)) {
      if (value != nullptr)
        *value = base + names[2 * i + 1];
      return i;
    }
  }
  return -1;
}

const char* xpp_attr_value(const xpp_t* p, int index) {
  if (index < 0 || index >= xpp_attr_count(p))
    return nullptr;
  return textOf(p, currentOf(p), 2 + 2 * static_cast<size_t>(index));
}

int xpp_line(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr ? e->line : 0;
}

int xpp_column(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr ? e->column : 0;
}

int xpp_depth(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr && e->type != XPP_END_DOCUMENT && e->type != XPP_ERROR ? e->depth : 0;
}

void xpp_current(const xpp_t* p, xpp_current_t* out) {
  const Event* e = currentOf(p);
  if (e == nullptr) {
    *out = {XPP_ERROR, 0, 0, 0, 0, false, ""};
    return;
  }
  const bool start = e->type == XPP_START_TAG;
  const bool tag = start || e->type == XPP_END_TAG;
  const bool over = e->type == XPP_END_DOCUMENT || e->type == XPP_ERROR;
  *out = {e->type,
          e->line,
          e->column,
          over ? 0 : e->depth,
          start ? static_cast<int>((e->textCount - 1) / 2) : 0,
          start && e->empty,
          tag ? textOf(p, e, 0) : ""};
}

bool xpp_read_by_expat(const xpp_t* p) { return p != nullptr && p->started && !p->fast; }

const char* xpp_error_text(const xpp_t* p) {
  const Event* e = currentOf(p);
  return e != nullptr && e->type == XPP_ERROR ? p->errorText : "";
}
