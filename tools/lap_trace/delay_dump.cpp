// delay_dump: reads "KIND INPUT STEP TIME COUNT" lines (KIND on, off, onN, offN; one instance per
// KIND, "reset" starts every instance again) and prints each call's output and counter, so that
// an independent implementation can be fed the same inputs.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "simulink_util.h"

int main() {
  struct inst_t {
    uint32_t counter = 0;
    uint8_t out = 0;
  };
  std::map<std::string, inst_t> insts;
  char kind[16];
  unsigned input = 0, step = 0, count = 0;
  char time_text[64];
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strncmp(line, "reset", 5) == 0) {
      insts.clear();
      continue;
    }
    if (std::sscanf(line, "%15s %u %u %63s %u", kind, &input, &step, time_text, &count) != 5) return 2;
    const float time = std::strtof(time_text, nullptr);
    inst_t& i = insts[kind];
    const uint8_t in = static_cast<uint8_t>(input);
    if (std::strcmp(kind, "on") == 0)
      util_simulink_turnOn(in, step, time, &i.counter, &i.out);
    else if (std::strcmp(kind, "off") == 0)
      util_simulink_turnOff(in, step, time, &i.counter, &i.out);
    else if (std::strcmp(kind, "onN") == 0)
      util_simulink_turnOnN(in, count, &i.counter, &i.out);
    else if (std::strcmp(kind, "offN") == 0)
      util_simulink_turnOffN(in, count, &i.counter, &i.out);
    else
      return 2;
    std::printf("%u %" PRIu32 "\n", i.out, i.counter);
  }
  return 0;
}
