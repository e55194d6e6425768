// Model of the low-side switch on chip select 2 of the SPI core (clock mode 1, answers within the same transfer), with its stimulus interface.
#pragma once

#include <cstdint>

constexpr int TLE6232_MODEL_CS = 2;
constexpr int TLE6232_MODEL_MODE = 1; // clock polarity 0, phase 1
constexpr int TLE6232_MODEL_OUTPUTS = 4;
// Diagnosis code of an output, as the switch reports it.
enum class Tle6232Code : uint8_t { ShortToGround = 0, OpenLoad = 1, ShortToBattery = 2, Ok = 3 };

// tle6232_model_attach: puts the switch on its chip select (again, after a test used it).
void tle6232_model_attach();

// ---- test interface -------------------------------------------------------
// The code reported for output k (0..3).
void tle6232_model_set_code(int k, Tle6232Code code);
// The common overtemperature flag.
void tle6232_model_set_overtemp(bool on);
// The second byte answered to the start-up check (0xFF: healthy).
void tle6232_model_set_check_answer(uint8_t answer);
// The next n transfers (-1: every one from now on, 0: none) lose their answer: the core receives
// one frame fewer than it sent.
void tle6232_model_fail_transfers(int n);
// Diagnosis reads and start-up checks answered, and commands the switch does not know.
uint64_t tle6232_model_diag_reads();
uint64_t tle6232_model_checks();
uint64_t tle6232_model_unknown();
// Back to the healthy switch: every output Ok, no overtemperature, check answer 0xFF, no failures.
void tle6232_model_reset();
