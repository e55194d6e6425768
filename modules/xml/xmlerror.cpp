// Failure texts of the XML readers.
#include "xmlerror.h"

#include <cstdio>

#include "xml_config.h"
#include "xmlscan.h"

namespace {
// Formats each failure text into one static buffer and returns its address, so a thrown text
// outlives the function that threw it and is never freed. An earlier result must not be passed
// back in as message, text or item, because snprintf may not read from the buffer it writes.
char g_xmlMessage[XML_MSG_LEN];

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
int lineOf(const XmlScan* scan) { return scan != nullptr ? scan->getLine() : 0; }
int columnOf(const XmlScan* scan) { return scan != nullptr ? scan->getColumn() : 0; }
} // namespace

const char* XmlError(const char* message) {
  std::snprintf(g_xmlMessage, sizeof g_xmlMessage, "%s", orEmpty(message));
  return g_xmlMessage;
}

const char* XmlError(const char* message, const char* text) {
  std::snprintf(g_xmlMessage, sizeof g_xmlMessage, "%s%s", orEmpty(message), orEmpty(text));
  return g_xmlMessage;
}

const char* XmlError(const char* message, const XmlScan* scan) {
  std::snprintf(g_xmlMessage, sizeof g_xmlMessage, "%s in line %d column %d", orEmpty(message),
                lineOf(scan), columnOf(scan));
  return g_xmlMessage;
}

const char* XmlError(const char* message, const char* item, const XmlScan* scan) {
  std::snprintf(g_xmlMessage, sizeof g_xmlMessage, "%s (%s) in line %d column %d", orEmpty(message),
                orEmpty(item), lineOf(scan), columnOf(scan));
  return g_xmlMessage;
}
