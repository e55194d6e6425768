// Runs calculator programs read from standard input for an independent evaluator and prints each result's bits.
//
//   P <hex of the 100 program bytes>        a new program: its state is sized and initialised;
//                                           answers "T <first timestamp> <slots>"
//   C <prev ts> <cur ts> <first> <x0..x3 as 16 hex digits of the double>
//                                           one pass; answers the 16 hex digits of the result,
//                                           which becomes the state's previous result
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "awm_upn.h"

namespace {
double from_hex(const std::string& h) {
  const uint64_t bits = std::stoull(h, nullptr, 16);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
}  // namespace

int main() {
  std::vector<uint8_t> prog(AWM_UPN_PROG_SIZE, 0xFF);
  std::vector<awm_upn_slot_t> slots;
  awm_upn_mem_t mem{};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "P") {
      std::string hex;
      in >> hex;
      if (hex.size() != 2 * AWM_UPN_PROG_SIZE) return 2;
      for (size_t i = 0; i < AWM_UPN_PROG_SIZE; i++) prog[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      const uint16_t n = awm_man_upn_memsize(prog.data(), AWM_UPN_PROG_INSTR);
      slots.assign(n ? n : 1, awm_upn_slot_t{});
      mem = {0.0, n ? slots.data() : nullptr, n};
      awm_man_upn_init(prog.data(), AWM_UPN_PROG_INSTR, &mem);
      printf("T %u %u\n", awm_upn_first_ts(), n);
    } else if (cmd == "C") {
      uint32_t prev = 0, cur = 0, first = 0;
      std::string x[4];
      in >> prev >> cur >> first >> x[0] >> x[1] >> x[2] >> x[3];
      if (!in) return 2;
      const double r = awm_man_upn_calc(prog.data(), AWM_UPN_PROG_SIZE, &mem, prev, cur, from_hex(x[0]),
                                        from_hex(x[1]), from_hex(x[2]), from_hex(x[3]), static_cast<uint8_t>(first));
      mem.prev_result = r;
      uint64_t bits;
      memcpy(&bits, &r, sizeof bits);
      printf("%016llx\n", static_cast<unsigned long long>(bits));
    } else {
      return 2;
    }
    fflush(stdout);
  }
  return 0;
}
