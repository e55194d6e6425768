// The calculation module types: math (0x10, one program) and condfunc (0x11, condition, then and else programs).
#pragma once

#include <cstdint>

#include "awm_tab.h"

extern const awm_entry_t entry_0x10_math;
extern const awm_entry_t entry_0x11_condfunc;

// awm_man_write_output: v in the output type into out (4 bytes): integer types through the full
// rational conversion, rounded half away from zero and saturated (NaN gives 0); float32 v itself;
// bool the truth of v. Nothing for an unknown type.
void awm_man_write_output(uint16_t out_type, const float conv[6], double v, void* out);
