// The board socket's "ping" line: which hosts answer the unit's pings, and how often each was pinged.
#pragma once

// ping_cmd_attach: adds "ping" to the board socket (the kernel side calls it at start-up).
void ping_cmd_attach();
