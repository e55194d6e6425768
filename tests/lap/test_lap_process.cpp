// The default unit starts the lap and fuel model: its conversion page is registered and start-up completes.
#include <gtest/gtest.h>

#include "logger_child.h"

using namespace unit_test;

namespace {

TEST(LapProcess, DefaultUnitRegistersThePartitionPageAndStarts) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << unit.read("log/syslog.log");
  const std::string log = unit.read("log/syslog.log");
  const size_t reg = log.find("convRegisterVirtualMeasTable(): Successfully done. New table size: 1 of 512");
  EXPECT_NE(reg, std::string::npos) << log;
  EXPECT_LT(reg, log.find("Startup vkt: took"));
  EXPECT_EQ(log.find("Failed to initialize Simlink"), std::string::npos);
  EXPECT_EQ(log.find("No model initialize"), std::string::npos);
  EXPECT_EQ(child.stop(), 0);
}

}  // namespace
