// Value tables: attribute texts mapped to integers.
#include "xmlvtab.h"

#include <cstdio>
#include <cstring>

#include "xmlerror.h"

// Maps attribute texts to integers through a table of fixed size: pairs fill the slots in order,
// and lookups run only once the declared number is reached. A size of zero or less gives a table
// that accepts no pair and matches nothing.
XmlVTabParser::XmlVTabParser(int n) : capacity_(n > 0 ? n : 0), pairs_(new Pair[capacity_ > 0 ? capacity_ : 1]) {}

int XmlVTabParser::addPair(const char* text, int32_t value) {
  if (count_ >= capacity_)
    throw XmlError("addPair #vtags exceeded!");
  Pair& p = pairs_[count_];
  std::snprintf(p.text, sizeof p.text, "%s", text != nullptr ? text : "");
  p.value = value;
  return ++count_;
}

int XmlVTabParser::parse(const char* text, int32_t* result) const {
  if (count_ < capacity_)
    throw XmlError("parse: less vtags used!");
  if (text == nullptr || result == nullptr)
    return -1;
  for (int i = 0; i < count_; ++i) {
    // The scan stops at the first match, so of two pairs with equal text the earlier one wins.
    if (std::strcmp(pairs_[i].text, text) == 0) {
      *result = pairs_[i].value;
      return 0;
    }
  }
  return -1;
}
