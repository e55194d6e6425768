// A scripted XCP ECU: answers commands as the XCP standard says, on UDP (loopback) or the simulated CAN bus, sends DTOs of its memory, with fault switches and a log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "kernel.h"

namespace ecutest {

struct XcpEcu {
  // Transport: UDP on 127.0.0.1:port, or CAN (cmd_id from the master, rsp_id to it).
  bool on_can = false;
  int fd = -1;
  uint16_t port = 0;
  sockaddr_in master{};  // where the master's commands came from
  bool have_master = false;
  uint16_t ctr = 0;
  uint32_t cmd_id = 0x700, rsp_id = 0x701;
  bool big_endian = false;
  uint8_t key = 0x00;          // DAQ key byte (bits 7..6: identification)
  uint8_t first_pid = 0;       // FIRST_PID of the next selection
  uint8_t ts_size = 4;         // timestamp bytes in ODT 0 when the list's mode asks for one
  int64_t clock_offset_us = 0; // ECU clock = unit time + offset (1 us ticks)
  // Faults.
  int silent = 0;              // so many commands get no answer (-1 all)
  uint8_t error = 0;           // answer ERR with this code (0: none)
  bool event_first = false;    // an EV packet before each answer
  bool short_answer = false;   // positive answers cut to their first byte
  bool lenient_writes = false; // WRITE_DAQ beyond an ODT's entries adds one, as an ECU with room does
  // One answer disturbed: that of the nth command with code cmd (counted from 1). The command is
  // carried out either way; a late answer holds back every answer after it, as a busy ECU does.
  enum class Disturb { none, late, dropped, twice };
  struct {
    Disturb kind = Disturb::none;
    uint8_t cmd = 0;
    int nth = 1;
    uint32_t ms = 0;
  } disturb;
  int disturb_seen = 0;
  uint32_t now = 0;            // serve() calls, one a millisecond
  uint32_t hold_until = 0;
  std::deque<std::vector<uint8_t>> held;  // datagrams in order, sent once hold_until has come
  std::vector<std::vector<uint8_t>> log;
  uint32_t ctos_sent = 0;      // answer, error and event packets sent

  struct Entry {
    uint32_t addr;
    uint8_t size;
  };
  struct List {
    std::vector<std::vector<Entry>> odts;
    uint8_t mode = 0, presc = 0;
    uint16_t evt = 0;
    bool selected = false, running = false;
    uint8_t first_pid = 0;
  };
  std::vector<List> lists;
  uint16_t ptr_list = 0;
  uint8_t ptr_odt = 0, ptr_entry = 0;
  std::map<uint32_t, uint8_t> mem;

