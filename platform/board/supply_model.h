// The unit's supply as the board sees it: the ON line (GPIO pin 60) and the port expanders' power.
#pragma once

constexpr int SUPPLY_MODEL_ON_PIN = 60;  // high while the supply is on

// supply_model_attach: the supply is on (ON line high) and board.sock takes "supply".
void supply_model_attach();

// ---- test interface -------------------------------------------------------
// The supply drops (ON line low; both expanders lose their registers and go dead) or returns
// (ON line high; the expanders wait, shut down, to be configured again).
void supply_model_set(bool on);
bool supply_model_on();
