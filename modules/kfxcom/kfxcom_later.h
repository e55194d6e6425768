// Values the handle tables and the command interface take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs; grep "later:" in this folder.
// Where an answer is needed now, it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

// ---- network transport ----------------------------------------------------------
// Without the transport there is no command channel and no multicast channel: no transport is
// registered with comint_set_transport, every network send fails (result 0), and comint_status
// stays false, so the command task serves nothing yet.

// ---- data-path sender lists -----------------------------------------------------
// Without the sender lists a source FIFO is created and released but never put into sending
// (dynkomm_fifo_link, dynkomm_fifo_unlink).