  void open_udp() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~XcpEcu() {
    if (fd >= 0) ::close(fd);
  }
  uint16_t g16(const uint8_t* p) const { return static_cast<uint16_t>(big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); }
  uint32_t g32(const uint8_t* p) const {
    return big_endian ? uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3] : uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
  }
  void p16(std::vector<uint8_t>& v, uint16_t x) const {
    v.push_back(static_cast<uint8_t>(big_endian ? x >> 8 : x));
    v.push_back(static_cast<uint8_t>(big_endian ? x : x >> 8));
  }
  void p32(std::vector<uint8_t>& v, uint32_t x) const {
    for (int k = 0; k < 4; k++) v.push_back(static_cast<uint8_t>(x >> (8 * (big_endian ? 3 - k : k))));
  }
  void set(uint32_t addr, uint8_t size, uint32_t v) {
    for (uint8_t k = 0; k < size; k++) mem[addr + k] = static_cast<uint8_t>(v >> (8 * (big_endian ? size - 1 - k : k)));
  }
  // A datagram of one or more packets (UDP), or one frame (CAN); copies: the same datagram again.
  void send_packets(const std::vector<std::vector<uint8_t>>& packets, uint32_t can_id = 0, bool hold = false,
                    int copies = 1) {
    uint32_t ctos = 0;
    for (const auto& p : packets) ctos += p[0] >= 0xFC;
    if (on_can) {
      ctos_sent += ctos;
      for (const auto& p : packets) {
        KernelCanFrame f;
        f.id = can_id ? can_id : rsp_id;
        f.dlc = static_cast<uint8_t>(p.size());
        std::copy(p.begin(), p.end(), f.data);
        kernel_can_inject(0, f);
      }
      return;
    }
    std::vector<uint8_t> d;
    for (const auto& p : packets) {
      d.push_back(static_cast<uint8_t>(p.size()));
      d.push_back(static_cast<uint8_t>(p.size() >> 8));
      d.push_back(static_cast<uint8_t>(ctr));
      d.push_back(static_cast<uint8_t>(ctr >> 8));
      ctr++;
      d.insert(d.end(), p.begin(), p.end());
    }
    if (hold || (ctos > 0 && !held.empty())) {
      held.push_back(d);
      return;
    }
    ctos_sent += ctos;
    for (int k = 0; k < copies; k++) send_raw(d);
  }
  void release_held() {
    while (!held.empty() && now >= hold_until) {
      for (size_t at = 0; at + 4 <= held.front().size(); at += 4 + (held.front()[at] | held.front()[at + 1] << 8))
        ctos_sent += held.front()[at + 4] >= 0xFC;
      send_raw(held.front());
      held.pop_front();
    }
  }
  void send_raw(const std::vector<uint8_t>& d, int from_fd = -1) {
    if (have_master) ::sendto(from_fd >= 0 ? from_fd : fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&master), sizeof master);
  }
  // serve: answers every command the master sent since the last call → commands answered or not.
  int serve() {
    now++;
    release_held();
    std::vector<std::vector<uint8_t>> cmds;
    if (on_can) {
      for (const KernelCanFrame& f : kernel_can_take(0))
        if (f.id == cmd_id && f.source == 0) cmds.emplace_back(f.data, f.data + f.dlc);
    } else {
      uint8_t b[1024];
      sockaddr_in from{};
      socklen_t l = sizeof from;
      for (ssize_t n; (n = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &l)) > 0; l = sizeof from) {
        master = from;
        have_master = true;
        if (n >= 4) cmds.emplace_back(b + 4, b + n);
      }
    }
    for (auto& c : cmds) {
      log.push_back(c);
      answer(c);
    }
    return static_cast<int>(cmds.size());
  }
  void answer(const std::vector<uint8_t>& c) {
    try {
      answer_in_range(c);
    } catch (const std::out_of_range&) {
      send_packets({{0xFE, 0x22}});  // ERR_OUT_OF_RANGE
    }
  }
  void answer_in_range(const std::vector<uint8_t>& c) {
    std::vector<uint8_t> r = {0xFF};
    switch (c[0]) {
      case 0xFF: r.insert(r.end(), {0x04, static_cast<uint8_t>(big_endian ? 1 : 0), 0xFF, 0xFF, 0x00, 1, 1}); break;
      case 0xFE:
        for (auto& l : lists) l.running = l.selected = false;
        break;
      case 0xFD: r.insert(r.end(), {0, 0, 0, 0, 0}); break;
      case 0xFC: r = {0xFE, 0x00}; break;  // SYNCH
      case 0xDA:
        r.push_back(0x11);
        p16(r, 32);
        p16(r, 8);
        r.push_back(0);
        r.push_back(key);
        break;
      case 0xD6: lists.clear(); break;
      case 0xD5: lists.assign(g16(&c[2]), List{}); break;
      case 0xD4: lists.at(g16(&c[2])).odts.resize(c[4]); break;
      case 0xD3: lists.at(g16(&c[2])).odts.at(c[4]).resize(c[5]); break;
      case 0xE2: ptr_list = g16(&c[2]), ptr_odt = c[4], ptr_entry = c[5]; break;
      case 0xE1: {
        auto& odt = lists.at(ptr_list).odts.at(ptr_odt);
        if (lenient_writes && ptr_entry >= odt.size()) odt.resize(ptr_entry + 1u);
        odt.at(ptr_entry++) = Entry{g32(&c[4]), c[2]};
        break;
      }
      case 0xE0: {
        List& l = lists.at(g16(&c[2]));
        l.mode = c[1];
        l.evt = g16(&c[4]);
        l.presc = c[6];
        break;
      }
      case 0xDE: {
        List& l = lists.at(g16(&c[2]));
        l.selected = c[1] == 2;
        l.first_pid = first_pid;
        r.push_back(first_pid);
        first_pid = static_cast<uint8_t>(first_pid + l.odts.size());
        break;
      }
      case 0xDD:
        for (auto& l : lists) l.running = c[1] == 1 ? l.selected || l.running : false;
        break;
      case 0xDC:
        r.insert(r.end(), {0, 0, 0});
        p32(r, ecu_time());
        break;
      default: break;
    }
    if (silent != 0) {
      if (silent > 0) silent--;
      return;
    }
    if (event_first) send_packets({{0xFD, 0x01}});
    // SYNCH is answered as the standard says whatever else is refused.
    if (error != 0 && c[0] != 0xFC) r = {0xFE, error};
    if (short_answer && r[0] == 0xFF) r.resize(1);
    Disturb d = Disturb::none;
    if (disturb.kind != Disturb::none && c[0] == disturb.cmd && ++disturb_seen == disturb.nth) d = disturb.kind;
    if (d == Disturb::dropped) return;
    if (d == Disturb::late) hold_until = now + disturb.ms;
    send_packets({r}, 0, d == Disturb::late, d == Disturb::twice ? 2 : 1);
  }
  uint32_t ecu_time() const;  // defined by the test: unit time in us + offset
  // The DTOs of one cycle of every running list.
  std::vector<std::vector<uint8_t>> dtos(uint32_t dto_can_id_unused = 0) const {
    (void)dto_can_id_unused;
    std::vector<std::vector<uint8_t>> out;
    for (size_t n = 0; n < lists.size(); n++) {
      const List& l = lists[n];
      if (!l.running) continue;
      for (size_t o = 0; o < l.odts.size(); o++) {
        std::vector<uint8_t> p;
        uint8_t type = key >> 6;
        if (type == 0) {
          p.push_back(static_cast<uint8_t>(l.first_pid + o));
        } else {
          p.push_back(static_cast<uint8_t>(o));
          if (type == 1) p.push_back(static_cast<uint8_t>(n));
          if (type == 2) p16(p, static_cast<uint16_t>(n));
          if (type == 3) {
            p.push_back(0);
            p16(p, static_cast<uint16_t>(n));
          }
        }
        if (o == 0 && (l.mode & 0x10)) {
          uint32_t t = ecu_time();
          for (uint8_t k = 0; k < ts_size; k++) p.push_back(static_cast<uint8_t>(t >> (8 * (big_endian ? ts_size - 1 - k : k))));
        }
        for (const Entry& e : l.odts[o])
          for (uint8_t k = 0; k < e.size; k++) p.push_back(mem.count(e.addr + k) ? mem.at(e.addr + k) : 0);
        out.push_back(p);
      }
    }
    return out;
  }
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& c : log) out.push_back(c[0]);
    return out;
  }
};

} // namespace ecutest
