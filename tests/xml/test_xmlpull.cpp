// XML pull parser: places of events against a count made here from the bytes, texts larger
// than what the parser holds at once, events before a fault, going back to the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlpull.h"

namespace {

// Where a tag starts, as a reader counts it: lines end at LF, CR LF or a lone CR; a column is
// one UTF-8 character.
struct Place {
  int line;
  int column;
};

Place placeAt(const std::string& doc, size_t offset) {
  Place at{1, 1};
  for (size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(doc[i]);
    if (c == '\r' && i + 1 < doc.size() && doc[i + 1] == '\n')
      continue; // the LF ends the line
    if (c == '\n' || c == '\r')
      at = {at.line + 1, 1};
    else if ((c & 0xC0) != 0x80)
      ++at.column;
  }
  return at;
}

// A document built piece by piece, with the offset of every tag's "<" as it is added.
struct Built {
  std::string doc;
  std::vector<size_t> tags; // start and end tags in document order ("<a/>" is one)

  void tag(const std::string& t) {
    tags.push_back(doc.size());
    doc += t;
  }
  void text(const std::string& t) { doc += t; }
};

struct Walked {
  std::vector<Place> places;
  std::vector<std::string> names;
  int event;
  std::string error;
  Place end;
};

Walked walk(xpp_t* p) {
  Walked w{};
  for (int ev = xpp_event(p);; ev = xpp_next(p)) {
    if (ev == XPP_START_TAG || ev == XPP_END_TAG) {
      w.places.push_back({xpp_line(p), xpp_column(p)});
      w.names.push_back(xpp_name(p));
      continue;
    }
    if (ev == XPP_TEXT)
      continue;
    w.event = ev;
    w.error = xpp_error_text(p);
    w.end = {xpp_line(p), xpp_column(p)};
    return w;
  }
}

Walked walkText(const std::string& doc, bool skipText) {
  xpp_t* p = xpp_create();
  if (skipText) {
    EXPECT_EQ(xpp_skip_text(p), 0);
  }
  EXPECT_EQ(xpp_set_input(p, doc.c_str()), 0);
  Walked w = walk(p);
  xpp_destroy(p);
  return w;
}

TEST(XmlPull, PlacesOfTagsWhateverTheLineEndsAndCharacters) {
  const char* ends[] = {"\n", "\r\n", "\r"};
  for (const char* nl : ends) {
    Built b;
    b.text("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    b.text(nl);
    b.tag("<r>");
    b.text(nl);
    b.text("\t");
    b.tag("<a unit=\"\xC2\xB0" "C\" name=\"Gr\xC3\xB6\xC3\x9F" "e\">"); // wide characters before the next tag
    b.tag("</a>");
    b.text(" \xE2\x82\xAC text ");
    b.tag("<b/>");
    b.text(nl);
    b.text(nl);
    b.text("  ");
    b.tag("<c>");
    b.text("&amp;&lt;");
    b.text(nl);
    b.tag("</c>");
    b.tag("<d k='1'/>");
    b.text(nl);
    b.tag("</r>");
    b.text(nl);
    for (bool skip : {true, false}) {
      Walked w = walkText(b.doc, skip);
      ASSERT_EQ(w.event, XPP_END_DOCUMENT) << w.error;
      ASSERT_EQ(w.places.size(), b.tags.size());
      for (size_t i = 0; i < b.tags.size(); ++i) {
        Place want = placeAt(b.doc, b.tags[i]);
        EXPECT_EQ(w.places[i].line, want.line) << "tag " << i << " " << w.names[i];
        EXPECT_EQ(w.places[i].column, want.column) << "tag " << i << " " << w.names[i];
      }
    }
  }
}

// A channel list of some megabytes: more than the parser holds at once, so it walks it in parts.
std::string channelList(int channels, int faultyLine) {
  std::string s = "<list>\n";
  for (int i = 0; i < channels; ++i) {
    const int line = i + 2;
    if (line == faultyLine) {
      s += "  <ch n=\"oops\"></mismatch>\n";
      continue;
    }
    s += "  <ch n=\"c" + std::to_string(i) + "\" adr=\"" + std::to_string(line) +
         "\" note=\"a value long enough to fill the parser's windows sooner\"/>\n";
  }
  s += "</list>\n";
  return s;
}

TEST(XmlPull, TextsLargerThanWhatIsHeldAtOnce) {
  constexpr int CHANNELS = 60000; // about 6 MB
  const std::string doc = channelList(CHANNELS, 0);
  xpp_t* p = xpp_create();
  ASSERT_EQ(xpp_skip_text(p), 0);
  ASSERT_EQ(xpp_set_input(p, doc.c_str()), 0);
  ASSERT_EQ(xpp_event(p), XPP_START_TAG);
  int seen = 0;
  for (int ev = xpp_next(p); ev == XPP_START_TAG; ev = xpp_next(p), ++seen) {
    ASSERT_TRUE(xpp_is_empty_element(p));
    ASSERT_EQ(xpp_depth(p), 2);
    ASSERT_EQ(xpp_attr_count(p), 3);
    const char* adr = nullptr;
    ASSERT_EQ(xpp_attr_find(p, "adr", 0, &adr), 1);
    ASSERT_EQ(std::string(xpp_attr_value(p, 0)), "c" + std::to_string(seen));
    // The address holds the line the channel is written on.
    ASSERT_EQ(std::to_string(xpp_line(p)), adr);
    ASSERT_EQ(xpp_column(p), 3);
  }
  EXPECT_EQ(seen, CHANNELS);
  EXPECT_EQ(xpp_event(p), XPP_END_TAG);
  EXPECT_EQ(xpp_next(p), XPP_END_DOCUMENT);
  EXPECT_EQ(xpp_line(p), CHANNELS + 3);
  // What was walked is let go: going back needs a new parser.
  EXPECT_EQ(xpp_rewind(p), -1);
  xpp_destroy(p);
}

TEST(XmlPull, EventsBeforeAFaultComeFirstThenTheFaultWithItsPlace) {
  for (int faultyLine : {40, 50000}) { // in the first part held, and far beyond it
    Walked w = walkText(channelList(60000, faultyLine), true);
    EXPECT_EQ(w.event, XPP_ERROR);
    EXPECT_EQ(w.error, "mismatched tag");
    EXPECT_EQ(w.end.line, faultyLine);
    EXPECT_EQ(w.end.column, 18);
    // the list and every channel before the faulty one, and the faulty one's start tag
    ASSERT_EQ(w.names.size(), static_cast<size_t>(faultyLine)) << faultyLine;
    EXPECT_EQ(w.names.back(), "ch");
    EXPECT_EQ(w.places.back().line, faultyLine);
  }
}

TEST(XmlPull, RewindGivesTheSameEventsAgain) {
  const std::string doc = "<r>\n <a x=\"1\"/>\n <b>t</b>\n</r>\n";
  xpp_t* p = xpp_create();
  EXPECT_EQ(xpp_rewind(p), -1) << "nothing to go back to yet";
  ASSERT_EQ(xpp_set_input(p, doc.c_str()), 0);
  Walked first = walk(p);
  ASSERT_EQ(xpp_rewind(p), 0);
  EXPECT_EQ(xpp_event(p), XPP_START_TAG);
  EXPECT_STREQ(xpp_name(p), "r");
  Walked again = walk(p);
  EXPECT_EQ(again.names, first.names);
  ASSERT_EQ(again.places.size(), first.places.size());
  for (size_t i = 0; i < first.places.size(); ++i)
    EXPECT_EQ(again.places[i].line * 1000 + again.places[i].column, first.places[i].line * 1000 + first.places[i].column);
  EXPECT_EQ(again.event, XPP_END_DOCUMENT);
  xpp_destroy(p);
}

} // namespace
