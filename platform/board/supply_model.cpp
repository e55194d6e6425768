// The supply stimulus: one switch that drives the ON line and the expanders' power together.
#include "supply_model.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "board_sock.h"
#include "gpio_model.h"
#include "max7301_model.h"

namespace {
std::atomic<bool> g_on{true};
std::mutex g_lock;  // a drop and a return are applied whole, one at a time
std::once_flag g_once;

// "supply" → on or off; "supply on|off" switches it.
bool supply_command(int argc, const char* const* argv, std::string* out) {
  if (argc == 1) {
    *out = supply_model_on() ? "on" : "off";
    return true;
  }
  if (argc == 2 && (strcmp(argv[1], "on") == 0 || strcmp(argv[1], "off") == 0)) {
    supply_model_set(strcmp(argv[1], "on") == 0);
    return true;
  }
  *out = "usage: supply [on|off]";
  return false;
}
}  // namespace

void supply_model_attach() {
  supply_model_set(true);
  std::call_once(g_once, [] {
    board_sock_add_command("supply", supply_command,
                           "supply [on|off]: reads or switches the supply (ON line, pin 60; the expanders' power)");
  });
}

void supply_model_set(bool on) {
  std::lock_guard<std::mutex> g(g_lock);
  max7301_model_set_supply(on);
  gpio_model_set_input(SUPPLY_MODEL_ON_PIN, on ? 1 : 0);
  g_on = on;
}

bool supply_model_on() { return g_on; }
