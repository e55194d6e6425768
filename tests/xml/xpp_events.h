// Every event the XML pull parser gives for a text, one line each (type, name, "/>", depth,
// line:column, attributes, error text), read by our own scanner where it can or by expat alone,
// for comparing the two.
#pragma once

#include <string>

#include "xmlpull.h"

struct XppEvents {
  std::string events;
  bool byExpat; // expat read the text, in the end
};

inline XppEvents xppEvents(const char* text, bool expatOnly, bool skipText) {
  XppEvents out{"", true};
  xpp_t* p = xpp_create();
  if (p == nullptr || (skipText && xpp_skip_text(p) != 0) || (expatOnly && xpp_expat_only(p) != 0) ||
      xpp_set_input(p, text) != 0) {
    xpp_destroy(p);
    out.events = "no parser";
    return out;
  }
  for (int ev = xpp_event(p);; ev = xpp_next(p)) {
    xpp_current_t c;
    xpp_current(p, &c);
    std::string line = std::to_string(ev) + " " + c.name + (c.empty ? "/ " : " ") + std::to_string(c.depth) + " " +
                       std::to_string(c.line) + ":" + std::to_string(c.column);
    if (ev != xpp_event(p) || c.line != xpp_line(p) || c.column != xpp_column(p) || c.depth != xpp_depth(p))
      line += " (one call and single calls differ)";
    for (int i = 0; i < c.attrCount; ++i) {
      line += std::string(" ") + xpp_attr_name(p, i) + "=[" + xpp_attr_value(p, i) + "]";
      const char* found = nullptr;
      if (xpp_attr_find(p, xpp_attr_name(p, i), 0, &found) != i || found != xpp_attr_value(p, i))
        line += "(not found by name)";
    }
    out.events += line + " " + xpp_error_text(p) + "\n";
    if (ev == XPP_END_DOCUMENT || ev == XPP_ERROR)
      break;
  }
  out.byExpat = xpp_read_by_expat(p);
  xpp_destroy(p);
  return out;
}
