// Attribute parser: reads the declared attributes of one element into typed fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xml_config.h"

class XmlScan;
class XmlVTabParser;

// Attribute kinds.
enum xmlType_t : int32_t {
  XML_TYPE_STRING = 0,
  XML_TYPE_HEX = 1,   // up to 8 hex digits, size 1, 2 or 4
  XML_TYPE_HEX64 = 2, // up to 16 hex digits, size 8
  XML_TYPE_INT = 3,   // signed decimal, size 1, 2 or 4
  XML_TYPE_UINT = 4,  // unsigned decimal, size 1, 2 or 4
  XML_TYPE_FLOAT = 5, // size 4
  XML_TYPE_VTAB = 6,  // text looked up in a value table, size 1, 2 or 4
};

// Members that fail throw the text of XmlError (const char*).
class XmlTagParser {
public:
  // A parser for exactly n attributes, all to be declared before the first parse.
  explicit XmlTagParser(int n);
  XmlTagParser(const XmlTagParser&) = delete;
  XmlTagParser& operator=(const XmlTagParser&) = delete;

  // addAttribute: declares the next attribute (name cut to 255 characters); a string's
  // size is its buffer's, a number's its width. Throws when full or the size does not
  // fit the kind.
  void addAttribute(const char* name, void* destination, size_t size, xmlType_t kind, bool optional);
  // addAttributeVTab: declares an attribute looked up in table; throws as addAttribute.
  void addAttributeVTab(const char* name, const XmlVTabParser* table, void* destination, size_t size,
                        bool optional);
  // parse: fills the destinations from the current element and ends its start tag
  // → 2 (content follows) or 3 (empty element). Nothing is written when it throws.
  int parse(XmlScan* scan);

private:
  struct Descriptor {
    char name[XML_NAME_MAX + 1];
    xmlType_t kind;
    void* destination;
    size_t size;
    bool optional;
    const XmlVTabParser* vtab;
  };
  // What parse found for one descriptor before anything is written.
  struct Staged {
    bool present;
    uint64_t number;
    const char* text;
  };
  void declare(const char* name, const XmlVTabParser* table, void* destination, size_t size,
               xmlType_t kind, bool optional, const char* fullMessage);
  void convert(const Descriptor& d, const char* text, XmlScan* scan, Staged* out) const;
  static void store(const Descriptor& d, const Staged& s);

  int capacity_;
  int count_ = 0;
  std::unique_ptr<Descriptor[]> table_;
  std::unique_ptr<Staged[]> staged_;
};
