// Persistent record store: the in-memory images of both regions, choosing copies, writing slots through.
#include "nvram_dbs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crc.h"
#include "errno_text.h"
#include "kfx_syscall.h"
#include "syslog.h"

namespace {

// Where each element must lie: the stored layout other units and earlier builds rely on.
constexpr uint32_t kCloneOffsets[NVRAM_CLONE_ELEMS] = {
    0x10000, 0x10030, 0x10040, 0x11840, 0x11870, 0x11880, 0x121E0, 0x121F8, 0x169F8, 0x16A08, 0x16A18, 0x16C20,
    0x16C68, 0x16C78, 0x16C88, 0x16CC8, 0x16CD8, 0x16CE8, 0x16DE8, 0x16DF8, 0x16EE8, 0x16EE8, 0x179E8};
constexpr uint32_t kNoCloneOffsets[NVRAM_NOCLONE_ELEMS] = {0x7EC00, 0x7EFC0, 0x7F048, 0x7F058,
                                                           0x7F078, 0x7F088, 0x7F098};

template <int N>
constexpr bool nvram_layout_is(const nvram_elem_t (&t)[N], int32_t first_id, uint32_t base, const uint32_t (&want)[N]) {
  uint32_t ofs = base;
  for (int i = 0; i < N; i++) {
    if (t[i].id != first_id + i || ofs != want[i]) return false;
    ofs += nvram_elem_bytes(t[i]);
  }
  return true;
}
template <int N>
constexpr uint32_t nvram_used(const nvram_elem_t (&t)[N]) {
  uint32_t sum = 0;
  for (const nvram_elem_t& e : t) sum += nvram_elem_bytes(e);
  return sum;
}
static_assert(nvram_layout_is(nvramElemsClone, 0, NVRAM_CLONE_BASE, kCloneOffsets));
static_assert(nvram_layout_is(nvramElemsNoClone, NVRAM_NOCLONE_FIRST_ID, NVRAM_NOCLONE_BASE, kNoCloneOffsets));
static_assert(nvram_used(nvramElemsClone) == 31224 && nvram_used(nvramElemsClone) <= NVRAM_CLONE_LIMIT);
static_assert(nvram_used(nvramElemsNoClone) == 1656 && nvram_used(nvramElemsNoClone) <= NVRAM_NOCLONE_LIMIT);
static_assert(NVRAM_CLONE_BASE + NVRAM_CLONE_LIMIT <= NVRAM_NOCLONE_BASE);

// One element in memory: its image (both copies of every record) and where it lies.
struct nvram_elem_state_t {
  uint8_t* image;
  uint32_t offset;
  const nvram_elem_t* desc;
};

struct nvram_region_t {
  const nvram_elem_t* elems;
  nvram_elem_state_t* state;
  int count;
  int32_t first_id;
  uint32_t base;
  uint32_t limit;
  const char* tag; // " VKT" in the clone region's overflow message, "" in the other
};

nvram_elem_state_t nvramCloneState[NVRAM_CLONE_ELEMS];
nvram_elem_state_t nvramNoCloneState[NVRAM_NOCLONE_ELEMS];
const nvram_region_t nvramRegions[2] = {
    {nvramElemsClone, nvramCloneState, NVRAM_CLONE_ELEMS, 0, NVRAM_CLONE_BASE, NVRAM_CLONE_LIMIT, " VKT"},
    {nvramElemsNoClone, nvramNoCloneState, NVRAM_NOCLONE_ELEMS, NVRAM_NOCLONE_FIRST_ID, NVRAM_NOCLONE_BASE,
     NVRAM_NOCLONE_LIMIT, ""},
};

std::atomic<bool> nvram_dbs_ready{false};

// The refusals of one side (reads or writes) and their log sites.
struct nvram_side_t {
  const char* fn;        // the function named in its messages
  const char* mirror_fn; // the same for the index and copy messages
  const char* too_long;  // the length message after "VKT "
  uint8_t reject_flood;  // flood counters of the sites that can repeat
  uint8_t unknown_flood;
  std::atomic<bool> len_once;   // sites logged only for the first failure in the
  std::atomic<bool> index_once; // life of the process (reads: also "no good copy")
};
nvram_side_t nvramReadSide{"nvram_dbs_read", "nvram_get_mirror_ptr_read", "requested more bytes than allowed", 0, 0,
                           {false}, {false}};
nvram_side_t nvramWriteSide{"nvram_dbs_write", "nvram_get_mirror_ptr_write", "try to write more bytes than allowed",
                            0, 0, {false}, {false}};

bool nvram_first(std::atomic<bool>& flag) { return !flag.exchange(true); }

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

nvram_elem_state_t* nvram_lookup(int32_t id) {
  if (id >= 0 && id < NVRAM_CLONE_ELEMS) return &nvramCloneState[id];
  if (id >= NVRAM_NOCLONE_FIRST_ID && id < NVRAM_NOCLONE_FIRST_ID + NVRAM_NOCLONE_ELEMS)
    return &nvramNoCloneState[id - NVRAM_NOCLONE_FIRST_ID];
  return nullptr;
}

bool nvram_slot_good(const uint8_t* slot, uint32_t size) {
  return crc16_ccitt(slot + NVRAM_SLOT_HEAD, size) == le16(slot + NVRAM_SLOT_CRC_OFS);
}

// nvram_newer_copy → 0 or 1, the newer of the good copies of the record at rec, or -1 when none is good.
int nvram_newer_copy(const uint8_t* rec, uint32_t size) {
  const uint8_t* copy1 = rec + nvram_slot_bytes(size);
  const bool good0 = nvram_slot_good(rec, size);
  const bool good1 = nvram_slot_good(copy1, size);
  if (good0 && good1) {
    // Serial arithmetic: 0x0000 follows 0xFFFF; equal numbers keep copy 0.
    const uint16_t diff = static_cast<uint16_t>(le16(rec + NVRAM_SLOT_SEQ_OFS) - le16(copy1 + NVRAM_SLOT_SEQ_OFS));
    return (diff & 0x8000u) ? 1 : 0;
  }
  if (good0) return 0;
  if (good1) return 1;
  return -1;
}

uint8_t* nvram_record(const nvram_elem_state_t& e, uint32_t idx) {
  return e.image + static_cast<size_t>(idx) * 2u * nvram_slot_bytes(e.desc->size);
}

void nvram_release() {
  for (const nvram_region_t& r : nvramRegions) {
    for (int i = 0; i < r.count; i++) {
      std::free(r.state[i].image);
      r.state[i] = {};
    }
  }
}

// nvram_setup_region → the bytes the region uses, or -1 (logged) when it does not fit or memory is short.
long nvram_setup_region(const nvram_region_t& r) {
  uint32_t used = 0;
  for (int i = 0; i < r.count; i++) {
    const nvram_elem_t& d = r.elems[i];
    if (d.id != r.first_id + i) syslogx(147, "nvram_dbs_init: VKT wrong id %d, expected %d", r.first_id + i, d.id);
    const uint32_t bytes = nvram_elem_bytes(d);
    if (bytes > r.limit - used) {
      syslogx(146, "nvram_dbs_init%s with element %d the assigned nvram size is exceeded!", r.tag, d.id);
      return -1;
    }
    nvram_elem_state_t& e = r.state[i];
    e.desc = &d;
    e.offset = r.base + used;
    used += bytes;
    if (bytes == 0) continue; // an empty element keeps its place and has no records
    e.image = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (e.image == nullptr) {
      syslogx(147, "nvram_dbs_init: VKT out of memory");
      return -1;
    }
    // The kernel side fills the image with the stored bytes. Going on without
    // them would read every copy as bad and reset data that are intact.
    if (kfx_syscall(KFX_SYSCALL(42, 5), reinterpret_cast<kfx_word_t>(e.image), bytes, e.offset) != 0) {
      const int err = errno;
      syslogx(146, "nvram_dbs_init: stored data of element %d (offset 0x%x, %u bytes) cannot be read: %s", d.id,
              static_cast<unsigned>(e.offset), static_cast<unsigned>(bytes), errno_text(err));
      return -1;
    }
  }
  return used;
}

// nvram_request → the element of a request, with *len cut to its record size,
// or nullptr (logged) when the store is not set up or id or idx lie outside the tables.
nvram_elem_state_t* nvram_request(nvram_side_t& side, int32_t id, uint32_t idx, uint32_t* len) {
  if (!nvram_dbs_ready.load()) {
    if (syslog_flood_pass(&side.reject_flood))
      syslogx(147, "%s: request rejected init not done, id %d idx %d", side.fn, id, static_cast<int>(idx));
    return nullptr;
  }
  nvram_elem_state_t* e = nvram_lookup(id);
  if (e == nullptr) {
    if (syslog_flood_pass(&side.unknown_flood))
      syslogx(147, "%s: VKT unknown id %d idx %d", side.fn, id, static_cast<int>(idx));
    return nullptr;
  }
  if (*len > e->desc->size) {
    if (nvram_first(side.len_once)) syslogx(147, "%s: VKT %s", side.fn, side.too_long);
    *len = e->desc->size;
  }
  if (idx >= e->desc->count) {
    if (nvram_first(side.index_once)) syslogx(147, "%s: VKT index too high", side.mirror_fn);
    return nullptr;
  }
  return e;
}

int nvram_put(int code, int32_t id, uint32_t idx, const void* src, uint32_t len) {
  nvram_elem_state_t* e = nvram_request(nvramWriteSide, id, idx, &len);
  if (e == nullptr) return -1;
  const uint32_t size = e->desc->size;
  uint8_t* rec = nvram_record(*e, idx);
  const uint32_t slot_bytes = nvram_slot_bytes(size);
  const int newer = nvram_newer_copy(rec, size);
  uint8_t* target = newer < 0 ? rec : rec + (newer == 0 ? slot_bytes : 0);
  const uint16_t seq =
      newer < 0 ? 0 : static_cast<uint16_t>(le16(rec + newer * slot_bytes + NVRAM_SLOT_SEQ_OFS) + 1u);
  if (src == nullptr) return 0;

  std::memcpy(target + NVRAM_SLOT_HEAD, src, len);
  put_le16(target + NVRAM_SLOT_SEQ_OFS, seq);
  put_le16(target + NVRAM_SLOT_CRC_OFS, crc16_ccitt(target + NVRAM_SLOT_HEAD, size));
  // The whole slot goes over, not only the head and the bytes just written: the
  // CRC covers every data byte, and after a refused write the image's bytes beyond
  // len differ from the stored ones, so a shorter hand-over would store a copy
  // whose CRC fails and lose this record at the next start.
  const long rc = kfx_syscall(code, reinterpret_cast<kfx_word_t>(target), slot_bytes,
                              e->offset + static_cast<uint32_t>(target - e->image));
  return rc == 0 ? static_cast<int>(len) : 0;
}

}  // namespace

