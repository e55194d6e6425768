// Our own scanner for the common XML text: ASCII names, UTF-8 text and values, an optional plain
// XML declaration, elements, attributes, comments, processing instructions, CDATA sections, the
// five predefined entities and character references. Expat spends
// about 75 instructions on each byte of such a text. The scanner is strict: anything it does not
// read, and any fault, sends the whole text to expat from the start, so every refusal keeps
// expat's message and place, and no text expat refuses is read here.
#include "xmlpull_held.h"

#include <initializer_list>
#include <new>

namespace {

// Parts of the document the scanner stands in.
constexpr int BEFORE_ROOT = 0;
constexpr int IN_ROOT = 1;
constexpr int AFTER_ROOT = 2;

// More attributes than this in one tag go to expat: the look for a duplicate here is quadratic.
constexpr int MAX_ATTRS = 32;
// Digits of a character reference beyond which expat reads it (leading zeros are rare).
constexpr int MAX_REF_DIGITS = 8;

// Byte classes. A byte of none (a control character, DEL, a byte above 127) is outside what
// the scanner reads wherever it stands, but for characters of two and three bytes in UTF-8 text.
constexpr uint8_t C_NAME_START = 1; // A-Z a-z _ : (a plain name character without namespaces)
constexpr uint8_t C_NAME = 2;       // a name start, 0-9 . -
constexpr uint8_t C_SPACE = 4;      // space, tab, LF, CR
constexpr uint8_t C_TEXT = 8;       // content standing for itself: not < & ]
constexpr uint8_t C_VALUE = 16;     // attribute value copied as it stands: not < & " ' tab LF CR
constexpr uint8_t C_COMMENT = 32;   // comment text: not -
constexpr uint8_t C_PI = 64;        // processing instruction text: not ?
constexpr uint8_t C_CDATA = 128;    // CDATA section text: not ]

constexpr auto CLASS = [] {
  struct {
    uint8_t c[256];
  } t{};
  for (int c = 0x20; c < 0x7F; ++c)
    t.c[c] = C_TEXT | C_VALUE | C_COMMENT | C_PI | C_CDATA;
  for (int c : {'\t', '\n', '\r'})
    t.c[c] = C_SPACE | C_TEXT | C_COMMENT | C_PI | C_CDATA;
  t.c[0x20] |= C_SPACE;
  for (int c : {'<', '&'})
    t.c[c] &= static_cast<uint8_t>(~(C_TEXT | C_VALUE));
  t.c[0x5D] &= static_cast<uint8_t>(~(C_TEXT | C_CDATA));
  t.c[0x3F] &= static_cast<uint8_t>(~C_PI);
  for (int c : {'"', '\''})
    t.c[c] &= static_cast<uint8_t>(~C_VALUE);
  t.c[0x2D] &= static_cast<uint8_t>(~C_COMMENT);
  for (int c = 0; c < 256; ++c)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':')
      t.c[c] |= C_NAME_START | C_NAME;
    else if ((c >= '0' && c <= '9') || c == '.' || c == '-')
      t.c[c] |= C_NAME;
  return t;
}();

inline bool is(char c, uint8_t cls) { return (CLASS.c[static_cast<unsigned char>(c)] & cls) != 0; }

