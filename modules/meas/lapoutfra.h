// Recording position: lap, outing, absolute lap and fragment, which name every measurement file and survive
// restarts in persistent records; the shell commands that show and set it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tsyn.h"

constexpr uint16_t LOF_FRAGMENT_MAX = 255;
// Length of a file name and its NUL ("A0102012.301").
constexpr size_t LOF_FILENAME_SIZE = 13;
// "r_ltmAvail": the wait for an external lap-trigger master's answer.
constexpr const char* LOF_LTM_TASK_NAME = "r_ltmAvail";
constexpr int LOF_LTM_TASK_PRIORITY = 161;
constexpr size_t LOF_LTM_TASK_STACK = 100000;
constexpr int LOF_LTM_WAIT_S = 30;

struct LapOutFraState_t {
  uint16_t lap;
  uint16_t outing;
  uint16_t abslap;    // rises with every start and every position change
  uint16_t fragment;  // 1..255
  tsyn_timestamp_t timestamp;  // of the last change, 0 at start
  uint8_t valid;      // 1 once the position was initialised for recording
};

// LapOutFra_init → 0, or 1 when the lock cannot be made: reads the stored position (falling back to
// 1/1/1 and absolute lap 0) and raises the absolute lap of this start.
int LapOutFra_init();
// LapOutFra_initLapOutCnt: the position for a recording start, made valid; a new lap or outing starts
// at fragment 1 on a higher absolute lap.
void LapOutFra_initLapOutCnt(uint16_t lap, uint16_t outing);
// LapOutFra_setLapOutCnt: a lap trigger: new lap and outing at fragment 1 on a higher absolute lap.
void LapOutFra_setLapOutCnt(uint16_t lap, uint16_t outing, tsyn_timestamp_t timestamp);
// LapOutFra_setFragmentTrig: the next fragment (after 255: fragment 1 on a higher absolute lap).
void LapOutFra_setFragmentTrig(tsyn_timestamp_t timestamp);
// LapOutFra_getState: copies the position under its lock; without the lock the copy is not valid.
void LapOutFra_getState(LapOutFraState_t* copy);
tsyn_timestamp_t LapOutFra_getTimeStamp();
int LapOutFra_isValid();

// LapOutFra_genFilenameAbsLap → the name's length; -1 on a bad argument or for measType 1 (no file);
// size - 1 when the buffer was too small (the name is cut).
int LapOutFra_genFilenameAbsLap(char* buffer, size_t size, int measType, uint16_t outing, uint16_t lap,
                                uint16_t fragment, uint16_t abslap);
// LapOutFra_genFilename: as above with the current absolute lap.
int LapOutFra_genFilename(char* buffer, size_t size, int measType, uint16_t outing, uint16_t lap, uint16_t fragment);

// LapOutFra_checkExtLaptrgInit: every 10 ms; asks an external lap-trigger master for its counters
// while the position is not valid.
void LapOutFra_checkExtLaptrgInit();
// LapOutFra_queryLapOutCntTask: body of "r_ltmAvail": asks once, waits 30 s, and raises SYSTEM
// "laptrigger master" when the position is still not valid.
long LapOutFra_queryLapOutCntTask(long, long, long, long, long, long, long, long, long, long);

// LapOutFra_startup: the start-up step of the position: LapOutFra_init; the stored lap and outing
// made valid unless an external lap-trigger master gives them (or OUTINGCTR_MODE is 1); with an
// external master and logging active, "r_ltmAvail" waits for its answer.
void LapOutFra_startup();

// LapOutFra_cmds_init → 0, or -1 at the first command that cannot be registered.
int LapOutFra_cmds_init();
// The shell commands (argument vector with the command name first) → 0.
int LapOutFra_cmd_set(int argc, char** argv);
int LapOutFra_cmd_laptrig(int argc, char** argv);
int LapOutFra_cmd_outtrig(int argc, char** argv);
int LapOutFra_cmd_fratrig(int argc, char** argv);
int LapOutFra_cmd_get(int argc, char** argv);

// ---- test interface -------------------------------------------------------------
// LapOutFra_test_reset: no lock and a zero position, as at process start.
void LapOutFra_test_reset();
