// Values the error manager takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in
// error_mgr.cpp); where an answer is needed now it is the one the system has while the
// component is absent. The component that lands replaces its stand-in here with its header.
#pragma once

// ---- event logging --------------------------------------------------------------------------
// Without event logging no activation or clearing is sent as an event (eventlogging_send).
