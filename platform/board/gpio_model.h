// Register model of the processor's GPIO block: four banks of output latch, pin levels, direction and output enable, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t GPIO_MODEL_BASE = 0xE000A000;
constexpr uint32_t GPIO_MODEL_SIZE = 0x1000;
constexpr int GPIO_MODEL_BANKS = 4;
constexpr int GPIO_MODEL_PINS = 118; // banks of 32, 22, 32 and 32 pins

// gpio_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int gpio_model_attach();

// gpio_model_on_output: fn is called after every write that can change an output latch (the
// board's couplings of outputs to inputs hang here); nullptr removes it.
using gpio_model_hook_t = void (*)();
void gpio_model_on_output(gpio_model_hook_t fn);

// ---- test interface -------------------------------------------------------
// The level the outside world drives on pin (0..117; others are ignored). A pin shows it while
// it is not both an output and output-enabled; otherwise it shows its latch.
void gpio_model_set_input(int pin, int level);
// gpio_model_pin → the level on pin as DATA_RO shows it (0 for a pin that does not exist).
int gpio_model_pin(int pin);
// gpio_model_latch → the output latch bit of pin as DATA holds it.
int gpio_model_latch(int pin);
// Direction (1 = output) and output-enable words of bank 0..3 (0 for another bank).
uint32_t gpio_model_dirm(int bank);
uint32_t gpio_model_oen(int bank);
// Back to reset: every pin an input with a low outside level, latches 0.
void gpio_model_reset();
