// Value tables: attribute texts mapped to integers.
#pragma once

#include <cstdint>
#include <memory>

#include "xml_config.h"

// Members that fail throw the text of XmlError (const char*).
class XmlVTabParser {
public:
  // A table of exactly n pairs, all to be added before the first parse.
  explicit XmlVTabParser(int n);
  XmlVTabParser(const XmlVTabParser&) = delete;
  XmlVTabParser& operator=(const XmlVTabParser&) = delete;

  // addPair: text (cut to 255 characters) → value → the new count; throws when full.
  int addPair(const char* text, int32_t value);
  // parse: the value of the first pair whose text equals text → 0, or -1 (no match);
  // throws while pairs are missing.
  [[nodiscard]] int parse(const char* text, int32_t* result) const;

private:
  struct Pair {
    char text[XML_NAME_MAX + 1];
    int32_t value;
  };
  int capacity_;
  int count_ = 0;
  std::unique_ptr<Pair[]> pairs_;
};
