// XML files from the drives, read the way the configuration loaders read them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_drive.h"
#include "xmlfile.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

class XmlFileTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so no test works on a drive that
  // couldn't be set up.
  void SetUp() override { ASSERT_TRUE(drive_.ok()); }
  void write(const char* name, const char* content) { ASSERT_TRUE(drive_.write(name, content)); }
  // Returns the message the constructor throws, or "" if the file opens. The thrown value is a
  // plain const char*, so a handler for std::exception wouldn't catch it.
  static std::string openError(const char* path) {
    try {
      XmlFile file(path);
    } catch (const char* e) {
      return e;
    }
    return "";
  }
  TempDrive drive_;
};

TEST_F(XmlFileTest, MissingAndEmptyFilesAreRefused) {
  write("empty.xml", "");
  EXPECT_EQ(openError("cfg:/none.xml"), "File not found : cfg:/none.xml");
  EXPECT_EQ(openError("cfg:/empty.xml"), "File not found, len invalid : cfg:/empty.xml");
  EXPECT_EQ(openError(nullptr), "File not found : ");
}

// A reader of channels: wanted elements are parsed, unknown ones skipped, text ignored.
TEST_F(XmlFileTest, ReaderLoopOverAFile) {
  write("m01.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<config>\n"
        "  <unknown deep=\"1\"><channel name=\"hidden\" adr=\"1\" type=\"u8\"/></unknown>\n"
        "  <channel name=\"speed\" adr=\"1A2B\" type=\"f32\"/>\n"
        "  comment text\n"
        "  <channel name=\"rpm\" adr=\"FF\" type=\"u16\"><note/></channel>\n"
        "</config>\n");
  XmlFile file("cfg:/m01.xml");
  XmlScan* scan = file.getScanner();
  char name[16];
  uint32_t adr;
  int32_t type;
  XmlVTabParser types(3);
  types.addPair("u8", 1);
  types.addPair("u16", 3);
  types.addPair("f32", 7);
  XmlTagParser channel(3);
  // The parser is given the addresses of these variables, and each channel overwrites the values
  // of the one before. They have to outlive the loop and be used right after parse().
  channel.addAttribute("name", name, sizeof name, XML_TYPE_STRING, false);
  channel.addAttribute("adr", &adr, sizeof adr, XML_TYPE_HEX, false);
  channel.addAttributeVTab("type", &types, &type, sizeof type, false);

  std::string seen;
  XmlTok_t tok;
  while (!scan->isEof()) {
    scan->getTok(&tok);
    if (tok.type == XML_TOK_START_ATTR && std::string(tok.name) == "channel") {
      // XML_TOK_TAG_CONTENT means the element isn't empty, as with rpm and its <note/>; the rest
      // up to its end tag must be skipped. speed is empty and needs no skip.
      if (channel.parse(scan) == XML_TOK_TAG_CONTENT) {
        ASSERT_EQ(scan->scanOverTag(&tok), 0);
      }
      seen += std::string(name) + ":" + std::to_string(adr) + ":" + std::to_string(type) + " ";
    } else if ((tok.type == XML_TOK_START || tok.type == XML_TOK_START_ATTR) && std::string(tok.name) != "config") {
      // Skips the element with all it contains, so the channel "hidden" inside <unknown> never
      // reaches the branch above.
      ASSERT_EQ(scan->scanOverTag(&tok), 0);
    } else if (tok.type == XML_TOK_END && std::string(tok.name) == "config") {
      break;
    }
  }
  // adr is read as hex: 1A2B is 6699 and FF is 255. The types come from the table: f32 is 7, u16
  // is 3.
  EXPECT_EQ(seen, "speed:6699:7 rpm:255:3 ");
}

} // namespace
