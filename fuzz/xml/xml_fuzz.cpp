// Fuzz target: the XML readers over arbitrary text, read the way a configuration loader reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xmlhelper.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

// Each attribute type gets a destination of its own width, registered below with its own size.
// text has room for seven characters and the terminating NUL.
struct Fields {
  char text[8];
  uint8_t hex8;
  uint64_t hex64;
  int16_t i16;
  uint32_t u32;
  float f;
  int32_t v;
};

void readAll(const char* doc) {
  // Zeroed because the length check on text runs after each token, even before an element has
  // filled it.
  Fields fields{};
  XmlVTabParser vtab(2);
  vtab.addPair("on", 1);
  vtab.addPair("off", 0);
  XmlTagParser p(7);
  p.addAttribute("s", fields.text, sizeof fields.text, XML_TYPE_STRING, true);
  p.addAttribute("h", &fields.hex8, sizeof fields.hex8, XML_TYPE_HEX, true);
  p.addAttribute("x", &fields.hex64, sizeof fields.hex64, XML_TYPE_HEX64, true);
  p.addAttribute("i", &fields.i16, sizeof fields.i16, XML_TYPE_INT, true);
  p.addAttribute("u", &fields.u32, sizeof fields.u32, XML_TYPE_UINT, true);
  p.addAttribute("f", &fields.f, sizeof fields.f, XML_TYPE_FLOAT, true);
  p.addAttributeVTab("v", &vtab, &fields.v, sizeof fields.v, true);

  XmlScan scan(doc);
  XmlTok_t tok;
  XmlPos_t mark{};
  bool marked = false;
  int nesting = 0;
  // The step limit ends the loop even if a token leaves the scanner where it was.
  for (int steps = 0; !scan.isEof() && steps < 100000; ++steps) {
    scan.getTok(&tok);
    nesting += scan.getNesting(&tok);
    if (tok.type == XML_TOK_START_ATTR) {
      // Elements whose name starts with "s" are skipped, the rest parsed.
      if (tok.name[0] == 's') {
        (void)scan.scanOverTag(&tok);
      } else {
        // Saved before the parser moves the scanner on, and only for the first parsed element;
        // mark holds no position until marked is set.
        if (!marked) {
          scan.getPos(&mark);
          marked = true;
        }
        p.parse(&scan);
      }
    } else if (tok.type == XML_TOK_START && tok.name[0] == 's') {
      (void)scan.scanOverTag(&tok);
    }
    // Eight characters stored without a NUL would give a length of 8 or more here.
    if (std::strlen(fields.text) >= sizeof fields.text)
      __builtin_trap();
  }
  if (marked) {
    // Going back from wherever the loop stopped must leave the scanner able to read a token again.
    scan.setPos(&mark);
    scan.getTok(&tok);
  }
  (void)nesting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size); // the readers take NUL-terminated text
  try {
    readAll(doc.c_str());
  } catch (const char*) {
    // every failure is a thrown text; that is the expected way out
  }
  // These conversions run outside the try block, also after readAll has thrown, so an exception
  // from one of them would end the process.
  uint32_t u;
  int32_t i;
  uint64_t x;
  float f;
  (void)XmlHelper::getHex(doc.c_str(), &u, 0, 0xFFFF);
  (void)XmlHelper::getHex64(doc.c_str(), &x, 0, UINT64_MAX);
  (void)XmlHelper::getUInt(doc.c_str(), &u, 0, UINT32_MAX);
  (void)XmlHelper::getInt(doc.c_str(), &i, INT32_MIN, INT32_MAX);
  (void)XmlHelper::getFloat(doc.c_str(), &f);
  return 0;
}
