// Kernel-side services of the application manager: the program identifier, settings and interrupt forwarding.
#pragma once

#include <cstdint>

// Settings handed to the kernel side.
enum rtpman_setting_t : int { RTPMAN_SETTING_CPU_MHZ = 1, RTPMAN_SETTING_LOG_PARTITION_MB = 2 };

// RtpMan_ForwardEPK → 1 when the kernel side took the program identifier text, 0 otherwise (logged).
[[nodiscard]] int RtpMan_ForwardEPK(const char* epk);
// RtpMan_InformSetting2Kernel → 1 when the kernel side took the setting, 0 otherwise (logged).
[[nodiscard]] int RtpMan_InformSetting2Kernel(int setting, int value);
// RtpManUsrIntr_Connect → the kernel's result (-1 refused): from now on the kernel side posts a
// 4-byte message into the named queue at every occurrence of irq. reg1 and reg2 (0 when absent)
// and the two values tell it how to read and acknowledge the core's interrupt.
[[nodiscard]] long RtpManUsrIntr_Connect(int irq, const char* queue, uint64_t reg1, uint64_t reg2, uint32_t value1,
                                         uint32_t value2);
