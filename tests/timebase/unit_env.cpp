// The unit every time-base test runs in.
#include "unit_fixture.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestUnit("pid = 3\nip = 127.0.0.3\n"));
}  // namespace
