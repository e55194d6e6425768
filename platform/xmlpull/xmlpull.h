// XML pull parser: walks a NUL-terminated text one event at a time (start tag, text, end tag).
// The common text (ASCII, elements, attributes, comments, simple references) is read by a scanner
// of our own; anything else, and every fault, by expat, with expat's messages and places.
#pragma once

#include <cstdint>

// Event types of xpp_event / xpp_next.
constexpr int XPP_START_TAG = 0;
constexpr int XPP_TEXT = 1; // a run of text between tags, references and sections included
constexpr int XPP_END_TAG = 2;
constexpr int XPP_END_DOCUMENT = 3;
constexpr int XPP_ERROR = -1;

struct xpp_t;

// xpp_create → a new parser without input, or nullptr.
xpp_t* xpp_create();
// xpp_destroy: releases the parser (nullptr is ignored).
void xpp_destroy(xpp_t* p);
// xpp_skip_text: from the input on, text gives no events (for readers of tags and attributes:
// each suspension and resumption of the parse costs about as much as the tag beside it).
// → 0, or -1 (no parser, input already set).
[[nodiscard]] int xpp_skip_text(xpp_t* p);
// xpp_expat_only: from the input on, expat reads every text, not only what our own
// scanner leaves to it (the reference the scanner is checked against) → 0, or -1 (no parser,
// input already set).
[[nodiscard]] int xpp_expat_only(xpp_t* p);
// xpp_set_input: parses text and stands at its first event; the text must outlive the
// parser. A malformed text gives an XPP_ERROR event (after the events before the fault),
// not a failure here. → 0, or -1 (no parser, no text, input already set, text above 2 GiB,
// out of memory).
[[nodiscard]] int xpp_set_input(xpp_t* p, const char* text);
// xpp_next → the type of the next event; at the end of the document or after an
// error the parser stays where it is.
int xpp_next(xpp_t* p);
// xpp_rewind: back to the first event without parsing again → 0, or -1 (not started, or
// the events before were let go: make a new parser).
[[nodiscard]] int xpp_rewind(xpp_t* p);
// xpp_event → the type of the current event (XPP_ERROR without input).
int xpp_event(const xpp_t* p);
// xpp_name → the element name of a start or end tag, else "".
const char* xpp_name(const xpp_t* p);
// xpp_is_empty_element → true when the current start tag is closed by "/>"; such an
// element has no end tag event of its own.
bool xpp_is_empty_element(const xpp_t* p);
// xpp_attr_count → attributes of the current start tag, else 0.
int xpp_attr_count(const xpp_t* p);
// xpp_attr_name / xpp_attr_value → the index-th attribute in document order, or
// nullptr outside 0..count-1.
const char* xpp_attr_name(const xpp_t* p, int index);
const char* xpp_attr_value(const xpp_t* p, int index);
// xpp_attr_find → the index of the attribute named name, looked for from index from on
// (wrapping round), its value into *value (unless nullptr); or -1.
int xpp_attr_find(const xpp_t* p, const char* name, int from, const char** value);
// xpp_line / xpp_column → 1-based position where the current event starts; after an
// error where the error was found; at the end of the document the end of the text.
int xpp_line(const xpp_t* p);
int xpp_column(const xpp_t* p);
// xpp_depth → nesting of the current tag: the root's start and end tags are 1, a
// child's are one more; text has the depth of its element; 0 outside the root.
int xpp_depth(const xpp_t* p);
// What a reader takes of the current event after each step, in one call: as xpp_event,
// xpp_line, xpp_column, xpp_depth, xpp_attr_count, xpp_is_empty_element and xpp_name give it.
struct xpp_current_t {
  int event;
  int line;
  int column;
  int depth;
  int attrCount;
  bool empty;
  const char* name;
};
void xpp_current(const xpp_t* p, xpp_current_t* out);
// xpp_read_by_expat → true once expat reads the text (always after xpp_expat_only), false
// while our own scanner does.
bool xpp_read_by_expat(const xpp_t* p);
// xpp_error_text → what went wrong after an XPP_ERROR event, else "".
const char* xpp_error_text(const xpp_t* p);
