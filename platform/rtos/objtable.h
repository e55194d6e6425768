// Tables of layer objects named by checked handles (index + generation), never by raw pointers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace rtos {

// Under klock(). Handle 0 is never issued; a freed slot's handles go stale.
template <typename T, int N>
class ObjTable {
  static_assert(N > 0 && N < 0xFFFF);

public:
  uintptr_t add(std::unique_ptr<T> obj) {
    for (int i = 0; i < N; i++) {
      if (!slots_[i]) {
        gen_[i] = static_cast<uint16_t>(gen_[i] + 1 == 0 ? 1 : gen_[i] + 1);
        slots_[i] = std::move(obj);
        return (static_cast<uintptr_t>(gen_[i]) << 16) | static_cast<uintptr_t>(i + 1);
      }
    }
    return 0;
  }
  T* get(uintptr_t h) const {
    uintptr_t idx = (h & 0xFFFF);
    if (idx == 0 || idx > static_cast<uintptr_t>(N) || (h >> 32) != 0) return nullptr;
    if (gen_[idx - 1] != static_cast<uint16_t>(h >> 16) || !slots_[idx - 1]) return nullptr;
    return slots_[idx - 1].get();
  }
  void remove(uintptr_t h) {
    if (get(h)) slots_[(h & 0xFFFF) - 1].reset();
  }

private:
  std::unique_ptr<T> slots_[N];
  uint16_t gen_[N] = {};
};

// Names of named objects of one kind, with open counts.
struct NameEntry {
  uintptr_t handle = 0;
  int opens = 0;
  bool delete_on_last_close = false;
};
using NameMap = std::map<std::string, NameEntry>;

}  // namespace rtos
