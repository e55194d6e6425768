// XML scanner: token sequences, nesting, attribute look-up, skipping, moving back, parser errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <unistd.h>

#include "xmlerror.h"
#include "xmlscan.h"

namespace {

// "1a 2a 1b 3b 4a 6": each token's type and name; also checks the nesting never
// drops below 0 and ends at 0.
std::string tokens(const char* doc) {
  XmlScan scan(doc);
  std::string out;
  int nesting = 0;
  XmlTok_t tok;
  // A document here gives far fewer than 100 tokens. If the scanner never came to the end, the
  // loop would still stop and the isEof() check below would report it.
  for (int guard = 0; guard < 100; ++guard) {
    scan.getTok(&tok);
    nesting += scan.getNesting(&tok);
    EXPECT_GE(nesting, 0) << doc;
    // The end of the document has an empty name, so it appears as a bare "6".
    out += (out.empty() ? "" : " ") + std::to_string(tok.type) + tok.name;
    if (tok.type == XML_TOK_EOF)
      break;
  }
  EXPECT_EQ(nesting, 0) << doc;
  EXPECT_TRUE(scan.isEof());
  return out;
}

TEST(XmlScan, TokenSequences) {
  struct Case {
    const char* doc;
    const char* want;
  };
  // In these strings 0 is a start tag without attributes and 1 one with attributes or of an empty
  // element, so <b/> gives 1 though it has none. A 1 is followed by 2 if content comes or by 3 if
  // the element is empty; 4 is an end tag. <e></e> gives 0 and 4, not 1 and 3.
  const Case cases[] = {
      {"<a x=\"1\"><b/></a>", "1a 2a 1b 3b 4a 6"},
      {"<a/>", "1a 3a 6"},
      {"<r>text<c>in</c> more\n</r>", "0r 0c 4c 4r 6"}, // text is never delivered
      {"<?xml version=\"1.0\"?>\n<!-- note -->\n<r><![CDATA[x]]>&amp;</r>\n", "0r 4r 6"},
      {"<r><e></e><f a='1'></f></r>", "0r 0e 4e 1f 2f 4f 4r 6"},
      // an element from an entity is still one empty element
      {"<!DOCTYPE r [<!ENTITY e \"<x/>\">]><r>&e;</r>", "0r 1x 3x 4r 6"},
      {"<!DOCTYPE r [<!ENTITY e \"<x></x><y/>\">]><r>&e;&e;</r>", "0r 0x 4x 1y 3y 0x 4x 1y 3y 4r 6"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokens(c.doc), c.want) << c.doc;
}

TEST(XmlScan, EndOfDocumentStays) {
  XmlScan scan("<a/>");
  XmlTok_t tok;
  // <a/> is two tokens, its start and its empty end, so the next call is the first to meet the end
  // of the document.
  for (int i = 0; i < 2; ++i)
    scan.getTok(&tok);
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_EOF);
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_EOF);
  EXPECT_STREQ(tok.name, "");
  tok.type = 9;
  // The inner handler checks the message and throws again, because EXPECT_THROW sees only the type
  // of what leaves the block.
  EXPECT_THROW(
      {
        try {
          scan.getNesting(&tok);
        } catch (const char* e) {
          EXPECT_STREQ(e, "unhandled token type in getNesting()");
          throw;
        }
      },
      const char*);
}

TEST(XmlScan, AttributesAreFoundByExactName) {
  XmlScan scan("<a x=\"1\" y=\"two\" xy=\"3\"/>");
  XmlTok_t tok;
  ASSERT_EQ(scan.getTok(&tok), XML_TOK_START_ATTR);
  // The token carries the question and the answer: the name goes in through tok.name, the value
  // comes back in tok.value and the type changes to XML_TOK_ATTRIBUTE. The tag searched is the one
  // getTok() gave last.
  tok.name = "y";
  EXPECT_EQ(scan.getAttribute(&tok), 0);
  EXPECT_EQ(tok.type, XML_TOK_ATTRIBUTE);
  EXPECT_STREQ(tok.value, "two");
  // Asked out of document order and twice: the search goes on from the last find and wraps.
  const std::pair<const char*, const char*> asks[] = {{"x", "1"}, {"xy", "3"}, {"xy", "3"}, {"y", "two"}, {"x", "1"}};
  for (const auto& [name, value] : asks) {
    tok.name = name;
    EXPECT_EQ(scan.getAttribute(&tok), 0) << name;
    EXPECT_STREQ(tok.value, value) << name;
  }
  // Case counts, so "Y" doesn't find y. A missing attribute is an ordinary answer, -1 with an
  // error type in the token, while a null name throws.
  tok.name = "Y";
  EXPECT_EQ(scan.getAttribute(&tok), -1);
  EXPECT_EQ(tok.type, XML_TOK_ERROR);
  tok.name = nullptr;
  EXPECT_THROW((void)scan.getAttribute(&tok), const char*);
}

