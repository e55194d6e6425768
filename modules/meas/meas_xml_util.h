// Helpers of the configuration loaders: positions, refusals naming element and attribute, child walks.
#pragma once

#include <cstdint>

#include "meas_cfg.h"
#include "xmlscan.h"

class XmlTagParser;
class XmlVTabParser;

namespace measxml {

// A place in the document: the start tag of an element.
struct Where {
  int line;
  int column;
};
inline Where here(const XmlScan& scan) { return {scan.getLine(), scan.getColumn()}; }

// refuse: throws "element: what (attribute) in line L column C"; attribute nullptr leaves the
// parentheses out. The second form makes what from a format with one %d and index.
[[noreturn]] void refuse(const char* element, const char* what, const char* attribute, const Where& at);
[[noreturn]] void refuse(const char* element, const char* format, const char* attribute, int index,
                         const Where& at) __attribute__((format(printf, 2, 0)));
// bounded: refuses a value outside [lo, hi] ("value %d out of range lo..hi").
void bounded(const char* element, const char* attribute, int64_t value, int64_t lo, int64_t hi, const Where& at);
// rethrow_in: throws the reader's message e again with "element: " in front.
[[noreturn]] void rethrow_in(const char* element, const char* e);
// parse → the attribute parser's result for the element just opened; its failures carry the
// element's name in front.
int parse(const char* element, XmlTagParser& parser, XmlScan& scan);
// skip: passes over the element whose start tag tok holds, content and all.
void skip(XmlScan& scan, XmlTok_t& tok);
// value_width → true for the value sizes a list and a FIFO carry: 1, 2, 4.
inline bool value_width(int32_t n) { return n == 1 || n == 2 || n == 4; }
// lookup → the value of text in table; refuses an unknown text, naming it.
int32_t lookup(const char* element, const char* attribute, const XmlVTabParser& table, const char* text,
               const Where& at);
// dotted_ipv4 → true for "a.b.c.d" (each 0..255, no leading zeros); *be gets the address in
// network byte order.
bool dotted_ipv4(const char* text, uint32_t* be);
// free_tele_info: deletes the record with the channels it points to (nullptr: nothing).
void free_tele_info(TeleInfo* t);

// forChildren: calls f(tok) for every child element of the element whose content has just
// begun (f must consume the child whole) and returns after the element's own end tag.
template <class F>
void forChildren(XmlScan& scan, F&& f) {
  XmlTok_t tok;
  for (;;) {
    int32_t t = scan.getTok(&tok);
    if (t == XML_TOK_START || t == XML_TOK_START_ATTR)
      f(tok);
    else if (t == XML_TOK_END || t == XML_TOK_EOF)
      return;
  }
}

} // namespace measxml
