// Attribute parser, value tables and number helpers: every kind, size limits, declarations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "syslog_capture.h"
#include "xmlhelper.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

// Parses <e v="text"/> with one attribute of kind and size → "" or the thrown text;
// *out receives the destination's bytes (prefilled with 0xAA).
std::string parseOne(xmlType_t kind, size_t size, const char* text, uint64_t* out,
                     const XmlVTabParser* vtab = nullptr) {
  std::string doc = std::string("<e v=\"") + text + "\"/>";
  uint64_t dest;
  std::memset(&dest, 0xAA, sizeof dest);
  std::string err;
  try {
    XmlScan scan(doc.c_str());
    // Room for one attribute and exactly one added: parse() throws when fewer are declared than
    // the parser was made for.
    XmlTagParser p(1);
    if (kind == XML_TYPE_VTAB)
      p.addAttributeVTab("v", vtab, &dest, size, false);
    else
      p.addAttribute("v", &dest, size, kind, false);
    XmlTok_t tok;
    // parse() takes over inside an open start tag, so the scanner must have read the tag's name
    // first.
    scan.getTok(&tok);
    EXPECT_EQ(p.parse(&scan), XML_TOK_TAG_EMPTY);
  } catch (const char* e) {
    err = e;
  }
  *out = dest;
  return err;
}

// The destination after storing value into its low size bytes.
uint64_t stored(uint64_t value, size_t size) {
  uint64_t dest;
  // Same fill as in parseOne(), so comparing all 64 bits also shows that nothing past the first
  // size bytes was touched. On a little-endian machine 32767 in 2 bytes gives 0xAAAAAAAAAAAA7FFF.
  std::memset(&dest, 0xAA, sizeof dest);
  if (size == 1) {
    // Narrowing first keeps the low bits whatever the byte order; copying from &value directly
    // would pick the wrong end on a big-endian machine.
    uint8_t v = static_cast<uint8_t>(value);
    std::memcpy(&dest, &v, 1);
  } else if (size == 2) {
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(&dest, &v, 2);
  } else if (size == 4) {
    uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(&dest, &v, 4);
  } else {
    dest = value;
  }
  return dest;
}

// Gives the float's bit pattern, not its numeric value, so floats fit the same table and are
// compared exactly: 150.0f becomes 0x43160000.
uint64_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

struct KindCase {
  xmlType_t kind;
  size_t size;
  const char* text;
  const char* error; // nullptr: accepted
  // What the low size bytes must hold, negative numbers as two's complement (-2 in 2 bytes is
  // 0xFFFE); not looked at when error is set.
  uint64_t value;
};

TEST(XmlTagParser, AttributeKindsAndTheirLimits) {
  // Made for three pairs and given three, because a table that is not full refuses to parse. The
  // doubled "B" therefore counts as a pair of its own.
  XmlVTabParser vtab(3);
  vtab.addPair("A", 1);
  vtab.addPair("B", -2);
  vtab.addPair("B", 7); // the first match wins
  // Hex texts may have two digits per byte of the destination, so "100" is too long for 1 byte and
  // "123456789" for 4. Decimal kinds are held to the range of their size: -32768 fits 2 bytes,
  // 32768 does not. Empty hex and signed texts and a lone "-" count as 0, and a plus sign is
  // accepted for signed numbers but not for unsigned ones.
  const KindCase cases[] = {
      {XML_TYPE_HEX, 1, "100", "attribute is no hex number (v) in line 1 column 1", 0},
      {XML_TYPE_HEX, 1, "FF", nullptr, 0xFF},
      {XML_TYPE_HEX, 1, "0x10", "attribute is no hex number (v) in line 1 column 1", 0},
      {XML_TYPE_HEX, 2, "", nullptr, 0},
      {XML_TYPE_HEX, 4, "DeadBeef", nullptr, 0xDEADBEEF},
      {XML_TYPE_HEX, 4, "123456789", "attribute is no hex number (v) in line 1 column 1", 0},
      {XML_TYPE_HEX64, 8, "0123456789abcdef", nullptr, 0x0123456789ABCDEFull},
      {XML_TYPE_HEX64, 8, "10000000000000000", "attribute is no hex64 number (v) in line 1 column 1", 0},
      {XML_TYPE_INT, 2, "-32768", nullptr, static_cast<uint16_t>(-32768)},
      {XML_TYPE_INT, 2, "+32767", nullptr, 32767},
      {XML_TYPE_INT, 2, "32768", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_INT, 2, "", nullptr, 0},
      {XML_TYPE_INT, 2, "-", nullptr, 0},
      {XML_TYPE_INT, 1, "-129", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_INT, 4, "-2147483648", nullptr, 0x80000000u},
      {XML_TYPE_INT, 4, "4294967295", "attribute has wrong number (v) in line 1 column 1", 0}, // used to wrap to -1
      {XML_TYPE_INT, 4, "1 2", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_UINT, 1, "255", nullptr, 255},
      {XML_TYPE_UINT, 1, "256", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_UINT, 4, "4294967295", nullptr, 0xFFFFFFFFu},
      {XML_TYPE_UINT, 4, "4294967297", "attribute has wrong number (v) in line 1 column 1", 0}, // used to wrap to 1
      {XML_TYPE_UINT, 4, "+1", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_FLOAT, 4, "1.5e2", nullptr, floatBits(150.0f)},
      {XML_TYPE_FLOAT, 4, "-.25", nullptr, floatBits(-0.25f)},
      {XML_TYPE_FLOAT, 4, "1,5", "attribute has wrong number (v) in line 1 column 1", 0},
      {XML_TYPE_FLOAT, 4, "1e99", "attribute has wrong number (v) in line 1 column 1", 0}, // not a float
      {XML_TYPE_FLOAT, 4, "0e99", nullptr, floatBits(0.0f)},
      {XML_TYPE_VTAB, 2, "B", nullptr, static_cast<uint16_t>(-2)},
      {XML_TYPE_VTAB, 4, "b", "attribute has wrong value (b) in line 1 column 1", 0},
  };
  for (const KindCase& c : cases) {
    uint64_t got;
    std::string err = parseOne(c.kind, c.size, c.text, &got, &vtab);
    std::string what = std::to_string(c.kind) + "/" + std::to_string(c.size) + " \"" + c.text + "\"";
    if (c.error != nullptr) {
      EXPECT_EQ(err, c.error) << what;
      EXPECT_EQ(got, 0xAAAAAAAAAAAAAAAAull) << what << ": written although refused";
    } else {
      EXPECT_EQ(err, "") << what;
      EXPECT_EQ(got, stored(c.value, c.size)) << what;
    }
  }
}

