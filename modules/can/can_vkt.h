// CAN In/Out configuration sources: the data set or "cfg:/CAN.xml" fills both components' tables, then both start.
#pragma once

#include <cstddef>
#include <cstdint>

// can_vkt_ini: once at start-up after the controllers: resets both tables; with
// CfgMat_CanVersion below 5 fills them from the data set and starts CAN input and output at
// once, else leaves that to the task "canIOini". The measurement server hears that CAN In/Out
// is initialised in every outcome, exactly once.
void can_vkt_ini();
// can_vkt_init_task: the body of "canIOini": waits for "cfg:", loads and parses the file,
// starts both components → 0.
long can_vkt_init_task(long, long, long, long, long, long, long, long, long, long);

// Can_Xml_Load → the file's contents, NUL-terminated (the caller frees it with free()), or
// nullptr when it does not exist (logged) or cannot be read.
[[nodiscard]] char* Can_Xml_Load(const char* path);
// XmlCanIOParse → 0, or -1 after a parse error (logged; error, if given, gets the logged text,
// cut to error_size); what was read before the error stays in the tables.
[[nodiscard]] int XmlCanIOParse(const char* text, char* error = nullptr, size_t error_size = 0);

// CanIn_CfgMat_configure, CanOut_CfgMat_configure: the tables from the reference page.
void CanIn_CfgMat_configure();
void CanOut_CfgMat_configure();

// can_cfg_coefficient → a conversion coefficient as an integer: truncated toward zero,
// saturated to the 32-bit range, 0 for NaN.
int32_t can_cfg_coefficient(float value);
