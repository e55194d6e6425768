// The board socket's "sync" line: what the time-sync core sees on its sync line, and jumps of its time.
#pragma once

// tsyn_cmd_attach: adds "sync" to the board socket (the time-sync core's attach calls it).
void tsyn_cmd_attach();
