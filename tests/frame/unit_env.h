// Test helper: a unit under the replacement kernel side in stepped time, and its decoded system log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "appman.h"
#include "board_ps.h"
#include "kernel.h"
#include "syslog.h"

// Stepped time is per process: every test binary that includes this runs stepped.
class SteppedUnit : public ::testing::Environment {
public:
  // conf: lines of unit.conf for this binary; stepped false runs the unit in real time.
  explicit SteppedUnit(std::string conf, bool stepped = true) : conf_(std::move(conf)), stepped_(stepped) {}
  void SetUp() override {
    char tmpl[] = "/tmp/logger_unit_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/unit.conf") << conf_;
    KernelOptions o;
    o.unit_dir = dir_;
    o.app_index = 1;
    o.stepped = stepped_;
    o.exit_handler = true; // ends as the logger does: no task runs into static destructors
    ASSERT_EQ(kernel_start(o), 0);
    (void)RtpManUsr_setIndex(1); // as start-up does with its argument
    ASSERT_EQ(board_ps_attach(), 0);
    (void)syslog_queue_init();
    ASSERT_EQ(syslog_init(), 0);
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

private:
  std::string conf_;
  std::string dir_;
  bool stepped_;
};

// The decoded system log so far, as the kernel side's log service wrote it.
inline std::string unit_log() {
  kernel_log_flush();
  std::ifstream f(kernel_unit_dir() + "/log/syslog.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Occurrences of text in the log.
inline int log_count(const std::string& text) {
  std::string log = unit_log();
  int n = 0;
  for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
  return n;
}
