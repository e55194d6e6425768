// Tables of layer objects named by checked handles (index + generation), never by raw pointers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rtos_types.h"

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

// The shared rules of named objects, for every kind (under klock()). The object keeps its own
// name so that closing finds the entry; `clear_name` forgets it once the name is unlinked.

// name_open: an opener of name. → the existing object's handle (opened once more), or 0 with
// *create telling whether the caller is to create it (OM_CREATE) or must give up (errno set:
// not found, or OM_EXCL on an existing name). fits(h) says whether an existing object is of the
// kind asked for.
template <typename Fits>
uintptr_t name_open(NameMap& names, const char* name, int mode, bool* create, Fits fits) {
  *create = false;
  auto it = names.find(name);
  if (it != names.end()) {
    if (!fits(it->second.handle) || ((mode & OM_CREATE) && (mode & OM_EXCL))) {
      errno = S_objLib_OBJ_NAME_CLASH;
      return 0;
    }
    it->second.opens++;
    return it->second.handle;
  }
  if (!(mode & OM_CREATE)) {
    errno = S_objLib_OBJ_NOT_FOUND;
    return 0;
  }
  *create = true;
  return 0;
}

// name_created: enters the object just created under name, opened once.
inline void name_created(NameMap& names, const char* name, uintptr_t h, int mode) {
  names[name] = NameEntry{h, 1, (mode & OM_DELETE_ON_LAST_CLOSE) != 0};
}

// name_close: one opener less. → -1 when the object has no name (errno set), 1 when it is
// to be destroyed now (last close of a delete-on-last-close object; its name is gone), else 0.
inline int name_close(NameMap& names, const std::string& name, uintptr_t h) {
  auto it = names.find(name);
  if (name.empty() || it == names.end() || it->second.handle != h) {
    errno = S_objLib_OBJ_OPERATION_UNSUPPORTED;
    return -1;
  }
  if (--it->second.opens > 0 || !it->second.delete_on_last_close) return 0;
  names.erase(it);
  return 1;
}

// name_unlink: removes the name. → the object's handle with *still_open telling whether an
// opener still has it (then it lives on without a name), or 0 for an unknown name (errno set).
inline uintptr_t name_unlink(NameMap& names, const char* name, bool* still_open) {
  auto it = name ? names.find(name) : names.end();
  if (it == names.end()) {
    errno = S_objLib_OBJ_NOT_FOUND;
    return 0;
  }
  uintptr_t h = it->second.handle;
  *still_open = it->second.opens > 0;
  names.erase(it);
  return h;
}

}  // namespace rtos
