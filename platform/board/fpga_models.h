// The FPGA core models of the simulated board, attached together, with the board faults a unit's configuration selects.
#pragma once

#include <string>

// Looks up one key of the unit's configuration → its value, or "" when absent.
using board_conf_fn = std::string (*)(const char* key);

// fpga_models_attach → 0, or -1 when a core's window cannot be had. Applies the
// per-core keys "board.<core>.id" and "board.<core>.version" (core ident, tsyn,
// ana, pwm or rev; numbers in C notation), "board.ident.number", and the low-side
// switch's "board.tle.check" (its start-up check answer, low byte) and
// "board.tle.fail" (non-zero: every transfer with it fails); a value that is not a
// number is reported on standard error and ignored. "board.ana.<N>" (N 0..31)
// gives analog input N a steady input of that many volts, or a moving one
// ("sine MEAN AMPLITUDE PERIOD_S", "triangle LOW HIGH PERIOD_S"), checked as the
// board socket's "ana N ..." line is. Call after the time-sync core is attached.
int fpga_models_attach(board_conf_fn conf);
