// The stepped unit every calibration-memory test process runs in.
#include "../frame/unit_env.h"

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));
