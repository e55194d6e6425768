// Fuzz target: our own XML scanner against expat. Every text gives the same events (type, name,
// depth, place, attributes, error text) read by the scanner where it can as read by expat alone.
// An input whose first byte is odd is read as choices for a text built of XML's pieces (most of
// them well-formed, so the scanner's own reading is fuzzed, not only its way to expat); an even
// one is the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xpp_events.h"

namespace {

// A cursor over the input in which each decision uses up one byte. Past the end take() yields 0
// without moving, so a construct begun on the last byte can still be finished, with the first
// entry of each table.
struct Choices {
  const uint8_t* at;
  const uint8_t* end;
  bool left() const { return at < end; }
  unsigned take() { return at < end ? *at++ : 0; }
  // N comes from the table itself, so every entry can be reached: byte 18 on the 16 NAMES gives
  // index 2, "Channel". Adding or reordering entries changes the text that a stored input builds.
  template <size_t N>
  const char* pick(const char* const (&from)[N]) {
    return from[take() % N];
  }
};

// Plain names stand beside ones that test the rules, such as "1a", which starts with a digit, and
// prefixed or reserved names.
const char* const NAMES[] = {"a", "b", "Channel", "x.y", "_z-1", "B9", "xmlq", "a:b", "\xC3\xA9", "1a", ":", "xmlns",
                             "xmlns:a", "xml:lang", "XML", "a::"};
const char* const SPACES[] = {" ", " ", "\n", "\t", "\r\n", "\r", "  ", ""};
const char* const QUOTES[] = {"\"", "'"};
// References appear whole and cut off ("&amp;" and "&amp"), and markup characters stand alone, so
// that neighbouring pieces can join into something new.
const char* const PIECES[] = {"a", "Z", "0", " ", "\t", "\n", "\r", "\r\n", "<", ">", "&", "]", "]]>", "\"", "'",
                              "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;", "&#x41;", "&#10;", "&#13;",
                              "&#9;", "&#0;", "&#xD800;", "&#xE9;", "&#X41;", "&bogus;", "&amp", "-", "--",
                              "\x7F", "\x01", "\xC3\xA9", "\xC3", "\xFF", "=", "/", "\xE2\x82\xAC", "\xE2\x82",
                              "\xF0\x9F\x98\x80", "\xC2\x85", "\xC2\xA0", "\xEF\xBF\xBE", "\xEF\xBF\xBD",
                              "\xED\xA0\x80", "\xED\x9F\xBF", "\xE0\x80\xAF", "\xE0\xA0\x80", "\xEF\xB7\x90",
                              "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98",
                              "&#xA0;", "&#x9F;", "&#x7F;", "&#x10FFFF;", "&#x110000;", "&#xFFFD;", "&#xFDD0;",
                              "&#2048;", "&#x800;"};
// A declaration is only allowed at the very start of the text, so the entry with a leading space
// is misplaced on purpose.
const char* const DECLS[] = {"", "", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n",
                             "<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>\r\n",
                             "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>", "<?xml version=\"1.1\"?>",
                             "<?xml version=\"1.0\" encoding=\"bogus\"?>", " <?xml version=\"1.0\"?>",
                             "<?xml  version=\"1.0\"  standalone=\"no\"?>", "\xEF\xBB\xBF",
                             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<?xml version='1.0' encoding='us-ascii'?>"};
// Openers and closers are also separate entries, so a CDATA section can enclose whatever is built
// between them.
const char* const OTHERS[] = {"<![CDATA[x]]>", "<![CDATA[", "]]>", "<![CDATA[]]>", "<![CDATA[]]]>", "<?pi x?>",
                              "<?pi?>", "<?p ?>", "<? p?>", "<?xml?>", "<?xml-s a?>", "<?pi", "?>", "<!DOCTYPE r>",
                              "<!-- c -->", "<!---->", "<!-- - -->", "<!-- -- -->", "<!--->", "<b/>", "</x>"};

// Appends at most n pieces and stops when the input ends; otherwise exhausted input would pad the
// text with the first piece.
void pieces(Choices& c, std::string* out, unsigned n) {
  for (unsigned i = 0; i < n && c.left(); ++i)
    *out += c.pick(PIECES);
}

// Keeps a stack of open element names so that most end tags match. After the declaration, bytes 0,
// 2, 0, 0, 1 choose a start tag, "Channel", no attributes, one space and ">", and the closing loop
// completes "<Channel ></Channel>".
std::string build(Choices c) {
  std::string s = c.pick(DECLS);
  std::vector<std::string> open;
  while (c.left()) {
    const unsigned what = c.take() % 10;
    if (what <= 2) {
      const std::string name = c.pick(NAMES);
      s += "<" + name;
      for (unsigned n = c.take() % 5; n > 0; --n) {
        s += c.pick(SPACES);
        s += c.pick(NAMES);
        s += c.take() % 8 == 0 ? " = " : "=";
        const char* q = c.pick(QUOTES);
        // The same quote closes the value, but a piece may contain it and end the value early.
        s += q;
        pieces(c, &s, c.take() % 6);
        s += q;
      }
      s += c.pick(SPACES);
      // An empty element is not pushed, as it needs no end tag. When the input has run out, take()
      // gives 0 and this branch is chosen.
      if (c.take() % 3 == 0) {
        s += "/>";
      } else {
        s += ">";
        open.push_back(name);
      }
    } else if (what <= 4 && !open.empty()) {
      // A draw of 0 in 16 takes a name from the table, usually a mismatch. The innermost element
      // is popped either way. With nothing open, choices 3 and 4 become text instead.
      s += "</" + (c.take() % 16 == 0 ? std::string(c.pick(NAMES)) : open.back()) + c.pick(SPACES) + ">";
      open.pop_back();
    } else if (what <= 6) {
      pieces(c, &s, c.take() % 8);
    } else if (what == 7) {
      s += c.pick(OTHERS);
    } else {
      s += c.pick(SPACES);
    }
  }
  // Closes what is left, innermost first, so running out of input does not by itself leave
  // elements open.
  while (!open.empty()) {
    s += "</" + open.back() + ">";
    open.pop_back();
  }
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser takes NUL-terminated text.
  const std::string doc = size > 0 && (data[0] & 1) != 0 ? build({data + 1, data + size})
                                                          : std::string(reinterpret_cast<const char*>(data), size);
  // Both text modes are compared, since a difference in character data could stay hidden when text
  // is skipped.
  for (bool skipText : {true, false}) {
    const XppEvents ours = xppEvents(doc.c_str(), false, skipText);
    const XppEvents expat = xppEvents(doc.c_str(), true, skipText);
    if (ours.events != expat.events) {
      // Printed before the trap, which does not return.
      std::fprintf(stderr, "text:\n%s\nour scanner:\n%s\nexpat:\n%s\n", doc.c_str(), ours.events.c_str(),
                   expat.events.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
