// Test helpers of the channel descriptions: a channel made from one element of a small document.
#pragma once

#include <memory>
#include <string>

#include "chandata.h"
#include "xmlscan.h"

namespace chantest {
// make → the channel of the first element of doc, or the text it threw (in *error).
inline std::unique_ptr<ChanData> make(const std::string& doc, std::string* error = nullptr, std::string* next = nullptr) {
  XmlScan scan(doc.c_str());
  XmlTok_t tok;
  scan.getTok(&tok); // <r>
  scan.getTok(&tok);
  try {
    auto ch = std::make_unique<ChanData>(&scan, &tok);
    if (next != nullptr) {
      scan.getTok(&tok);
      *next = tok.name;
    }
    return ch;
  } catch (const char* e) {
    if (error != nullptr) *error = e;
    return nullptr;
  }
}
inline std::string element(const std::string& attrs, const std::string& tail = "/>") {
  return "<r>\n <ch " + attrs + tail + "<after/></r>";
}
inline const std::string COEF = " a=\"0\" b=\"1\" c=\"0\" d=\"0\" e=\"0\" f=\"1\"";
} // namespace chantest
