// Our own XML scanner against expat: for each text, every event (type, name, depth, place,
// attributes, error text) the pull parser gives is the same whether the scanner reads what it
// can or expat reads everything; texts outside what the scanner reads, and faulty ones, go to expat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xpp_events.h"

namespace {

// OURS means our scanner reads the text to its end, EXPAT_READS that it hands over and expat
// accepts the text, EXPAT_REFUSES that it hands over and expat ends with an error. A row thus
// fixes two answers at once: byExpat is true for the last two, a refusal is expected only for the
// last.
enum Reader { OURS, EXPAT_READS, EXPAT_REFUSES };

// One text with the reader expected for it. The text is owned, so literals and generated texts can
// stand in the same table. It is passed on through c_str(), so a zero byte inside it would end it
// early.
struct Case {
  const char* what;
  std::string text;
  Reader reader;
};

// Events of both ways, with text events and without, and who read the text in the end.
void expectSameEvents(const Case& c) {
  // Both passes use the same expectations: leaving out text events may not change who reads the
  // text or whether it is refused. A fault inside text, such as "x & y", must therefore be found
  // even when no text event is asked for.
  for (bool skipText : {true, false}) {
    // The second argument picks the way: false lets our scanner begin and hand over where it must,
    // true gives expat the whole text. The expat run is the reference for the comparison.
    const XppEvents ours = xppEvents(c.text.c_str(), false, skipText);
    const XppEvents expat = xppEvents(c.text.c_str(), true, skipText);
    EXPECT_EQ(ours.events, expat.events) << c.what << (skipText ? "" : " (text events)");
    // Equal events alone prove too little, as a scanner that handed every text to expat would pass
    // too. This check fails when a text meant for our scanner goes to expat, and also when our
    // scanner keeps a text it should hand over.
    EXPECT_EQ(ours.byExpat, c.reader != OURS) << c.what;
    // An error shows as an event line beginning with "-1 ". The first search finds it after other
    // events, where a line break comes before it. The second covers an error that is the very
    // first event, with no line break in front: rfind with position 0 compares at the start only.
    const bool refused = expat.events.rfind("\n-1 ") != std::string::npos || expat.events.rfind("-1 ", 0) == 0;
    // The refusal is read from expat's events only; the comparison of both event texts above
    // carries the result over to our way. The events are printed on failure because the row's name
    // doesn't show which error came, or that none did.
    EXPECT_EQ(refused, c.reader == EXPAT_REFUSES) << c.what << "\n" << expat.events;
  }
}

// Builds an empty element with n attributes: 2 gives <r a0='0' a1='1'/> and 0 gives <r/>. The
// number in each name keeps the names different, since a repeated name would be refused as a
// duplicate and hide what the count does. The table uses it on both sides of our scanner's limit:
// 32 attributes are still read by it, 33 go to expat.
std::string withAttributes(int n) {
  std::string s = "<r";
  for (int i = 0; i < n; ++i)
    s += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return s + "/>";
}

// Built at the first call and kept until the program ends, so the reference stays valid for the
// caller's loop. Rows are grouped by the reader expected; a row moves to another group, with its
// Reader value changed, when the scanner learns to read more or less.
const std::vector<Case>& cases() {
  // Some literals are cut in two, as in "\x9F" "e" and "\xB0" "C", because a \x escape takes in
  // every hex digit that follows. Without the cut the letter would become part of the number,
  // which no longer fits a char. Keep this in mind when a new row has a byte above 127 followed by
  // a digit or a letter from a to f.
  static const std::vector<Case> all = {
      // What our scanner reads.
      {"root alone", "<r/>", OURS},
      {"declaration, attributes, children", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r a=\"1\" b='2'>\n <c/>\n</r>\n", OURS},
      {"declaration in single quotes, standalone", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r/>", OURS},
      {"declaration us-ascii", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", OURS},
      {"declaration latin-1, no", "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"no\" ?>\r\n<r/>", OURS},
      {"declaration without encoding", "<?xml version=\"1.0\"?><r/>", OURS},
      {"declaration standalone alone", "<?xml version=\"1.0\" standalone=\"yes\"?><r/>", OURS},
      {"comments everywhere", "<!-- c -->\n<r><!-- in --><a/>t<!---->u<!-- - - --></r><!-- after -->\n", OURS},
      {"references in text and values",
       "<r a=\"&lt;&gt;&amp;&quot;&apos;\" b=\"&#65;&#x42;&#x6a;&#x6A;&#9;&#10;&#13;&#0065;\">x &amp; y &#33; ]] ]></r>", OURS},
      {"value normalisation", "<r a=\"x\ty\nz\r\nw\rv\r\r\n\" b='\t'/>", OURS},
      {"spaces in tags", "<r  a = \"1\"\n\tb\r\n=\r\n'2' ></r >", OURS},
      {"line ends", "<r>\r<a/>\r\n<b/>\n\r<c\r\nx='1'\r/>\r\r\n</r>\r", OURS},
      {"ends with CR LF", "<r/>\r\n", OURS},
      {"ends with two CRs", "<r/>\r\r", OURS},
      {"ends with space", "<r/> \t\n ", OURS},
      {"nesting and text", "<a>t<b>u<c/>v</b>w<d></d></a>", OURS},
      {"name characters", "<_a.b-c1 x_1.-=\"v\" Z9=''><_a.b-c1/></_a.b-c1>", OURS},
      {"the other quote", "<r a=\"it's\" b='say \"hi\"'/>", OURS},
      {"markup characters in text", "<r>a > b ] c ]] d =\"'</r>", OURS},
      {"empty element with space", "<r />", OURS},
      {"deep", [] {
         // Nests 300 elements whose names run from e0 to e6 and start again. Neighbouring levels
         // have different names, so a scanner that lost or repeated one level would meet an end
         // tag that doesn't match.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "<e" + std::to_string(i % 7) + ">";
         // Counts down so that the end tags mirror the start tags: the last element opened is 299
         // % 7 = 5, so </e5> has to come first.
         for (int i = 299; i >= 0; --i) s += "</e" + std::to_string(i % 7) + ">";
         return s;
       }(), OURS},
      {"32 attributes", withAttributes(32), OURS},
      {"UTF-8 text", "<r>Gr\xC3\xB6\xC3\x9F" "e <a/>\xE2\x82\xAC<b/></r>", OURS},
      {"UTF-8 value and comment", "<r unit=\"\xC2\xB0" "C\" n='\xEF\xBF\xBD'><!-- \xC3\xA9 --> <a/></r>", OURS},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xA9</r>", OURS},
      {"columns on a long wide line", [] {
         // Bytes and characters drift apart along this line: each repeat is 14 bytes but 11
         // characters, because é takes two bytes and € three. After 500 repeats a column counted
         // in bytes would be 1500 too high, so a mix-up can't stay hidden.
         std::string s = "<r>";
         for (int i = 0; i < 500; ++i) s += "\xC3\xA9<a k='\xE2\x82\xAC'/>";
         // After the line break the column starts afresh, and <b/> stands behind one wide
         // character: column 2 counted in characters, 3 if counted in bytes.
         return s + "\n\xC3\xA9<b/></r>";
       }(), OURS},
      {"CDATA sections", "<r>a<![CDATA[<x>&\r\n]] ]>\xC3\xA9]]>b<![CDATA[]]><![CDATA[]]]></r>", OURS},
      {"processing instructions", "<?pi data?>\n<r>t<?pi?>u<?p-i  a?b ? > \xC3\xA9 ?></r><?end?>", OURS},
      {"colon names", "<a:b c:d=\"1\" :e='2' f:='3'><:/><a::b/></a:b>", OURS},
      {"names starting with xml", "<xmlx xmlns=\"u\" xmlns:xsi='v' xsi:noNamespaceSchemaLocation='w' xml:lang='de' XML='1'/>", OURS},
      {"UTF-8 of four bytes", "<r a='\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80<a/><!--\xF4\x8F\xBF\xBF--><b/></r>", OURS},
      {"references beyond ASCII", "<r a=\"&#xE9;&#xA0;&#x7FF;&#x800;&#xFFFD;&#x10000;&#x10FFFF;\">&#233;&#x10FFFF;<a/></r>", OURS},
      // What expat reads instead.
      {"UTF-8 C1 control", "<r>\xC2\x85</r>", EXPAT_READS},
      {"UTF-8 noncharacter", "<r>\xEF\xB7\x90</r>", EXPAT_READS},
      {"latin-1 declared with a byte above 127", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9<a/></r>", EXPAT_READS},
      {"UTF-8 name", "<\xC3\xA9t\xC3\xA9/>", EXPAT_READS},
      {"byte order mark", "\xEF\xBB\xBF<r/>", EXPAT_READS},
      {"document type with an entity", "<!DOCTYPE r [<!ENTITY e \"<x/><y></y>\">]><r>&e;</r>", EXPAT_READS},
      {"processing instruction target xml", "<r><?xml-stylesheet href='a'?></r>", EXPAT_READS},
      {"reference to C1", "<r a=\"&#x85;\"/>", EXPAT_READS},
      {"reference to DEL", "<r>&#127;</r>", EXPAT_READS},
      {"reference to a noncharacter", "<r a='&#xFDD0;'/>", EXPAT_READS},
      {"33 attributes", withAttributes(33), EXPAT_READS},
      {"DEL character", "<r>\x7F</r>", EXPAT_READS},
      {"long reference", "<r>&#0000000065;</r>", EXPAT_READS},
      {"declaration with spaces round =", "<?xml version = \"1.0\"?><r/>", EXPAT_READS},
            // What expat refuses.
      {"empty", "", EXPAT_REFUSES},
      {"space only", " \n ", EXPAT_REFUSES},
      {"declaration only", "<?xml version=\"1.0\"?>", EXPAT_REFUSES},
      {"unclosed", "<r><a>", EXPAT_REFUSES},
      {"mismatched", "<r>\n  <a></b></r>", EXPAT_REFUSES},
      {"duplicate attribute", "<r a=\"1\" b=\"2\" a=\"3\"/>", EXPAT_REFUSES},
      {"< in a value", "<r a=\"<\"/>", EXPAT_REFUSES},
      {"& alone in a value", "<r a=\"x & y\"/>", EXPAT_REFUSES},
      {"& alone in text", "<r>x & y</r>", EXPAT_REFUSES},
      {"undefined entity", "<r a=\"&unknown;\"/>", EXPAT_REFUSES},
      {"reference without ;", "<r>&lt</r>", EXPAT_REFUSES},
      {"reference to 0", "<r>&#0;</r>", EXPAT_REFUSES},
      {"reference to a control character", "<r a='&#1;'/>", EXPAT_REFUSES},
      {"reference to a surrogate", "<r>&#xD800;</r>", EXPAT_REFUSES},
      {"reference beyond Unicode", "<r>&#x110000;</r>", EXPAT_REFUSES},
      {"reference to FFFE", "<r>&#xFFFE;</r>", EXPAT_REFUSES},
      {"reference with X", "<r>&#X41;</r>", EXPAT_REFUSES},
      {"reference without digits", "<r>&#x;&#;</r>", EXPAT_REFUSES},
      {"]]> in text", "<r>a]]>b</r>", EXPAT_REFUSES},
      {"]]]> in text", "<r>a]]]>b</r>", EXPAT_REFUSES},
      {"control character in text", "<r>\x01</r>", EXPAT_REFUSES},
      {"control character in a value", "<r a=\"\x1F\"/>", EXPAT_REFUSES},
      {"form feed in a tag", "<r\x0C/>", EXPAT_REFUSES},
      {"truncated UTF-8", "<r>\xC3</r>", EXPAT_REFUSES},
      {"truncated UTF-8 of three bytes", "<r a='\xE2\x82'/>", EXPAT_REFUSES},
      {"overlong UTF-8 of three bytes", "<r><!-- \xE0\x80\xAF --></r>", EXPAT_REFUSES},
      {"overlong UTF-8 of four bytes", "<r>\xF0\x8F\xBF\xBF</r>", EXPAT_REFUSES},
      {"UTF-8 beyond Unicode", "<r a='\xF4\x90\x80\x80'/>", EXPAT_REFUSES},
      {"truncated UTF-8 of four bytes", "<r>\xF0\x9F\x98</r>", EXPAT_REFUSES},
      {"US-ASCII declared with a byte above 127", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><r>\xC3\xA9</r>", EXPAT_REFUSES},
      {"byte FF", "<r>\xFF</r>", EXPAT_REFUSES},
      {"overlong UTF-8", "<r>\xC0\xAF</r>", EXPAT_REFUSES},
      {"surrogate in UTF-8", "<r>\xED\xA0\x80</r>", EXPAT_REFUSES},
      {"FFFF in UTF-8", "<r>\xEF\xBF\xBF</r>", EXPAT_REFUSES},
      {"text after the root", "<r/>x", EXPAT_REFUSES},
      {"second root", "<r/>\n<s/>", EXPAT_REFUSES},
      {"text before the root", "x<r/>", EXPAT_REFUSES},
      {"end tag first", "</r>", EXPAT_REFUSES},
      {"end tag too many", "<r></r></r>", EXPAT_REFUSES},
      {"no space between attributes", "<r a=\"1\"b=\"2\"/>", EXPAT_REFUSES},
      {"unquoted value", "<r a=1/>", EXPAT_REFUSES},
      {"attribute without value", "<r a/>", EXPAT_REFUSES},
      {"space inside />", "<r/ >", EXPAT_REFUSES},
      {"name starting with a digit", "<1r/>", EXPAT_REFUSES},
      {"attribute name starting with -", "<r -a='1'/>", EXPAT_REFUSES},
      {"-- in a comment", "<r><!-- a -- b --></r>", EXPAT_REFUSES},
      {"comment ending --->", "<r><!-- a ---></r>", EXPAT_REFUSES},
      {"unclosed comment", "<r><!-- a", EXPAT_REFUSES},
      {"unclosed CDATA section", "<r><![CDATA[a]]</r>", EXPAT_REFUSES},
      {"CDATA section outside the root", "<![CDATA[a]]><r/>", EXPAT_REFUSES},
      {"control character in a CDATA section", "<r><![CDATA[\x02]]></r>", EXPAT_REFUSES},
      {"processing instruction without space", "<r><?pi-x?><?pi\"x\"?></r>", EXPAT_REFUSES},
      {"processing instruction named xml", "<r><?xml version='1.0'?></r>", EXPAT_REFUSES},
      {"processing instruction named XmL", "<?XmL a?><r/>", EXPAT_REFUSES},
      {"duplicate prefixed attribute", "<r a:b='1' a:b='2'/>", EXPAT_REFUSES},
      {"processing instruction unclosed", "<r><?pi a ?</r>", EXPAT_REFUSES},
      {"processing instruction without target", "<r><? a?></r>", EXPAT_REFUSES},
      {"unclosed value", "<r a=\"1", EXPAT_REFUSES},
      {"unclosed tag", "<r a=\"1\"", EXPAT_REFUSES},
      {"declaration not at the start", " <?xml version=\"1.0\"?><r/>", EXPAT_REFUSES},
      {"declaration without space", "<?xml version=\"1.0\"encoding=\"utf-8\"?><r/>", EXPAT_REFUSES},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"bogus\"?><r/>", EXPAT_REFUSES},
      {"declaration unclosed", "<?xml version=\"1.0\" <r/>", EXPAT_REFUSES},
      {"fault after many lines", std::string(5000, '\n') + "<r>\r\n" + std::string(3000, ' ') + "<a x='1'></b></r>", EXPAT_REFUSES},
  };
  return all;
}

// The checks in expectSameEvents don't stop the test, so one run reports every row that differs,
// each under its own name.
TEST(XmlFast, EveryEventAsExpatGivesIt) {
  for (const Case& c : cases())
    expectSameEvents(c);
}

// A channel list of some megabytes, walked in windows; `tail` goes in just before the root's end.
std::string bigList(const std::string& tail) {
  // A channel line takes about 71 bytes once its number has five digits, which makes some 4 MB in
  // all. Each line has a reference in a value and one in text, an empty element and a CR LF, so
  // the edge of a window can fall within any of these.
  std::string s = "<?xml version=\"1.0\"?>\n<list>\n";
  for (int i = 0; i < 60000; ++i)
    s += "  <ch n=\"c" + std::to_string(i) + "\" note=\"a value long &amp; enough\">t&lt;" + std::to_string(i) +
         "</ch><e/>\r\n";
  // The tail comes after all channels, so whatever it holds is met only when megabytes of events
  // have already been given. With an empty tail the list is plain and well formed.
  return s + tail + "</list>\n";
}

// When the tail is something our scanner leaves to expat, the change of reader happens far into
// the text. The events must still run on without a gap, a repeat or a shifted place, as the
// comparison covers the whole list of events.
TEST(XmlFast, TextsInWindowsAndExpatTakingOverLate) {
  // The rows with é and with a C1 control differ only in the character after <y/>: both are
  // two-byte UTF-8, yet the first stays with our scanner and the second goes to expat.
  const Case all[] = {
      {"large", bigList(""), OURS},
      {"large, CDATA at the end", bigList("<x><![CDATA[c]]></x>"), OURS},
      {"large, a document type declaration inside at the end", bigList("<x><!DOCTYPE x></x>"), EXPAT_REFUSES},
      {"large, a colon name at the end", bigList("<x:y/>"), OURS},
      {"large, DEL in a comment at the end", bigList("<!-- \x7F -->"), EXPAT_READS},
      {"large, UTF-8 after an empty element", bigList("<y/>\xC3\xA9"), OURS},
      {"large, C1 control after an empty element", bigList("<y/>\xC2\x85"), EXPAT_READS},
      {"large, fault at the end", bigList("<x></y>"), EXPAT_REFUSES},
  };
  // Each list is read four times, by both ways with and without text events, which makes this the
  // slow test of the file.
  for (const Case& c : all)
    expectSameEvents(c);
}

} // namespace