int nvram_dbs_init() {
  long used[2];
  for (int r = 0; r < 2; r++) {
    used[r] = nvram_setup_region(nvramRegions[r]);
    if (used[r] < 0) {
      nvram_release();
      syslogx(146, "nvram_dbs_init: the persistent records are not available, nothing was reset");
      return 0;
    }
  }
  nvram_dbs_ready.store(true);
  syslogx(151, "nvram_dbs_init: used space for VKT NV doublestore clone: %d (%d), no clone: %d (%d)",
          static_cast<int>(used[0]), static_cast<int>(NVRAM_CLONE_LIMIT), static_cast<int>(used[1]),
          static_cast<int>(NVRAM_NOCLONE_LIMIT));
  return 1;
}

int nvram_dbs_read(int32_t id, uint32_t idx, void* dst, uint32_t len) {
  const nvram_elem_state_t* e = nvram_request(nvramReadSide, id, idx, &len);
  if (e == nullptr) return -1;
  const uint32_t size = e->desc->size;
  const uint8_t* rec = nvram_record(*e, idx);
  const int newer = nvram_newer_copy(rec, size);
  if (newer < 0) {
    if (nvram_first(nvramReadSide.index_once))
      syslogx(147, "nvram_get_mirror_ptr_read: VKT mirror id %d index %d could not be determined, CRC failed", id,
              static_cast<int>(idx));
    return -1;
  }
  if (dst == nullptr) return 0;
  std::memcpy(dst, rec + newer * nvram_slot_bytes(size) + NVRAM_SLOT_HEAD, len);
  return static_cast<int>(len);
}

int nvram_dbs_write(int32_t id, uint32_t idx, const void* src, uint32_t len) {
  return nvram_put(KFX_SYSCALL(42, 4), id, idx, src, len);
}

int nvram_dbs_write_lowprio(int32_t id, uint32_t idx, const void* src, uint32_t len) {
  return nvram_put(KFX_SYSCALL(42, 13), id, idx, src, len);
}

long nvram_dbs_elem_offset(int32_t id) {
  const nvram_elem_state_t* e = nvram_dbs_ready.load() ? nvram_lookup(id) : nullptr;
  return e == nullptr ? -1 : static_cast<long>(e->offset);
}

void nvram_dbs_test_reset() {
  nvram_dbs_ready.store(false);
  nvram_release();
  for (nvram_side_t* side : {&nvramReadSide, &nvramWriteSide}) {
    side->len_once.store(false);
    side->index_once.store(false);
  }
}