TEST(XmlScan, ScanOverTagSkipsTheWholeElement) {
  XmlScan scan("<r>\n <skip a=\"1\"><deep><x/>text</deep></skip>\n <plain><y/></plain>\n <e/><keep/>\n</r>");
  XmlTok_t tok;
  // Skipping the root takes the whole document, so only the end is left. The results are 0 for an
  // element skipped, 1 at the end of the document and -1 when the current token isn't a start tag.
  EXPECT_EQ(scan.scanOverTag(&tok), 0) << "before any token the root's start is current";
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_EOF);
  EXPECT_EQ(scan.scanOverTag(&tok), 1);

  XmlScan s2("<r>\n <skip a=\"1\"><deep><x/>text</deep></skip>\n <plain><y/></plain>\n <e/><keep/>\n</r>");
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_START);
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_START_ATTR);
  EXPECT_EQ(s2.scanOverTag(&tok), 0); // start tag still open
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_START);
  EXPECT_STREQ(tok.name, "plain");
  EXPECT_EQ(s2.scanOverTag(&tok), 0); // after a type 0
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_START_ATTR);
  EXPECT_STREQ(tok.name, "e");
  // The skip also uses up the token that closes <e/>, so the next one is the start of keep and not
  // a type 3 for e.
  EXPECT_EQ(s2.scanOverTag(&tok), 0); // empty: nothing more to skip
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_START_ATTR);
  EXPECT_STREQ(tok.name, "keep");
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_TAG_EMPTY);
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_END);
  // A refused skip moves nothing: the token after </r> is still the end of the document.
  EXPECT_EQ(s2.scanOverTag(&tok), -1); // not at a start tag
  ASSERT_EQ(s2.getTok(&tok), XML_TOK_EOF);
  EXPECT_EQ(s2.scanOverTag(&tok), 1);
}

// The token after setPos equals the one read right after getPos, whichever way it moves.
TEST(XmlScan, MovesBackAndOnToRememberedPositions) {
  const char* doc = "<r>\n<a k=\"1\"><b/></a><c/>\n<d>t</d>\n</r>";
  XmlScan scan(doc);
  XmlTok_t tok;
  scan.getTok(&tok); // 0 r
  scan.getTok(&tok); // 1 a
  XmlPos_t open;     // start tag of a still open
  scan.getPos(&open);
  scan.getTok(&tok); // 2 a
  scan.getTok(&tok); // 1 b
  scan.getTok(&tok); // 3 b
  XmlPos_t afterB;
  scan.getPos(&afterB);
  scan.getTok(&tok);
  EXPECT_EQ(tok.type, XML_TOK_END);
  // Runs to the end first, so that setPos() has to come back from a document already finished.
  while (scan.getTok(&tok) != XML_TOK_EOF) {
  }
  // The position lies inside a start tag, after its name was given but before its close. Going
  // back must restore that state too: the next token is 2 a, not 1 a again.
  scan.setPos(&open);
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_TAG_CONTENT);
  EXPECT_STREQ(tok.name, "a");
  tok.name = "k";
  EXPECT_EQ(scan.getAttribute(&tok), 0) << "attributes are back too";
  scan.setPos(&afterB); // forward
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_END);
  EXPECT_STREQ(tok.name, "a");
  scan.setPos(&afterB); // back on the same line
  EXPECT_EQ(scan.getTok(&tok), XML_TOK_END);

  XmlPos_t nowhere{99, 1, 0, 0, 0};
  // The message ends with the line reached, so only its beginning is compared.
  try {
    scan.setPos(&nowhere);
    ADD_FAILURE() << "no throw";
  } catch (const char* e) {
    EXPECT_EQ(std::string(e).rfind("setPos failed - reached EOF or XML error in line ", 0), 0u) << e;
  }
  EXPECT_THROW(scan.setPos(nullptr), const char*);
}

