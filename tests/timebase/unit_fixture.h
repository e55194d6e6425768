// Test support: the stepped unit of the frame's tests with the time-sync core on its bus, the
// application index set, and a reader of the kernel side's record.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "../frame/unit_env.h"
#include "appman.h"
#include "tsyn_model.h"

constexpr int UNIT_APP_INDEX = 1; // the index the frame's stepped unit runs as

class TestUnit : public SteppedUnit {
public:
  using SteppedUnit::SteppedUnit;
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(tsyn_model_attach(kernel_irq_raise), 0);
    (void)RtpManUsr_setIndex(UNIT_APP_INDEX);
  }
};

inline std::string unit_file(const char* rel) {
  kernel_log_flush();
  std::ifstream f(kernel_unit_dir() + "/" + rel);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline int count_in(const std::string& hay, const std::string& text) {
  int n = 0;
  for (size_t p = hay.find(text); p != std::string::npos; p = hay.find(text, p + 1)) n++;
  return n;
}
// Occurrences of text in the kernel side's record.
inline int kernel_count(const std::string& text) { return count_in(unit_file("log/kernel.log"), text); }
