// A scripted CCP ECU on the simulated CAN bus: answers CROs as the CCP standard says, sends DTOs from its memory, with fault switches and a log.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "kernel.h"

namespace ecutest {

struct CcpEcu {
  int bus = 0;
  uint32_t cro_id = 0x600, crm_id = 0x601;
  bool big_endian = true;
  uint16_t station = 0x1234;
  std::map<uint8_t, uint8_t> odt_count;  // per DAQ list (default 4)
  std::map<uint8_t, uint8_t> first_pid;  // per DAQ list (default 0x10 × (list + 1))
  // Fault switches.
  int silent = 0;               // so many CROs get no answer (-1: all)
  uint8_t return_code = 0;      // for every answer
  bool wrong_ctr = false;
  bool short_answer = false;    // answers of two bytes
  bool event_instead = false;   // an event message in place of each answer
  bool stream = true;           // DTOs are sent by send_dtos
  int delay_ms = 0;             // answers leave so many serve() calls (milliseconds) late
  std::vector<std::array<uint8_t, 8>> log;  // every CRO received

  struct Elem {
    uint32_t addr;
    uint8_t size;
  };
  struct List {
    uint32_t dto_id = 0;
    std::map<uint8_t, std::map<uint8_t, Elem>> odts;  // ODT → element number → entry
    bool running = false;
    uint8_t last_odt = 0, evt = 0;
    uint16_t presc = 0;
  };
  std::map<uint8_t, List> lists;
  uint8_t ptr_list = 0, ptr_odt = 0, ptr_elem = 0;
  std::map<uint32_t, uint8_t> mem;  // bytes as they lie in the ECU

  uint32_t get32(const uint8_t* p) const {
    return big_endian ? uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3] : uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
  }
  uint16_t get16(const uint8_t* p) const { return static_cast<uint16_t>(big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); }
  void set(uint32_t addr, uint8_t size, uint32_t v) {
    for (uint8_t k = 0; k < size; k++) mem[addr + k] = static_cast<uint8_t>(v >> (8 * (big_endian ? size - 1 - k : k)));
  }
  struct Late {
    int due;
    uint32_t id;
    std::vector<uint8_t> bytes;
    uint8_t dlc;
  };
  std::vector<Late> late;
  int now = 0;
  void put(uint32_t id, std::vector<uint8_t> bytes, uint8_t dlc = 8) {
    if (delay_ms > 0 && id == crm_id) {
      late.push_back({now + delay_ms, id, bytes, dlc});
      return;
    }
    inject(id, bytes, dlc);
  }
  void inject(uint32_t id, const std::vector<uint8_t>& bytes, uint8_t dlc) {
    KernelCanFrame f;
    f.id = id;
    f.dlc = dlc;
    std::copy(bytes.begin(), bytes.end(), f.data);
    kernel_can_inject(bus, f);
  }
  // serve: answers every CRO the unit sent since the last call.
  void serve() {
    now++;
    for (auto it = late.begin(); it != late.end();)
      if (it->due <= now) {
        inject(it->id, it->bytes, it->dlc);
        it = late.erase(it);
      } else {
        ++it;
      }
    for (const KernelCanFrame& f : kernel_can_take(bus)) {
      if (f.id != cro_id) continue;
      std::array<uint8_t, 8> c{};
      std::copy(f.data, f.data + 8, c.begin());
      log.push_back(c);
      answer(c);
    }
  }
  void answer(const std::array<uint8_t, 8>& c) {
    std::vector<uint8_t> crm = {0xFF, return_code, static_cast<uint8_t>(c[1] + (wrong_ctr ? 1 : 0)), 0, 0, 0, 0, 0};
    switch (c[0]) {
      case 0x01:  // CONNECT: only its own station
        if ((c[2] | c[3] << 8) != station) return;
        break;
      case 0x14: {  // GET_DAQ_SIZE
        List& l = lists[c[2]];
        l = List{};
        l.dto_id = get32(&c[4]);
        crm[3] = odt_count.count(c[2]) ? odt_count[c[2]] : 4;
        crm[4] = first_pid.count(c[2]) ? first_pid[c[2]] : static_cast<uint8_t>(0x10 * (c[2] + 1));
        break;
      }
      case 0x15:  // SET_DAQ_PTR
        ptr_list = c[2], ptr_odt = c[3], ptr_elem = c[4];
        break;
      case 0x16:  // WRITE_DAQ
        lists[ptr_list].odts[ptr_odt][ptr_elem] = Elem{get32(&c[4]), c[2]};
        break;
      case 0x06: {  // START_STOP
        List& l = lists[c[3]];
        l.running = c[2] == 1;
        l.last_odt = c[4];
        l.evt = c[5];
        l.presc = get16(&c[6]);
        break;
      }
      case 0x07:  // DISCONNECT
        for (auto& [n, l] : lists) l.running = false;
        break;
      default:
        break;
    }
    if (silent != 0) {
      if (silent > 0) silent--;
      return;
    }
    if (event_instead) {
      put(crm_id, {0xFE, 0, 0, 0, 0, 0, 0, 0});
      return;
    }
    put(crm_id, crm, short_answer ? 2 : 8);
  }
  // send_dtos: one cycle of every running list, each ODT from the memory of its elements.
  void send_dtos(int pid_offset = 0) {
    if (!stream) return;
    for (auto& [n, l] : lists) {
      if (!l.running) continue;
      uint8_t first = first_pid.count(n) ? first_pid[n] : static_cast<uint8_t>(0x10 * (n + 1));
      for (uint8_t o = 0; o <= l.last_odt; o++) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(first + o + pid_offset)};
        for (auto& [e, el] : l.odts[o])
          for (uint8_t k = 0; k < el.size; k++) b.push_back(mem[el.addr + k]);
        b.resize(8);
        put(l.dto_id, b);
      }
    }
  }
  // commands → the command codes received, in order.
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& c : log) out.push_back(c[0]);
    return out;
  }
};

} // namespace ecutest
