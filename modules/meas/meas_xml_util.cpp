// Helpers of the configuration loaders: refusals naming element and attribute, skipping, IPv4 text.
#include "meas_xml_util.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "chandata.h"
#include "xml_config.h"
#include "xmlerror.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace measxml {

namespace {
// The reader's message lives in the one process-wide buffer that XmlError writes: copy it out
// before a new message is formatted there.
void copy_out(char* to, size_t size, const char* e) { std::snprintf(to, size, "%s", e != nullptr ? e : ""); }
} // namespace

void refuse(const char* element, const char* what, const char* attribute, const Where& at) {
  // Longer than the thrown text can be: XmlError cuts it to its buffer.
  char msg[3 * XML_MSG_LEN];
  if (attribute != nullptr)
    std::snprintf(msg, sizeof msg, "%s: %s (%s) in line %d column %d", element, what, attribute, at.line, at.column);
  else
    std::snprintf(msg, sizeof msg, "%s: %s in line %d column %d", element, what, at.line, at.column);
  throw XmlError(msg);
}

void refuse(const char* element, const char* format, const char* attribute, int index, const Where& at) {
  char what[XML_MSG_LEN + 1];
  std::snprintf(what, sizeof what, format, index);
  refuse(element, what, attribute, at);
}

// Both bounds are themselves allowed; 300 against 0..255 is refused with "value 300 out of range
// 0..255".
void bounded(const char* element, const char* attribute, int64_t value, int64_t lo, int64_t hi, const Where& at) {
  if (value >= lo && value <= hi) return;
  // Three 64-bit numbers of at most 20 characters each plus the fixed words need 83 bytes, so this
  // text is never cut.
  char what[96];
  std::snprintf(what, sizeof what, "value %" PRId64 " out of range %" PRId64 "..%" PRId64, value, lo, hi);
  refuse(element, what, attribute, at);
}

void rethrow_in(const char* element, const char* e) {
  char copy[XML_MSG_LEN + 1];
  copy_out(copy, sizeof copy, e);
  char msg[3 * XML_MSG_LEN];
  std::snprintf(msg, sizeof msg, "%s: %s", element, copy);
  throw XmlError(msg);
}

int parse(const char* element, XmlTagParser& parser, XmlScan& scan) {
  // Only a message thrown as const char* gets the element name in front; an exception of another
  // type passes through unchanged. rethrow_in does not return, so the catch branch needs no value.
  try {
    return parser.parse(&scan);
  } catch (const char* e) {
    rethrow_in(element, e);
  }
}

void skip(XmlScan& scan, XmlTok_t& tok) {
  // Taken before the scan moves on, so a missing end tag is reported where skipping began.
  const Where at = here(scan);
  if (scan.scanOverTag(&tok) != 0) refuse(tok.name != nullptr ? tok.name : "element", "end tag missing", nullptr, at);
}

int32_t lookup(const char* element, const char* attribute, const XmlVTabParser& table, const char* text,
               const Where& at) {
  int32_t v = 0;
  if (table.parse(text, &v) == 0) return v;
  char what[XML_MSG_LEN + 1];
  std::snprintf(what, sizeof what, "unknown name '%s'", text);
  refuse(element, what, attribute, at);
}

// Writes *be only on success; a refused text leaves it untouched.
bool dotted_ipv4(const char* text, uint32_t* be) {
  uint8_t part[4];
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    if (i > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    // A lone 0 is a valid part, while 01 or 00 is refused.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    unsigned v = 0;
    int digits = 0;
    // Stopping at the fourth digit keeps v at 9999 or less, so a long run of digits cannot
    // overflow it; the check below then refuses the part.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      digits++;
    }
    if (digits > 3 || v > 255) return false;
    part[i] = static_cast<uint8_t>(v);
  }
  if (*p != '\0') return false;
  std::memcpy(be, part, sizeof part);
  return true;
}

void free_tele_info(TeleInfo* t) {
  if (t == nullptr) return;
  // The record owns these four, so they go before it; any of them may be null.
  delete t->lapdist;
  delete t->GPSLat;
  delete t->GPSLong;
  delete t->StartCond;
  delete t;
}

} // namespace measxml
