// Token scanner over the XML pull parser.
#include "xmlscan.h"

#include <cstring>

#include "xmlerror.h"

namespace {
// Turns the pull parser's events into tokens, giving a start tag with attributes or "/>" as two:
// one while it is open, one when it ends. Every step goes through next, which has updatePos copy
// the event and position. Steps are put off: getTok only marks advancePending_ and moves at its
// next call, so the element's name and attributes can still be read in between. getPos and setPos
// carry both flags, since one parser position can stand for different points in the token
// sequence.
constexpr int32_t FLAG_START_TAG_OPEN = 1;
constexpr int32_t FLAG_ADVANCE_PENDING = 2;

// Nesting change by token type, 0..8.
constexpr int NESTING[] = {+1, +2, -1, -2, -1, 0, 0, 0, 0};
static_assert(sizeof NESTING / sizeof NESTING[0] == XML_TOK_ERROR + 1);
} // namespace

XmlScan::XmlScan(const char* text) : text_(text) { initPos(); }

void XmlScan::initPos() {
  // The parser holds what it read, so going back needs no second parse while it still has it.
  if (!xpp_ || xpp_rewind(xpp_.get()) != 0) {
    xpp_.reset();
    // Until the new parser runs, the event reads as an error, so isEof holds if one of the throws
    // below ends the restart.
    cur_ = {XPP_ERROR, line_, column_, 0, 0, false, ""};
    xpp_.reset(xpp_create());
    if (!xpp_)
      throw XmlError("Failed to initialize new XPP instance", this);
    // Text between tags is never a token: the scanner skips it unseen.
    if (xpp_skip_text(xpp_.get()) < 0 || xpp_set_input(xpp_.get(), text_) < 0)
      throw XmlError("Failed to start the XPP parser", this);
  }
  updatePos();
  startTagOpen_ = false;
  advancePending_ = false;
}

void XmlScan::resetToken(XmlTok_t* tok) {
  if (tok == nullptr)
    return;
  tok->type = XML_TOK_NONE;
  tok->name = "";
  tok->value = "";
}

void XmlScan::updatePos() {
  xpp_current(xpp_.get(), &cur_);
  // The end and an error keep their own place so messages and setPos can name it.
  line_ = cur_.line;
  column_ = cur_.column;
  if (cur_.event == XPP_END_DOCUMENT || cur_.event == XPP_ERROR) {
    // A count of 0 makes getAttribute fail without asking the parser; depth_ keeps its last value.
    attrCount_ = 0;
    return;
  }
  depth_ = cur_.depth;
  attrCount_ = cur_.attrCount;
  attrNext_ = 0;
}

int XmlScan::next() {
  int ev = xpp_next(xpp_.get());
  updatePos();
  return ev;
}

bool XmlScan::isEof() const { return cur_.event == XPP_END_DOCUMENT || cur_.event == XPP_ERROR; }

int32_t XmlScan::getTok(XmlTok_t* tok) {
  if (tok == nullptr)
    throw XmlError("XmlScan getTok received a NULL pointer", this);
  resetToken(tok);
  xpp_t* p = xpp_.get();
  // Second token of the same start tag: the parser has not moved, so cur_ still describes the
  // element.
  if (startTagOpen_) {
    startTagOpen_ = false;
    tok->type = cur_.empty ? XML_TOK_TAG_EMPTY : XML_TOK_TAG_CONTENT;
    tok->name = cur_.name;
    advancePending_ = true;
    return tok->type;
  }
  for (;;) {
    if (advancePending_) {
      advancePending_ = false;
      next();
    }
    switch (cur_.event) {
    case XPP_START_TAG:
      // An empty element takes this way even without attributes, so that its "/>" is reported:
      // "<a/>" gives XML_TOK_START_ATTR, then XML_TOK_TAG_EMPTY.
      if (attrCount_ > 0 || cur_.empty) {
        tok->type = XML_TOK_START_ATTR;
        startTagOpen_ = true;
      } else {
        tok->type = XML_TOK_START;
        advancePending_ = true;
      }
      tok->name = cur_.name;
      return tok->type;
    case XPP_TEXT:
      advancePending_ = true;
      continue;
    case XPP_END_TAG:
      tok->type = XML_TOK_END;
      tok->name = cur_.name;
      advancePending_ = true;
      return tok->type;
    case XPP_END_DOCUMENT:
      // No advance is marked, so asking again gives the end again.
      tok->type = XML_TOK_EOF;
      return tok->type;
    case XPP_ERROR:
      tok->type = XML_TOK_ERROR;
      throw XmlError("XmlScan Error:", xpp_error_text(p), this);
    default:
      return tok->type;
    }
  }
}