const char* skipSpace(const char* c) {
  while (is(*c, C_SPACE))
    ++c;
  return c;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The end of the name at c, or nullptr.
const char* nameEnd(const char* c) {
  if (!is(*c, C_NAME_START))
    return nullptr;
  const char* e = c + 1;
  while (is(*e, C_NAME))
    ++e;
  return e;
}

int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The reference at c ("&"): the character it stands for into *out → just after its ";", or
// nullptr for any other entity or a character XML refuses; C1 controls and the noncharacters
// U+FDD0..U+FDEF are left to expat. *out gets the character in UTF-8, *length its bytes (at
// most the reference's own).
const char* reference(const char* c, char* out, int* length) {
  struct Named {
    const char* text;
    int length;
    char stands;
  };
  static constexpr Named NAMED[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"quot;", 5, '"'}, {"apos;", 5, '\''}};
  ++c;
  if (*c != '#') {
    for (const Named& n : NAMED)
      if (std::strncmp(c, n.text, static_cast<size_t>(n.length)) == 0) { // stops at the text's end
        *out = n.stands;
        *length = 1;
        return c + n.length;
      }
    return nullptr;
  }
  ++c;
  const bool hex = *c == 'x';
  if (hex)
    ++c;
  uint32_t v = 0;
  int digits = 0;
  for (;; ++c, ++digits) {
    const int d = hex ? hexValue(*c) : (*c >= '0' && *c <= '9' ? *c - '0' : -1);
    if (d < 0)
      break;
    if (digits == MAX_REF_DIGITS)
      return nullptr;
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (digits == 0 || *c != ';')
    return nullptr;
  const bool ascii = v == '\t' || v == '\n' || v == '\r' || (v >= 0x20 && v < 0x7F);
  if (!ascii && (v < 0xA0 || (v >= 0xD800 && v <= 0xDFFF) || (v >= 0xFDD0 && v <= 0xFDEF) || v == 0xFFFE ||
                 v == 0xFFFF || v > 0x10FFFF))
    return nullptr;
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (v < 0x80) {
    o[0] = static_cast<unsigned char>(v);
    *length = 1;
  } else if (v < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    *length = 2;
  } else if (v < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    *length = 3;
  } else {
    o[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    *length = 4;
  }
  return c + 1;
}

// The length of the UTF-8 character at c when it is one XML allows everywhere, else 0. Overlong
// forms, surrogates, U+FFFE, U+FFFF and what lies beyond U+10FFFF are refused by XML; C1
// controls and the noncharacters U+FDD0..U+FDEF are left to expat rather than judged here.
int wideLength(const char* text) {
  const auto* c = reinterpret_cast<const unsigned char*>(text);
  auto follows = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c[0] >= 0xC2 && c[0] <= 0xDF)
    return follows(c[1]) && !(c[0] == 0xC2 && c[1] < 0xA0) ? 2 : 0;
  if (c[0] >= 0xF0 && c[0] <= 0xF4 && follows(c[1]) && follows(c[2]) && follows(c[3]))
    return (c[0] == 0xF0 && c[1] < 0x90) || (c[0] == 0xF4 && c[1] >= 0x90) ? 0 : 4;
  if (c[0] < 0xE0 || c[0] > 0xEF || !follows(c[1]) || !follows(c[2]))
    return 0;
  if ((c[0] == 0xE0 && c[1] < 0xA0) || (c[0] == 0xED && c[1] >= 0xA0) ||
      (c[0] == 0xEF && c[1] == 0xBF && c[2] >= 0xBE) || (c[0] == 0xEF && c[1] == 0xB7 && c[2] >= 0x90 && c[2] <= 0xAF))
    return 0;
  return 3;
}

// Past the wide character at c when `wide` (the text is UTF-8), else nullptr.
const char* pastWide(const char* c, bool wide) {
  const int n = wide ? wideLength(c) : 0;
  return n > 0 ? c + n : nullptr;
}

// Text between tags from c → the "<" that ends it, or nullptr.
const char* content(const char* c, bool wide) {
  for (;;) {
    while (is(*c, C_TEXT))
      ++c;
    char stands[4];
    int n;
    switch (*c) {
    case '<':
      return c;
    case '&':
      c = reference(c, stands, &n);
      if (c == nullptr)
        return nullptr;
      break;
    case ']':
      if (c[1] == ']' && c[2] == '>')
        return nullptr;
      ++c;
      break;
    default: // the text ends inside the root, a wide character, or a byte outside what is read here
      c = pastWide(c, wide);
      if (c == nullptr)
        return nullptr;
    }
  }
}

// The comment at c ("<!") → just after its "-->", or nullptr (no comment, or not one XML allows).
const char* comment(const char* c, bool wide) {
  if (c[2] != '-' || c[3] != '-')
    return nullptr;
  for (c += 4;;) {
    while (is(*c, C_COMMENT))
      ++c;
    if (*c != '-') {
      if ((c = pastWide(c, wide)) == nullptr)
        return nullptr;
      continue;
    }
    if (c[1] == '-')
      return c[2] == '>' ? c + 3 : nullptr;
    ++c;
  }
}

// The processing instruction at c ("<?") → just after its "?>", or nullptr. A target starting
// with "xml" (kept by XML for itself, and a declaration out of place) is left to expat.
const char* instruction(const char* c, bool wide) {
  const char* target = c + 2;
  c = nameEnd(target);
  if (c == nullptr || (c - target >= 3 && lower(target[0]) == 'x' && lower(target[1]) == 'm' && lower(target[2]) == 'l'))
    return nullptr;
  if (c[0] == '?' && c[1] == '>')
    return c + 2;
  if (!is(*c, C_SPACE))
    return nullptr;
  for (;;) {
    while (is(*c, C_PI))
      ++c;
    if (*c == '?') {
      if (c[1] == '>')
        return c + 2;
      ++c;
    } else if ((c = pastWide(c, wide)) == nullptr) {
      return nullptr;
    }
  }
}

// The text of the CDATA section at c ("<![CDATA[") → its "]]>", or nullptr.
const char* cdataEnd(const char* c, bool wide) {
  for (c += 9;;) {
    while (is(*c, C_CDATA))
      ++c;
    if (*c == ']') {
      if (c[1] == ']' && c[2] == '>')
        return c;
      ++c;
    } else if ((c = pastWide(c, wide)) == nullptr) {
      return nullptr;
    }
  }
}

bool startsWith(const char* c, const char* word) { return std::strncmp(c, word, std::strlen(word)) == 0; }

// The quoted pseudo-attribute value at c whose text is one of `allowed` (compared without case
// when `anyCase`) → just after its closing quote, or nullptr.
const char* declValue(const char* c, std::initializer_list<const char*> allowed, bool anyCase) {
  const char q = *c;
  if (q != '"' && q != '\'')
    return nullptr;
  ++c;
  for (const char* a : allowed) {
    const size_t n = std::strlen(a);
    size_t i = 0;
    while (i < n && (anyCase ? lower(c[i]) : c[i]) == a[i])
      ++i;
    if (i == n && c[n] == q)
      return c + n + 1;
  }
  return nullptr;
}

// The document's start: past a plain XML declaration, at the start when there is none, or
// nullptr for a declaration written any other way (expat judges those); *utf8 false when it
// names an encoding other than UTF-8.
const char* declaration(const char* c, bool* utf8) {
  if (!startsWith(c, "<?xml") || !is(c[5], C_SPACE))
    return c;
  c = skipSpace(c + 5);
  if (!startsWith(c, "version=") || (c = declValue(c + 8, {"1.0"}, false)) == nullptr)
    return nullptr;
  const char* spaced = c;
  c = skipSpace(c);
  if (c != spaced && startsWith(c, "encoding=")) {
    *utf8 = declValue(c + 9, {"utf-8"}, true) != nullptr;
    if ((c = declValue(c + 9, {"utf-8", "us-ascii", "iso-8859-1"}, true)) == nullptr)
      return nullptr;
    spaced = c;
    c = skipSpace(c);
  }
  if (c != spaced && startsWith(c, "standalone=")) {
    if ((c = declValue(c + 11, {"yes", "no"}, false)) == nullptr)
      return nullptr;
    c = skipSpace(c);
  }
  return c[0] == '?' && c[1] == '>' ? c + 2 : nullptr;
}

struct Scanner {
  xpp_t* p;
  const char* s; // the text

  bool push(int type, int depth, const char* at) {
    Event e{};
    e.type = type;
    e.depth = depth;
    e.firstText = static_cast<uint32_t>(p->offsets.size());
    if (!place(at - s, &e.line, &e.column))
      return false;
    p->events.push_back(e);
    return true;
  }

  // The line and column of offset `at`, all before it read. On a line with wide characters expat
  // counts a column per character: counted here on from the last place asked on that line.
  bool place(size_t at, int32_t* line, int32_t* column) {
    if (xpp_place_of(p, static_cast<long long>(at), line, column))
      return true;
    if (at > p->length || p->lineAt >= p->lines.size())
      return false;
    const size_t i = p->lineAt; // the line xpp_place_of found
    size_t from = p->lines[i] & ~LINE_WIDE;
    int32_t counted = 1;
    if (p->columnLine == i && p->columnAt <= at && p->columnAt >= from) {
      from = p->columnAt;
      counted = p->column;
    }
    for (size_t k = from; k < at; ++k)
      counted += (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80 ? 1 : 0;
    p->columnLine = i;
    p->columnAt = at;
    p->column = counted;
    *line = static_cast<int32_t>(std::min<size_t>(i + 1, INT_MAX));
    *column = counted;
    return true;
  }

  void addName(const char* b, const char* e) {
    const auto n = static_cast<size_t>(e - b);
    p->offsets.push_back(static_cast<uint32_t>(p->arena.size));
    char* d = p->arena.append(n + 1);
    std::memcpy(d, b, n);
    d[n] = '\0';
  }

  // The attribute value after its opening quote q at c, normalised as XML wants (tab, LF, CR
  // and CR LF each a space) and its references replaced → just after the closing quote, or nullptr.
  const char* value(const char* c, char q) {
    const auto* close = static_cast<const char*>(std::memchr(c, q, p->length - static_cast<size_t>(c - s)));
    if (close == nullptr)
      return nullptr;
    const size_t first = p->arena.size;
    p->offsets.push_back(static_cast<uint32_t>(first));
    char* const d0 = p->arena.append(static_cast<size_t>(close - c) + 1);
    char* d = d0;
    while (c < close) {
      if (is(*c, C_VALUE)) {
        *d++ = *c++;
        continue;
      }
      switch (*c) {
      case '"':
      case '\'': // the other quote
        *d++ = *c++;
        break;
      case '\t':
      case '\n':
        *d++ = ' ';
        ++c;
        break;
      case '\r':
        *d++ = ' ';
        c += c[1] == '\n' ? 2 : 1;
        break;
      case '&': {
        int n;
        c = reference(c, d, &n);
        if (c == nullptr || c > close)
          return nullptr;
        d += n;
        break;
      }
      default: { // "<", a wide character, or a byte outside what is read here
        const int n = p->fastWide ? wideLength(c) : 0;
        if (n == 0)
          return nullptr;
        std::memcpy(d, c, static_cast<size_t>(n));
        d += n;
        c += n;
      }
      }
    }
    *d = '\0';
    p->arena.size = first + static_cast<size_t>(d - d0) + 1;
    return close + 1;
  }

  // The start tag at c → just after it, or nullptr.
  const char* startTag(const char* c) {
    const char* nameAt = c + 1;
    const char* nameStop = nameEnd(nameAt);
    if (nameStop == nullptr || !push(XPP_START_TAG, static_cast<int>(p->fastOpen.size()) + 1, c))
      return nullptr;
    addName(nameAt, nameStop);
    struct Span {
      const char* at;
      size_t length;
    } names[MAX_ATTRS];
    int count = 0;
    bool empty = false;
    c = nameStop;
    for (;;) {
      const char* before = c;
      c = skipSpace(c);
      if (*c == '>') {
        ++c;
        break;
      }
      if (*c == '/') {
        if (c[1] != '>')
          return nullptr;
        c += 2;
        empty = true;
        break;
      }
      const char* attrStop = c != before && count < MAX_ATTRS ? nameEnd(c) : nullptr;
      if (attrStop == nullptr)
        return nullptr;
      const Span name{c, static_cast<size_t>(attrStop - c)};
      for (int i = 0; i < count; ++i)
        if (names[i].length == name.length && std::memcmp(names[i].at, name.at, name.length) == 0)
          return nullptr;
      names[count++] = name;
      addName(name.at, attrStop);
      c = skipSpace(attrStop);
      if (*c != '=')
        return nullptr;
      c = skipSpace(c + 1);
      if ((*c != '"' && *c != '\'') || (c = value(c + 1, *c)) == nullptr)
        return nullptr;
    }
    Event& e = p->events.back();
    e.textCount = static_cast<uint32_t>(p->offsets.size() - e.firstText);
    e.empty = empty;
    if (!empty)
      p->fastOpen.push_back({static_cast<uint32_t>(nameAt - s), static_cast<uint32_t>(nameStop - nameAt)});
    p->fastPart = p->fastOpen.empty() ? AFTER_ROOT : IN_ROOT;
    return c;
  }

  // The end tag at c ("</") → just after it, or nullptr.
  const char* endTag(const char* c) {
    const char* nameAt = c + 2;
    const char* nameStop = nameEnd(nameAt);
    if (nameStop == nullptr)
      return nullptr;
    const OpenTag open = p->fastOpen.back();
    const auto n = static_cast<size_t>(nameStop - nameAt);
    if (n != open.length || std::memcmp(nameAt, s + open.at, n) != 0)
      return nullptr;
    const char* gt = skipSpace(nameStop);
    if (*gt != '>' || !push(XPP_END_TAG, static_cast<int>(p->fastOpen.size()), c))
      return nullptr;
    addName(nameAt, nameStop);
    p->events.back().textCount = 1;
    p->fastOpen.pop_back();
    if (p->fastOpen.empty())
      p->fastPart = AFTER_ROOT;
    return gt + 1;
  }

  // Inside the root, from c: a run of text and the markup after it → after that, or nullptr.
  const char* inRoot(const char* c) {
    const char* run = c;
    c = content(c, p->fastWide);
    if (c == nullptr)
      return nullptr;
    if (c != run && !p->skipText && !push(XPP_TEXT, static_cast<int>(p->fastOpen.size()), run))
      return nullptr;
    switch (c[1]) {
    case '/':
      return endTag(c);
    case '?':
      return instruction(c, p->fastWide);
    case '!':
      return startsWith(c, "<![CDATA[") ? cdata(c) : comment(c, p->fastWide);
    default:
      return startTag(c);
    }
  }

  // The CDATA section at c: its text, when there is any, is a run of text of its own.
  const char* cdata(const char* c) {
    const char* end = cdataEnd(c, p->fastWide);
    if (end == nullptr)
      return nullptr;
    if (end != c + 9 && !p->skipText && !push(XPP_TEXT, static_cast<int>(p->fastOpen.size()), c + 9))
      return nullptr;
    return end + 3;
  }

  // Before or after the root, from c: space and comments, the root's start tag, or the end.
  // → after what was read (nullptr: outside what is read here); *end set at the text's end.
  const char* outside(const char* c, bool* end) {
    c = skipSpace(c);
    if (*c == '\0') {
      *end = p->fastPart == AFTER_ROOT;
      return *end ? c : nullptr;
    }
    if (c[0] != '<')
      return nullptr;
    if (c[1] == '!')
      return comment(c, p->fastWide);
    if (c[1] == '?')
      return instruction(c, p->fastWide);
    return p->fastPart == BEFORE_ROOT ? startTag(c) : nullptr;
  }

  bool endOfDocument() {
    // Where expat stops: short of a last CR, which might have begun a CR LF.
    const size_t at = p->length > 0 && s[p->length - 1] == '\r' ? p->length - 1 : p->length;
    return push(XPP_END_DOCUMENT, 0, s + at);
  }

  FastScan run() {
    const char* c = s + p->fastAt;
    if (p->fastAt == 0 && (c = declaration(c, &p->fastWide)) == nullptr)
      return FastScan::FALLBACK;
    for (;;) {
      if (heldBytes(p) > heldLimit(p)) {
        p->fastAt = static_cast<size_t>(c - s);
        return FastScan::WINDOW;
      }
      bool end = false;
      c = p->fastPart == IN_ROOT ? inRoot(c) : outside(c, &end);
      if (c == nullptr)
        return FastScan::FALLBACK;
      if (end)
        return endOfDocument() ? FastScan::END : FastScan::FALLBACK;
    }
  }
};

} // namespace

FastScan xpp_fast_scan(xpp_t* p) {
  try {
    return Scanner{p, p->text}.run();
  } catch (const std::bad_alloc&) {
    return FastScan::FALLBACK; // expat reads it again, and says so if memory stays short
  }
}
