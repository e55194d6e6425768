// Test helper: the second half of a restart test, a case that exists only in the process started as the restart.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// RESTART_TEST(ENV, Suite, Name) { body }: registered only when the environment
// variable ENV is set (the first half sets it for the process it starts), so
// ordinary runs and test discovery never list it as a skipped case.
#define RESTART_TEST(env, suite, name)                                                                         \
  class suite##_##name##_Restart : public ::testing::Test {                                                   \
  public:                                                                                                    \
    void TestBody() override;                                                                                \
  };                                                                                                         \
  [[maybe_unused]] const bool suite##_##name##_registered =                                                  \
      std::getenv(env) != nullptr &&                                                                         \
      ::testing::RegisterTest(#suite, #name, nullptr, nullptr, __FILE__, __LINE__,                           \
                              []() -> ::testing::Test* { return new suite##_##name##_Restart; }) != nullptr; \
  void suite##_##name##_Restart::TestBody()