TEST(XmlHelper, FloatsInSinglePrecision) {
  struct Case {
    const char* text;
    float want;
  };
  const Case cases[] = {{"1.5e2", 150.0f}, {"-.25", -0.25f}, {"", 0.0f}, {"+3", 3.0f}, {"2E-1", 0.2f}, {"7.", 7.0f}};
  for (const Case& c : cases) {
    // None of the wanted results is -1, so a success that wrote nothing would show.
    float f = -1.0f;
    EXPECT_EQ(XmlHelper::getFloat(c.text, &f), 0) << c.text;
    EXPECT_FLOAT_EQ(f, c.want) << c.text;
  }
  for (const char* bad : {"1,5", "1.5x", "1e5e", " 1", "--1", "1e+-2"}) {
    float f = 42.0f;
    EXPECT_EQ(XmlHelper::getFloat(bad, &f), -1) << bad;
    EXPECT_EQ(f, 42.0f) << bad;
  }
  uint32_t u = 5;
  // 7 lies outside the bounds 8 and 9; a refused number leaves the variable as it was.
  EXPECT_EQ(XmlHelper::getUInt("7", &u, 8, 9), -1);
  EXPECT_EQ(u, 5u);
}

// Regression: a text as long as its field used to be stored without its NUL.
TEST(XmlTagParser, StringsAreCutToFitAndTerminated) {
  SyslogCapture log;
  XmlScan scan("<e s=\"abcdefgh\" t=\"abc\" u=\"\"/>");
  char s[8], t[8], u[4];
  // Without a NUL in the prefill, the end of the string can only come from the parser.
  std::memset(s, 'Z', sizeof s);
  XmlTagParser p(3);
  p.addAttribute("s", s, sizeof s, XML_TYPE_STRING, false);
  p.addAttribute("t", t, sizeof t, XML_TYPE_STRING, false);
  p.addAttribute("u", u, sizeof u, XML_TYPE_STRING, false);
  XmlTok_t tok;
  scan.getTok(&tok);
  EXPECT_EQ(p.parse(&scan), XML_TOK_TAG_EMPTY);
  EXPECT_STREQ(s, "abcdefg");
  EXPECT_STREQ(t, "abc");
  EXPECT_STREQ(u, "");
  // The declared size includes the NUL: 8 bytes keep 7 of the 8 characters, and the loss is
  // logged.
  EXPECT_TRUE(log.has(148, "XmlTagParser::parse() attribute 's' cut to 7 characters"));
}