int XmlScan::getAttribute(XmlTok_t* tok) {
  if (tok == nullptr || tok->name == nullptr)
    throw XmlError("XmlScan getAttribute received a NULL pointer", this);
  xpp_t* p = xpp_.get();
  // Readers ask in about the order the tools write, so the next one is mostly the one asked for.
  const char* value = "";
  const int i = attrCount_ > 0 ? xpp_attr_find(p, tok->name, attrNext_, &value) : -1;
  if (i >= 0) {
    tok->type = XML_TOK_ATTRIBUTE;
    tok->value = value;
    attrNext_ = i + 1;
    return 0;
  }
  tok->type = XML_TOK_ERROR;
  tok->value = "";
  return -1;
}

int XmlScan::scanOverTag(XmlTok_t*) {
  const int32_t d = depth_;
  if (isEof())
    return 1;
  if (cur_.event != XPP_START_TAG)
    return -1;
  // The open tag is ended first; if that shows an empty element, there is no content to skip.
  if (startTagOpen_) {
    XmlTok_t end;
    if (getTok(&end) == XML_TOK_TAG_EMPTY)
      return 0;
  }
  startTagOpen_ = false;
  // The loop steps by itself. A mark left over from getTok would make the next call jump over the
  // tag the loop stopped at.
  advancePending_ = false;
  for (;;) {
    switch (next()) {
    case XPP_TEXT:
      continue;
    case XPP_END_TAG:
      advancePending_ = true;
      if (depth_ <= d)
        return 0;
      continue;
    case XPP_START_TAG:
      // This tag is no descendant of the skipped element. It stays current with no advance marked,
      // so the next getTok delivers it.
      if (depth_ <= d)
        return 0;
      continue;
    case XPP_END_DOCUMENT:
      return 1;
    default:
      return -1;
    }
  }
}

int XmlScan::getNesting(const XmlTok_t* tok) const {
  if (tok == nullptr || tok->type < 0 || tok->type > XML_TOK_ERROR)
    throw XmlError("unhandled token type in getNesting()");
  // The changes of one element add up to 0: an open start tag, its end and the end tag give +2 - 1
  // - 1, an empty element +2 - 2.
  return NESTING[tok->type];
}

void XmlScan::getPos(XmlPos_t* pos) const {
  if (pos == nullptr)
    return;
  pos->line = line_;
  pos->column = column_;
  pos->depth = depth_;
  pos->attrCount = attrCount_;
  pos->flags = (startTagOpen_ ? FLAG_START_TAG_OPEN : 0) | (advancePending_ ? FLAG_ADVANCE_PENDING : 0);
}

void XmlScan::setPos(const XmlPos_t* pos) {
  if (pos == nullptr)
    throw XmlError("setPos failed - NULL ptr received", this);
  // The parser only moves forward, so an earlier target is reached by starting again and stepping
  // up to it.
  if (pos->line < line_ || (pos->line == line_ && pos->column < column_))
    initPos();
  while (line_ != pos->line || column_ != pos->column) {
    if (isEof())
      throw XmlError("setPos failed - reached EOF or XML error", this);
    next();
  }
  line_ = pos->line;
  column_ = pos->column;
  depth_ = pos->depth;
  attrCount_ = pos->attrCount;
  // Stepping does not touch the flags. Without restoring them, getTok could repeat a start tag
  // already delivered.
  startTagOpen_ = (pos->flags & FLAG_START_TAG_OPEN) != 0;
  advancePending_ = (pos->flags & FLAG_ADVANCE_PENDING) != 0;
}
