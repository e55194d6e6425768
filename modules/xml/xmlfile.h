// An XML file loaded into memory with its scanner.
#pragma once

#include <cstdlib>
#include <memory>

#include "xmlscan.h"

class XmlFile {
public:
  // Loads path (drive names allowed) and starts scanning it; throws the text of
  // XmlError when the file is missing, empty or unreadable.
  explicit XmlFile(const char* path);
  XmlFile(const XmlFile&) = delete;
  XmlFile& operator=(const XmlFile&) = delete;

  // getScanner → the scanner over the whole file, owned by this object.
  XmlScan* getScanner() { return scanner_.get(); }

private:
  struct FreeText {
    void operator()(char* p) const { std::free(p); }
  };
  // Declared first so the text outlives its scanner when both go.
  std::unique_ptr<char, FreeText> text_;
  std::unique_ptr<XmlScan> scanner_;
};
