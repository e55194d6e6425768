// Start-up's entry of the virtual channels of the channel archive into the label registry.
#pragma once

#include <cstddef>

// meascalinfo_virtchan_ini: spawns "r_meascalinfo", which reads the archive and enters its
// channels; start-up goes on either way. The measurement server learns that the registry is
// complete (meas_man_virtChan_registered) once the task ends, on every path; when the task
// cannot start it learns it at once, as no channel will come.
void meascalinfo_virtchan_ini();
// meascalinfo_virtchan_task: the task's body (tests run it directly).
void meascalinfo_virtchan_task();
// meascalinfo_virtchan_enter: enters the channels of the list text (two passes over it) →
// the number counted; a reader's error is logged, the channels entered until then stay.
int meascalinfo_virtchan_enter(const char* text);