TEST(XmlTagParser, MandatoryAndOptionalAttributes) {
  int32_t x = 11, y = 22;
  XmlTagParser optionalOnly(1);
  optionalOnly.addAttribute("y", &y, sizeof y, XML_TYPE_INT, true);
  {
    XmlScan scan("<a/>");
    XmlTok_t tok;
    // Even without attributes the tag is reported as still open; parse() reads the "/>" and tells
    // that the element is empty.
    ASSERT_EQ(scan.getTok(&tok), XML_TOK_START_ATTR);
    EXPECT_EQ(optionalOnly.parse(&scan), XML_TOK_TAG_EMPTY);
    EXPECT_EQ(y, 22);
  }
  // This parser is used for two elements in turn. The x found in the first must not count as found
  // in the second, which has none.
  XmlTagParser both(2);
  both.addAttribute("x", &x, sizeof x, XML_TYPE_INT, false);
  both.addAttribute("y", &y, sizeof y, XML_TYPE_INT, true);
  {
    XmlScan scan("<r>\n <e x=\"5\">text</e></r>");
    XmlTok_t tok;
    // The first token is the outer <r>; the second one opens <e>.
    scan.getTok(&tok);
    ASSERT_EQ(scan.getTok(&tok), XML_TOK_START_ATTR);
    EXPECT_EQ(both.parse(&scan), XML_TOK_TAG_CONTENT);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 22);
    EXPECT_EQ(scan.getTok(&tok), XML_TOK_END); // the parse consumed the open start tag
  }
  {
    // The undeclared z is not what gets reported, the missing x is. The position is that of the
    // "<" of <e>: second line, after one space.
    XmlScan scan("<r>\n <e y=\"6\" z=\"1\"/></r>");
    XmlTok_t tok;
    scan.getTok(&tok);
    scan.getTok(&tok);
    try {
      both.parse(&scan);
      ADD_FAILURE() << "no throw";
    } catch (const char* e) {
      EXPECT_STREQ(e, "mandatory attribute not found (x) in line 2 column 2");
    }
    EXPECT_EQ(y, 22) << "nothing is written when the element is refused";
  }
}

TEST(XmlTagParser, DeclarationsMustMatchTheParser) {
  int32_t v;
  // Looks for want at position 0 only, so the thrown text must begin with it but may go on, for
  // instance with a position.
  auto throwsText = [](auto&& f, const char* want) {
    try {
      f();
      ADD_FAILURE() << "no throw, wanted " << want;
    } catch (const char* e) {
      EXPECT_EQ(std::string(e).rfind(want, 0), 0u) << e;
    }
  };
  XmlVTabParser vt(1);
  XmlTagParser one(1);
  one.addAttribute("a", &v, sizeof v, XML_TYPE_INT, false);
  throwsText([&] { one.addAttribute("b", &v, sizeof v, XML_TYPE_INT, false); }, "addAttribute #tags exceeded!");
  throwsText([&] { one.addAttributeVTab("b", &vt, &v, sizeof v, false); }, "addAttributeVTab #tags exceeded!");
  XmlTagParser two(2);
  two.addAttribute("a", &v, sizeof v, XML_TYPE_INT, false);
  // No token is read before parse() here: the count of declarations is checked before the
  // scanner's state matters.
  XmlScan scan("<e a=\"1\"/>");
  throwsText([&] { two.parse(&scan); }, "parse: less tags used!");
  // a number wider than its value would be read past the value
  throwsText([&] { two.addAttribute("w", &v, 8, XML_TYPE_INT, false); }, "addAttribute invalid declaration");
  // A string needs at least one byte for its NUL. The parser still has a free place, so it is the
  // declaration itself that is refused.
  throwsText([&] { two.addAttribute("w", &v, 0, XML_TYPE_STRING, false); }, "addAttribute invalid declaration");
  throwsText([&] { two.addAttributeVTab("w", nullptr, &v, 4, false); }, "addAttribute invalid declaration");

  int32_t r = 3;
  throwsText([&] { (void)vt.parse("A", &r); }, "parse: less vtags used!");
  EXPECT_EQ(vt.addPair("A", 9), 1);
  throwsText([&] { vt.addPair("B", 1); }, "addPair #vtags exceeded!");
  // Names are compared with their case, so "a" does not find "A". An unknown name is a return of
  // -1 with the result untouched, not a throw.
  EXPECT_EQ(vt.parse("a", &r), -1);
  EXPECT_EQ(r, 3);
}

TEST(XmlTagParser, ParseOutsideAnOpenStartTagThrows) {
  XmlScan scan("<r><c/></r>");
  // Zero attributes declared for zero places, so the count is in order and the throw can only come
  // from the token.
  XmlTagParser none(0);
  XmlTok_t tok;
  // <r> has no attributes and is already closed when its token is returned. parse() therefore
  // meets the next tag, whose "<" is at column 4.
  ASSERT_EQ(scan.getTok(&tok), XML_TOK_START);
  try {
    none.parse(&scan);
    ADD_FAILURE() << "no throw";
  } catch (const char* e) {
    EXPECT_STREQ(e, "unexpected token after parsing attributes in line 1 column 4");
  }
}

} // namespace
