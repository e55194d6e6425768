// Attribute parser: reads the declared attributes of one element into typed fields.
#include "xmltagparser.h"

#include <cstdio>
#include <cstring>

#include "syslog.h"
#include "xmlerror.h"
#include "xmlhelper.h"
#include "xmlscan.h"
#include "xmlvtab.h"

namespace {
// Fills a caller's fields from the attributes of one element, all or nothing. The declarations
// must use up the capacity given to the constructor before parse accepts them. parse then converts
// each attribute found into staged_, ends the start tag, and only after that writes the
// destinations, so a throw leaves every field as it was. The scanner has to stand at an open start
// tag, as after XML_TOK_START_ATTR. An absent optional attribute leaves its field alone, so
// defaults are set beforehand.
constexpr syslog_priority_t LOG_WARNING_18 = 18 * 8 + 4;

bool isWidth(size_t size) { return size == 1 || size == 2 || size == 4; }

// store writes as many bytes as were declared, so a size that does not suit the kind is refused at
// declaration. A string needs at least room for its NUL.
bool sizeFits(xmlType_t kind, size_t size) {
  switch (kind) {
  case XML_TYPE_STRING:
    return size >= 1;
  case XML_TYPE_HEX:
  case XML_TYPE_INT:
  case XML_TYPE_UINT:
  case XML_TYPE_VTAB:
    return isWidth(size);
  case XML_TYPE_HEX64:
    return size == 8;
  case XML_TYPE_FLOAT:
    return size == sizeof(float);
  }
  return false;
}

// These limits make a number too big for its field fail instead of losing its upper bytes: 256 is
// refused for one byte.
uint32_t unsignedMax(size_t size) {
  return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}
int32_t signedMin(size_t size) { return size == 1 ? INT8_MIN : size == 2 ? INT16_MIN : INT32_MIN; }
int32_t signedMax(size_t size) { return size == 1 ? INT8_MAX : size == 2 ? INT16_MAX : INT32_MAX; }
} // namespace

// With n of 0 or less every declaration is refused and parse looks up nothing; the arrays still
// get one element.
XmlTagParser::XmlTagParser(int n)
    : capacity_(n > 0 ? n : 0), table_(new Descriptor[capacity_ > 0 ? capacity_ : 1]),
      staged_(new Staged[capacity_ > 0 ? capacity_ : 1]) {}

void XmlTagParser::declare(const char* name, const XmlVTabParser* table, void* destination, size_t size,
                           xmlType_t kind, bool optional, const char* fullMessage) {
  if (count_ >= capacity_)
    throw XmlError(fullMessage);
  if (name == nullptr || destination == nullptr || !sizeFits(kind, size) ||
      (kind == XML_TYPE_VTAB && table == nullptr))
    throw XmlError("addAttribute invalid declaration : ", name);
  Descriptor& d = table_[count_];
  // The name is copied, and cut if too long for the field. The destination and the value table are
  // kept as pointers and must stay alive until the last parse.
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.kind = kind;
  d.destination = destination;
  d.size = size;
  d.optional = optional;
  d.vtab = table;
  ++count_;
}

void XmlTagParser::addAttribute(const char* name, void* destination, size_t size, xmlType_t kind,
                                bool optional) {
  if (kind == XML_TYPE_VTAB)
    throw XmlError("addAttribute invalid declaration : ", name);
  declare(name, nullptr, destination, size, kind, optional, "addAttribute #tags exceeded!");
}

void XmlTagParser::addAttributeVTab(const char* name, const XmlVTabParser* table, void* destination,
                                    size_t size, bool optional) {
  declare(name, table, destination, size, XML_TYPE_VTAB, optional, "addAttributeVTab #tags exceeded!");
}

