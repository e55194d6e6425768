// The stepped unit every measurement-by-address test process runs in (PID 5).
#include "../frame/unit_env.h"

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));
