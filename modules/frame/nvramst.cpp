// Device-information items read and written by item number through the kernel side's store.
#include "nvramst.h"

#include "appman.h"
#include "kfxcall.h"
#include "syslog.h"

namespace {
// Moves device-information items between caller buffers and the kernel side. Most getters and
// setters pass an item number and a buffer to one of two small templates, which make a single
// multiplexed call; function number 2 reads and 3 writes. The brick counter bypasses the templates
// because its value travels differently in both directions. No value is kept here, and the
// kernel's result goes back unchanged.
constexpr int R_READ = 2, R_WRITE = 3;
// The numbers select the item in the call, so they are written out and must not be renumbered; 7
// is not used here.
enum Item : kfx_word_t {
  ITEM_MAC = 0, ITEM_LIFE_TIME = 1, ITEM_MAX_TECU = 2, ITEM_PART_NUMBER = 3, ITEM_SERIAL_NUMBER = 4,
  ITEM_REVISION_ID = 5, ITEM_REV_DATES = 6, ITEM_CRASH_COUNTER = 8, ITEM_BRICK_COUNTER = 9, ITEM_MAX_TDISP = 10,
};

// Only the buffer's address goes along, no length, so the caller must supply room for the whole
// item, for example 16 characters for a part number. A null buffer gives -1, the same value as a
// failed call.
template <typename T>
long get_item(Item n, T* buf) {
  if (!buf) return -1;
  return kfxcall_mux(KFX_GROUP_DEVINFO, R_READ, n, nullptr, {kfx_addr(buf)});
}
template <typename T>
long set_item(Item n, T* buf) {
  if (!buf) return -1;
  return kfxcall_mux(KFX_GROUP_DEVINFO, R_WRITE, n, nullptr, {kfx_addr(buf)});
}
}  // namespace

// Leaves no state behind: the getters and setters do not check that it ran or succeeded.
int nvramst_init() {
  if (kfxcall_check(KFX_GROUP_DEVINFO) == -1) {
    syslogx(147, "nvramst_init %d: compatibility check failed", static_cast<int>(RtpIndex));
    return 0;
  }
  return 1;
}

long nvramst_get_mac(uint8_t* mac) { return get_item(ITEM_MAC, mac); }
long nvramst_get_lifeTime(uint32_t* seconds) { return get_item(ITEM_LIFE_TIME, seconds); }
long nvramst_get_maxTECU(float* degC) { return get_item(ITEM_MAX_TECU, degC); }
long nvramst_get_partNumber(char* text) { return get_item(ITEM_PART_NUMBER, text); }
long nvramst_get_serialNumber(char* text) { return get_item(ITEM_SERIAL_NUMBER, text); }
long nvramst_get_revisionID(uint32_t* id) { return get_item(ITEM_REVISION_ID, id); }
long nvramst_get_revDates(char* text) { return get_item(ITEM_REV_DATES, text); }
long nvramst_get_crashCounter(uint32_t* n) { return get_item(ITEM_CRASH_COUNTER, n); }
long nvramst_get_maxTDisp(float* degC) { return get_item(ITEM_MAX_TDISP, degC); }
// The brick counter answers in the result word.
long nvramst_get_brickCounter(uint32_t* n) {
  if (!n) return -1;
  return kfxcall_mux(KFX_GROUP_DEVINFO, R_READ, ITEM_BRICK_COUNTER, reinterpret_cast<int32_t*>(n), {});
}

long nvramst_set_mac(uint8_t* mac) { return set_item(ITEM_MAC, mac); }
long nvramst_set_lifeTime(uint32_t* seconds) { return set_item(ITEM_LIFE_TIME, seconds); }
long nvramst_set_maxTECU(float* degC) { return set_item(ITEM_MAX_TECU, degC); }
long nvramst_set_partNumber(char* text) { return set_item(ITEM_PART_NUMBER, text); }
long nvramst_set_serialNumber(char* text) { return set_item(ITEM_SERIAL_NUMBER, text); }
long nvramst_set_revisionID(uint32_t* id) { return set_item(ITEM_REVISION_ID, id); }
long nvramst_set_revDates(char* text) { return set_item(ITEM_REV_DATES, text); }
long nvramst_set_crashCounter(uint32_t* n) { return set_item(ITEM_CRASH_COUNTER, n); }
long nvramst_set_maxTDisp(float* degC) { return set_item(ITEM_MAX_TDISP, degC); }
// The brick counter travels as the buffer and its one-byte value.
long nvramst_set_brickCounter(uint8_t* n) {
  if (!n) return -1;
  return kfxcall_mux(KFX_GROUP_DEVINFO, R_WRITE, ITEM_BRICK_COUNTER, nullptr, {kfx_addr(n), *n});
}