void XmlTagParser::convert(const Descriptor& d, const char* text, XmlScan* scan, Staged* out) const {
  out->present = true;
  out->text = text;
  out->number = 0;
  switch (d.kind) {
  // Only the pointer is staged; the characters are read later, in store.
  case XML_TYPE_STRING:
    return;
  case XML_TYPE_HEX: {
    uint32_t v;
    if (XmlHelper::getHex(text, &v, 0, unsignedMax(d.size)) != 0)
      throw XmlError("attribute is no hex number", d.name, scan);
    out->number = v;
    return;
  }
  case XML_TYPE_HEX64:
    if (XmlHelper::getHex64(text, &out->number, 0, UINT64_MAX) != 0)
      throw XmlError("attribute is no hex64 number", d.name, scan);
    return;
  case XML_TYPE_INT: {
    int32_t v;
    if (XmlHelper::getInt(text, &v, signedMin(d.size), signedMax(d.size)) != 0)
      throw XmlError("attribute has wrong number", d.name, scan);
    // Negative numbers survive the way through the unsigned field: -2 becomes 0xFFFFFFFE, and a
    // two-byte destination gets 0xFFFE, again -2.
    out->number = static_cast<uint32_t>(v);
    return;
  }
  case XML_TYPE_UINT: {
    uint32_t v;
    if (XmlHelper::getUInt(text, &v, 0, unsignedMax(d.size)) != 0)
      throw XmlError("attribute has wrong number", d.name, scan);
    out->number = v;
    return;
  }
  case XML_TYPE_FLOAT: {
    float f;
    if (XmlHelper::getFloat(text, &f) != 0)
      throw XmlError("attribute has wrong number", d.name, scan);
    // The bit pattern is staged, not a converted number, so store can write it like any four-byte
    // value: 1.0 travels as 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    out->number = bits;
    return;
  }
  case XML_TYPE_VTAB: {
    int32_t v;
    if (d.vtab->parse(text, &v) != 0)
      throw XmlError("attribute has wrong value", text, scan);
    out->number = static_cast<uint32_t>(v);
    return;
  }
  }
}

void XmlTagParser::store(const Descriptor& d, const Staged& s) {
  if (d.kind == XML_TYPE_STRING) {
    size_t len = std::strlen(s.text);
    // A text as long as the field is cut too, as the NUL needs the last byte: 8 characters into 8
    // bytes keep 7.
    if (len >= d.size) {
      // Desktop tools can write longer texts than a field holds; keep the file loading.
      SYSLOGX_LIMITED(LOG_WARNING_18, "XmlTagParser::parse() attribute '%s' cut to %u characters", d.name,
                      static_cast<unsigned>(d.size - 1));
      len = d.size - 1;
    }
    std::memcpy(d.destination, s.text, len);
    static_cast<char*>(d.destination)[len] = '\0';
    return;
  }
  // The low bytes of the value, whatever the host's byte order.
  if (d.size == 1) {
    uint8_t v = static_cast<uint8_t>(s.number);
    std::memcpy(d.destination, &v, 1);
  } else if (d.size == 2) {
    uint16_t v = static_cast<uint16_t>(s.number);
    std::memcpy(d.destination, &v, 2);
  } else if (d.size == 4) {
    uint32_t v = static_cast<uint32_t>(s.number);
    std::memcpy(d.destination, &v, 4);
  } else {
    std::memcpy(d.destination, &s.number, 8);
  }
}

int XmlTagParser::parse(XmlScan* scan) {
  if (count_ < capacity_)
    throw XmlError("parse: less tags used!");
  if (scan == nullptr)
    throw XmlError("parse: no scanner");
  for (int i = 0; i < count_; ++i) {
    const Descriptor& d = table_[i];
    XmlTok_t tok;
    XmlScan::resetToken(&tok);
    tok.name = d.name;
    // The staged entries live on between calls. Without this reset, an optional attribute missing
    // here would store the value of the element parsed before.
    staged_[i].present = false;
    if (scan->getAttribute(&tok) != 0) {
      if (!d.optional)
        throw XmlError("mandatory attribute not found", d.name, scan);
      continue;
    }
    convert(d, tok.value, scan, &staged_[i]);
  }
  // Ending the open start tag leaves the attribute texts in place.
  XmlTok_t end;
  // For an open start tag getTok only changes its flags and does not step the parser, so the
  // staged text pointers still hold. Another type means that no start tag was open, and nothing is
  // stored.
  int32_t type = scan->getTok(&end);
  if (type != XML_TOK_TAG_CONTENT && type != XML_TOK_TAG_EMPTY)
    throw XmlError("unexpected token after parsing attributes", scan);
  for (int i = 0; i < count_; ++i)
    if (staged_[i].present)
      store(table_[i], staged_[i]);
  // The type tells the caller whether content follows or the element has already ended.
  return type;
}
