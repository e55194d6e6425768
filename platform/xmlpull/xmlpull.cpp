// XML pull parser over expat: each handler records one event and suspends the parse.
#include "xmlpull.h"

#include <climits>
#include <cstring>
#include <expat.h>
#include <new>
#include <vector>

namespace {

// Where the text of the current event lives: the element name first, then the
// attributes as name/value pairs, each NUL-terminated inside one arena.
struct xpp_texts {
  std::vector<char> arena;
  std::vector<uint32_t> offsets; // [0] name, then 2 per attribute

  void clear() {
    arena.clear();
    offsets.clear();
  }
  void add(const char* s) {
    offsets.push_back(static_cast<uint32_t>(arena.size()));
    arena.insert(arena.end(), s, s + std::strlen(s) + 1);
  }
  const char* at(size_t i) const { return arena.data() + offsets[i]; }
};

} // namespace

struct xpp_t {
  XML_Parser xp = nullptr;
  bool started = false;
  bool outOfMemory = false;
  // One event per resume: a handler that already suspended this step must not
  // suspend again, and an end tag in the same step as its start is "/>".
  bool stepSuspended = false;
  bool startedThisStep = false;
  bool skipText = false;
  int event = XPP_ERROR;
  bool empty = false;
  int line = 0;
  int column = 0;
  int depth = 0;
  int openDepth = 0; // elements open at the parser's position
  const char* errorText = "";
  xpp_texts texts;
};

namespace {

int clampInt(XML_Size v) { return v > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

void takePosition(xpp_t* p) {
  p->line = clampInt(XML_GetCurrentLineNumber(p->xp));
  p->column = clampInt(XML_GetCurrentColumnNumber(p->xp) + 1);
}

void suspend(xpp_t* p) {
  p->stepSuspended = true;
  XML_StopParser(p->xp, XML_TRUE);
}

void abortOutOfMemory(xpp_t* p) {
  p->outOfMemory = true;
  XML_StopParser(p->xp, XML_FALSE);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory || p->stepSuspended)
    return;
  p->event = XPP_START_TAG;
  p->empty = false;
  takePosition(p);
  p->depth = ++p->openDepth;
  try {
    p->texts.clear();
    p->texts.add(name);
    for (int i = 0; atts[i] != nullptr; ++i)
      p->texts.add(atts[i]);
  } catch (const std::bad_alloc&) {
    abortOutOfMemory(p);
    return;
  }
  p->startedThisStep = true;
  suspend(p);
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory)
    return;
  if (p->startedThisStep) {
    // expat reports "<b/>" as start and end in one go; the reader sees one event.
    p->empty = true;
    p->startedThisStep = false;
    --p->openDepth;
    return;
  }
  if (p->stepSuspended)
    return;
  p->event = XPP_END_TAG;
  takePosition(p);
  p->depth = p->openDepth--;
  try {
    p->texts.clear();
    p->texts.add(name);
  } catch (const std::bad_alloc&) {
    abortOutOfMemory(p);
    return;
  }
  suspend(p);
}

void XMLCALL onText(void* user, const XML_Char*, int) {
  auto* p = static_cast<xpp_t*>(user);
  if (p->outOfMemory || p->stepSuspended || p->skipText)
    return; // a run converted in pieces stays one event
  p->event = XPP_TEXT;
  takePosition(p);
  p->depth = p->openDepth;
  p->texts.clear();
  suspend(p);
}

// After a parse call: a suspension left its event behind; the end and an error
// become events of their own.
int settle(xpp_t* p, XML_Status status) {
  if (status == XML_STATUS_SUSPENDED && p->stepSuspended)
    return p->event;
  p->texts.clear();
  p->empty = false;
  p->depth = 0;
  takePosition(p);
  if (status == XML_STATUS_OK) {
    p->event = XPP_END_DOCUMENT;
  } else {
    p->event = XPP_ERROR;
    p->errorText = p->outOfMemory ? "out of memory" : XML_ErrorString(XML_GetErrorCode(p->xp));
    if (p->errorText == nullptr)
      p->errorText = "unknown error";
  }
  return p->event;
}

bool isStart(const xpp_t* p) { return p != nullptr && p->started && p->event == XPP_START_TAG; }

} // namespace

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
  XML_SetCharacterDataHandler(p->xp, onText);
  return p;
}

void xpp_destroy(xpp_t* p) {
  if (p == nullptr)
    return;
  XML_ParserFree(p->xp);
  delete p;
}

int xpp_skip_text(xpp_t* p) {
  if (p == nullptr || p->started)
    return -1;
  p->skipText = true;
  return 0;
}

int xpp_set_input(xpp_t* p, const char* text) {
  if (p == nullptr || text == nullptr || p->started)
    return -1;
  size_t len = std::strlen(text);
  if (len > static_cast<size_t>(INT_MAX))
    return -1;
  p->started = true;
  p->stepSuspended = false;
  p->startedThisStep = false;
  settle(p, XML_Parse(p->xp, text, static_cast<int>(len), XML_TRUE));
  return 0;
}

int xpp_next(xpp_t* p) {
  if (p == nullptr || !p->started)
    return XPP_ERROR;
  if (p->event == XPP_END_DOCUMENT || p->event == XPP_ERROR)
    return p->event;
  p->stepSuspended = false;
  p->startedThisStep = false;
  return settle(p, XML_ResumeParser(p->xp));
}

int xpp_event(const xpp_t* p) { return p != nullptr && p->started ? p->event : XPP_ERROR; }

const char* xpp_name(const xpp_t* p) {
  if (p == nullptr || !p->started || (p->event != XPP_START_TAG && p->event != XPP_END_TAG))
    return "";
  return p->texts.at(0);
}

bool xpp_is_empty_element(const xpp_t* p) { return isStart(p) && p->empty; }

int xpp_attr_count(const xpp_t* p) {
  return isStart(p) ? static_cast<int>((p->texts.offsets.size() - 1) / 2) : 0;
}

const char* xpp_attr_name(const xpp_t* p, int index) {
  if (index < 0 || index >= xpp_attr_count(p))
    return nullptr;
  return p->texts.at(1 + 2 * static_cast<size_t>(index));
}

const char* xpp_attr_value(const xpp_t* p, int index) {
  if (index < 0 || index >= xpp_attr_count(p))
    return nullptr;
  return p->texts.at(2 + 2 * static_cast<size_t>(index));
}

int xpp_line(const xpp_t* p) { return p != nullptr ? p->line : 0; }
int xpp_column(const xpp_t* p) { return p != nullptr ? p->column : 0; }
int xpp_depth(const xpp_t* p) { return p != nullptr ? p->depth : 0; }

const char* xpp_error_text(const xpp_t* p) {
  return p != nullptr && p->started && p->event == XPP_ERROR ? p->errorText : "";
}