struct BadCase {
  const char* name;
  const char* doc;
};
const BadCase BAD[] = {
    {"mismatch", "<?xml version=\"1.0\"?>\n<r>\n  <a>\n  </b>\n</r>\n"},
    {"open_quote", "<r>\n<a x=\"1>\n</a>\n</r>\n"},
    {"duplicate", "<r>\n\n<a x=\"1\" x=\"2\"/>\n</r>\n"},
    {"junk_after", "<r/>\n\n<s/>\n"},
    {"bad_name", "<r>\n<1a/>\n</r>\n"},
    {"ampersand", "<r>\n<a>fish & chips</a>\n</r>\n"},
};

// The scanner is made inside the try block, so an error thrown by the constructor is caught as
// well as one from getTok(). A document without a fault gives "".
std::string scanError(const char* doc) {
  try {
    XmlScan scan(doc);
    XmlTok_t tok;
    while (scan.getTok(&tok) != XML_TOK_EOF) {
    }
  } catch (const char* e) {
    return e;
  }
  return "";
}

int lineIn(const std::string& msg) {
  size_t at = msg.find(" in line ");
  return at == std::string::npos ? -1 : std::atoi(msg.c_str() + at + 9);
}

TEST(XmlScan, ParserErrorsCarryTheirPlace) {
  std::string e = scanError(BAD[0].doc);
  EXPECT_EQ(e.rfind("XmlScan Error: (", 0), 0u) << e;
  EXPECT_EQ(lineIn(e), 4) << e;
  EXPECT_EQ(lineIn(scanError("")), 1);
}

// xmllint is an independent parser: it must blame the same line for each malformed file.
TEST(XmlScan, ErrorLinesAgreeWithXmllint) {
  // mkdtemp() writes the name it chose over the six X's, so this must be an array that can be
  // changed, not a pointer to a literal.
  char dir[] = "/tmp/xml_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const BadCase& c : BAD) {
    std::string path = std::string(dir) + "/" + c.name + ".xml";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.doc, f);
    std::fclose(f);
    // xmllint reports errors on stderr, while popen() reads only stdout; without the redirection
    // no line would arrive.
    std::string cmd = "xmllint --noout " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = "";
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr) << "xmllint found no error in " << c.name;
    pclose(p);
    std::string first(line);
    // xmllint begins its report with the path, a colon and the line number. If the shell can't
    // find the program, its own message comes instead and fails here, hence the hint.
    ASSERT_EQ(first.rfind(path + ":", 0), 0u) << "is xmllint (libxml2-utils) installed? " << first;
    int oracle = std::atoi(first.c_str() + path.size() + 1);
    std::string ours = scanError(c.doc);
    EXPECT_EQ(lineIn(ours), oracle) << c.name << ": " << ours << " / " << first;
    std::remove(path.c_str());
  }
  // rmdir() removes only an empty directory, which is why each file is deleted within the loop.
  rmdir(dir);
}

TEST(XmlError, FormsAndTheBufferLimit) {
  XmlScan scan("<a>\n  <b/></a>");
  XmlTok_t tok;
  scan.getTok(&tok);
  scan.getTok(&tok);
  EXPECT_STREQ(XmlError("m"), "m");
  EXPECT_STREQ(XmlError("m: ", "t"), "m: t");
  EXPECT_STREQ(XmlError("m", &scan), "m in line 2 column 3");
  EXPECT_STREQ(XmlError("m", "i", &scan), "m (i) in line 2 column 3");
  std::string longText(400, 'x');
  // A message of 400 characters is cut to its first 253 instead of running over the buffer.
  EXPECT_EQ(std::string(XmlError(longText.c_str())), longText.substr(0, 253));
}

} // namespace
