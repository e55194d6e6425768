// The unit every board test runs in: the kernel side in stepped time attaches the core models.
#include "../frame/unit_env.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 4\nip = 127.0.0.4\n"));
}  // namespace
