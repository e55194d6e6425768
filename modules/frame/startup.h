// Shutdown request and shutdown sequence of the process: the semaphore main waits on, and its budget.
#pragma once

#include <cstdint>
#include <ctime>

#include "rtos_types.h"

constexpr const char* SEM_POSTRUN_PREFIX = "/SemPostDrive";
// Fallback the kernel side also gives when asked for the shutdown.
constexpr const char* SEM_POSTRUN_LOCAL_PREFIX = "/SemPostDriveLocal";
constexpr int SEM_POSTRUN_NAME_LEN = 64;
constexpr int SHUTDOWN_BUDGET_MS = 950;
constexpr uint32_t MEAS_APP_FLAG_FASTSTOP_REQ = 1u << 5;

// Shutdown progress.
enum swoff_state_t : uint8_t { SWOFF_WAIT_FASTSTOP = 0, SWOFF_WAIT_FLUSH = 1, SWOFF_DONE = 2 };

extern SEM_ID semPostrun;
extern uint8_t semPostrun_valid;
extern uint8_t swOff_state;

// semPostrun_create → 1 with "/SemPostDrive<index>", 0 when that failed (logged) and a
// fallback was taken instead; sets semPostrun_valid either way.
int semPostrun_create(uint32_t index);
// semPostrun_wait: blocks until the shutdown is requested.
void semPostrun_wait();
// startPostrun: requests the shutdown (from any task, any number of times).
void startPostrun();
// isRtpShutdownStarted → 1 once the shutdown sequence has begun.
int isRtpShutdownStarted();
// rtpShutdown: the shutdown sequence, within its 950 ms budget plus 200 ms.
void rtpShutdown();

// ---- test interface -----------------------------------------------------------
// The shutdown's wait for recording and drive writers, from the stamp `start`, asking
// the two given functions → the state it reached.
using shutdown_flags_fn = uint32_t (*)();
using shutdown_flushed_fn = int (*)();
int rtpShutdown_poll(const timespec& start, shutdown_flags_fn flags, shutdown_flushed_fn flushed);
