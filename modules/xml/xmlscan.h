// Token scanner over the XML pull parser: tokens, nesting, attribute look-up and positions.
#pragma once

#include <cstdint>
#include <memory>

#include "xmlpull.h"

// Token types of XmlTok_t::type.
constexpr int32_t XML_TOK_START = 0;       // element without attributes, content follows
constexpr int32_t XML_TOK_START_ATTR = 1;  // start tag still open: attributes or "/>"
constexpr int32_t XML_TOK_TAG_CONTENT = 2; // open start tag ends, content follows
constexpr int32_t XML_TOK_TAG_EMPTY = 3;   // open start tag ends with "/>"
constexpr int32_t XML_TOK_END = 4;         // end tag
constexpr int32_t XML_TOK_ATTRIBUTE = 5;   // attribute found
constexpr int32_t XML_TOK_EOF = 6;         // end of the document
constexpr int32_t XML_TOK_NONE = 7;        // reset value
constexpr int32_t XML_TOK_ERROR = 8;       // parser error or attribute not found

// One token; its texts belong to the parser and live until the scanner moves on.
struct XmlTok_t {
  int32_t type;
  const char* name;
  const char* value;
};

// A scanner position to return to with setPos.
struct XmlPos_t {
  int32_t line;
  int32_t column;
  int32_t depth;
  int32_t attrCount;
  int32_t flags; // bit 0 start tag open, bit 1 advance pending
};
static_assert(sizeof(XmlPos_t) == 5 * sizeof(int32_t));

// Every member that fails throws the text of XmlError (const char*).
class XmlScan {
public:
  // The text is the caller's and must outlive the scanner.
  explicit XmlScan(const char* text);
  ~XmlScan() = default;
  XmlScan(const XmlScan&) = delete;
  XmlScan& operator=(const XmlScan&) = delete;

  // initPos: starts again at the beginning of the text.
  void initPos();
  // getTok: the next token into *tok (text is skipped) → its type; a parser error throws.
  int32_t getTok(XmlTok_t* tok);
  // getAttribute: the current element's attribute named tok->name → 0 (type 5, value
  // set) or -1 (type 8).
  [[nodiscard]] int getAttribute(XmlTok_t* tok);
  // scanOverTag: skips the element just started → 0 skipped, 1 end of the document,
  // -1 not at a start tag or the parser failed.
  [[nodiscard]] int scanOverTag(XmlTok_t* tok);
  // getNesting → the nesting change of tok's type (+2..-2); other types throw.
  int getNesting(const XmlTok_t* tok) const;
  // getPos: the current position into *pos (nullptr: nothing).
  void getPos(XmlPos_t* pos) const;
  // setPos: back (or on) to a position taken with getPos; throws when not reached.
  void setPos(const XmlPos_t* pos);
  // isEof → true at the end of the document or after a parser error.
  bool isEof() const;
  // next: moves the parser one event on → its type (XPP_START_TAG .. XPP_ERROR).
  int next();
  // resetToken: type 7, empty texts.
  static void resetToken(XmlTok_t* tok);
  // updatePos: takes line, column, depth and attribute count from the parser.
  void updatePos();

  int getLine() const { return line_; }
  int getColumn() const { return column_; }
  int getDepth() const { return depth_; }

private:
  struct XppDelete {
    void operator()(xpp_t* p) const { xpp_destroy(p); }
  };
  std::unique_ptr<xpp_t, XppDelete> xpp_;
  xpp_current_t cur_{}; // the parser's current event, taken after every step
  int32_t line_ = 0;
  int32_t column_ = 0;
  int32_t depth_ = 0;
  int32_t attrCount_ = 0;
  int32_t attrNext_ = 0; // where getAttribute starts looking: after the last one found
  bool startTagOpen_ = false;
  bool advancePending_ = false;
  const char* text_;
};
