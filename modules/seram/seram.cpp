// Calibration memory: the page descriptor, start-up, page switches and the calibration tool's memory operations.
#include "seram.h"

#include <cstring>

#include "crc.h"
#include "seram_tamperproof.h"
#include "seram_vc_handover.h"
#include "syslog.h"

namespace {
constexpr int PRIO_CRIT = 146;
constexpr int PRIO_ERROR = 147;
constexpr int PRIO_INFO = 150;
constexpr int PRIO_DEBUG = 151;

// Describes one region in memory pointers and in virtual addresses. Both ends are exclusive: start
// 0x1000 with size 0x100 gives a virtual end of 0x1100, the first address after the region.
seram_region_t region(uint32_t virt_start, uint32_t size) {
  return {seram_base() + virt_start, seram_base() + virt_start + size, virt_start, virt_start + size, size};
}

// Virtual bounds of the regions the tests below name; fixed, so they hold before start-up too.
struct bounds_t {
  uint32_t start;
  // A length rather than an end address, so tests have to add it to start, and in_region does that
  // in 64 bits.
  uint32_t size;
};
// These constants repeat the bounds that seramInitialize puts into SeramInfo. A change to a
// region's address or size belongs in the SERAM_ constants, so that both follow.
constexpr bounds_t REF{SERAM_REFPAGE_ADDR, SERAM_PAGE_SIZE};
constexpr bounds_t WORK{SERAM_WORKPAGE_ADDR, SERAM_PAGE_SIZE};
constexpr bounds_t SIG{SERAM_SIGPAGE_ADDR, SERAM_SIGPAGE_SIZE};
constexpr bounds_t ADAPT{SERAM_ADAPT_ADDR, SERAM_ADAPT_SIZE};
constexpr bounds_t ADAPTVOL{SERAM_ADAPTVOL_ADDR, SERAM_ADAPTVOL_SIZE};

// Half-open test: with start 0x1000 and size 0x100, 0x10FF is inside and 0x1100 is not. The
// address is 64 bits wide so that callers can pass a sum of address and length that no longer fits
// in 32 bits, and the end is widened for the same reason.
bool in_region(const bounds_t& r, uint64_t addr) { return r.start <= addr && addr < uint64_t{r.start} + r.size; }

// The memory address of a virtual address, as printed in the refusal messages (low 32 bits).
unsigned mem32(uint64_t addr) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(seram_base()) + addr); }

// A range that may end exactly at the area's end (reads, checksums).
bool range_to_end(uint32_t addr, uint32_t len) { return uint64_t{addr} + len <= SERAM_AREA_SIZE; }
// A range whose end must lie strictly below the area's end (downloads, copies).
bool range_below_end(uint32_t addr, uint32_t len) { return uint64_t{addr} + len < SERAM_AREA_SIZE; }

// The loaded identifier as text, whatever the stored bytes hold.
void loaded_epk(char (&out)[SERAM_EPK_FIELD]) {
  // Copies a fixed number of bytes without looking for a terminator, because the loaded bytes may
  // not contain one.
  memcpy(out, seram_area.work.EPK.v, SERAM_EPK_MAX);
  // Ends the text even if all copied bytes are non-zero, so that printing it with %s stays inside
  // the buffer. This needs SERAM_EPK_FIELD to be larger than SERAM_EPK_MAX.
  out[SERAM_EPK_MAX] = 0;
}

// Steps 3 to 5 of the start-up: the stored data set is in the working page and acceptable.
bool load_and_check() {
  // Loads straight into the working page, so a failed or rejected load can leave that page
  // changed. The caller has to restore it whenever this function returns false.
  if (seramLoadRefPageFromMedia(seram_area.work.raw, SERAM_DATASET_SIZE) != 0) {
    SYSLOGX_LIMITED(PRIO_CRIT, "seramReadRefpageBin() cannot load RefPage. Use default data");
    return false;
  }
  // The identifier is compared before the checksum, so a data set with a different identifier is
  // reported as such, even if its checksum is wrong as well. The comparison ends at the terminator
  // or after SERAM_EPK_FIELD characters.
  if (strncmp(EPK, seram_area.work.EPK.v, SERAM_EPK_FIELD) != 0) {
    char loaded[SERAM_EPK_FIELD];
    loaded_epk(loaded);
    SYSLOGX_LIMITED(PRIO_CRIT, "SERAM: EPK does not match, use default data '%s' vs '%s'", EPK, loaded);
    return false;
  }
  // Keeps the calculated checksum, not the stored one, and keeps it even when the comparison below
  // fails. If loading or the identifier check fails first, the field is not written here.
  SeramInfo.startup_crc = seram_dataset_crc(seram_area.work.raw);
  const uint8_t* cell = seram_area.work.raw + SERAM_CRC_OFFSET;
  // Joins the stored checksum low byte first: bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
  // Reading single bytes makes the result independent of the processor's byte order and of the
  // cell's alignment.
  const uint16_t stored = static_cast<uint16_t>(cell[0] | cell[1] << 8);
  if (SeramInfo.startup_crc != stored) {
    SYSLOGX_LIMITED(PRIO_CRIT, "SERAM: Refpage corrupted (Wrong CRC)");
    return false;
  }
  return true;
}
}  // namespace

// Zero until seramInitialize fills it in, so its pointers are null and its sizes 0 before
// start-up.
seram_info_t SeramInfo{};
std::atomic<uint64_t> seramErrorToggle{0};

// Fills the descriptor, then loads and checks the stored data set, and only then touches the
// reference page. Returns 1 if the data set was accepted and the shell commands were registered,
// otherwise 0. The descriptor is complete even when the data set is refused, because it is filled
// first.
int seramInitialize() {
  SeramInfo.epk = seramGetEPKPtr();
  SeramInfo.workpage_offset = SERAM_WORKPAGE_ADDR;
  // The negated base address. Added to a memory address it gives the virtual one; subtracted from
  // a virtual address it gives the memory one. With a base of 0x10000000, memory address
  // 0x10000048 plus this offset is 0x48.
  SeramInfo.virt_to_mem_offset = -static_cast<intptr_t>(reinterpret_cast<uintptr_t>(seram_base()));
  SeramInfo.epk_offset = SERAM_EPK_OFFSET;
  SeramInfo.region[SERAM_REGION_AREA] = region(0, SERAM_AREA_SIZE);
  SeramInfo.region[SERAM_REGION_REF] = region(SERAM_REFPAGE_ADDR, SERAM_PAGE_SIZE);
  // A payload region starts at the same address as its page and differs only in length, so an
  // address can belong to both.
  SeramInfo.region[SERAM_REGION_REF_PAYLOAD] = region(SERAM_REFPAGE_ADDR, SERAM_PAYLOAD_SIZE);
  SeramInfo.region[SERAM_REGION_WORK] = region(SERAM_WORKPAGE_ADDR, SERAM_PAGE_SIZE);
  SeramInfo.region[SERAM_REGION_WORK_PAYLOAD] = region(SERAM_WORKPAGE_ADDR, SERAM_PAYLOAD_SIZE);
  SeramInfo.region[SERAM_REGION_SIG] = region(SERAM_SIGPAGE_ADDR, SERAM_SIGPAGE_SIZE);
  SeramInfo.region[SERAM_REGION_ADAPT] = region(SERAM_ADAPT_ADDR, SERAM_ADAPT_SIZE);
  SeramInfo.region[SERAM_REGION_ADAPTVOL] = region(SERAM_ADAPTVOL_ADDR, SERAM_ADAPTVOL_SIZE);

  if (SeramInfo.region[SERAM_REGION_REF].size != SeramInfo.region[SERAM_REGION_WORK].size) {
    SYSLOGX_LIMITED(PRIO_CRIT, "seramInitialize: Seram DATA/REF size different, reprogram the ECU");
    return 0;
  }
  if (!load_and_check()) {
    SYSLOGX_LIMITED(PRIO_CRIT, "SERAM: Please reprogram the dataset in order to start the ECU");
    // Replaces whatever the failed load left in the working page with the data still in the
    // reference page. This works only because the reference page has not been written before this
    // point.
    memcpy(seram_area.work.raw, seram_area.ref.raw, SERAM_PAYLOAD_SIZE);
    return 0;
  }
  (void)seramWriteUnProtectPage();
  // Runs only after all checks have passed, so a rejected data set never replaces the defaults in
  // the reference page. Afterwards both pages hold the same data set.
  memcpy(seram_area.ref.raw, seram_area.work.raw, SERAM_DATASET_SIZE);
  (void)seramWriteProtectPage();
  // Comes after the copy, so that readers directed to the reference page find the accepted data
  // set there.
  seramSetRefpageActive();
  seramTamperProofSetDefaultExclude();
  seramTamperProofGenerateIncludeList();
  // A failed registration gives 0 although the data set is already in both pages and the reference
  // page is active, so 0 alone does not mean that the defaults are in use.
  return seram_registerShell() ? 1 : 0;
}

void seramSetRefpageActive() {
  // Switching is one atomic store and copies nothing, so values changed in the working page stay
  // there and return to view at the next switch back.
  seramActiveOffset.store(SERAM_REFPAGE_ADDR);
  SYSLOGX_LIMITED(PRIO_INFO, "SERAM: REFPAGE ACTIVE");
}

void seramSetWorkpageActive() {
  // The working page becomes active with its present contents. To start from the reference values,
  // copy them over with seramCopyPage first.
  seramActiveOffset.store(SERAM_WORKPAGE_ADDR);
  SYSLOGX_LIMITED(PRIO_INFO, "SERAM: WORKPAGE ACTIVE");
}

// The result is a snapshot: a pointer obtained before a page switch keeps pointing to the old
// page, so fetch it again after switching.
uint8_t* seramGetActivePage() { return seram_base() + SERAM_REFPAGE_ADDR + seramActiveOffset.load(); }

// These five tests return 1 or 0 for a single virtual address and say nothing about the bytes
// after it. A caller with a range has to check its end separately, as seramDownload does.
int seramVirtualAddrIsRefpage(uint32_t addr) { return in_region(REF, addr); }
int seramVirtualAddrIsWorkpage(uint32_t addr) { return in_region(WORK, addr); }
int seramVirtualAddrIsSignalpage(uint32_t addr) { return in_region(SIG, addr); }
int seramVirtualAddrIsAdaptpage(uint32_t addr) { return in_region(ADAPT, addr); }
int seramVirtualAddrIsAdaptVolatilepage(uint32_t addr) { return in_region(ADAPTVOL, addr); }

uint32_t seramGetVirtualRefpageAddr() { return SERAM_REFPAGE_ADDR; }
uint32_t seramGetRefpageSize() { return SERAM_PAGE_SIZE; }
uint32_t seramGetVirtualWorkpageAddr() { return SERAM_WORKPAGE_ADDR; }
uint32_t seramGetWorkpageSize() { return SERAM_PAGE_SIZE; }
uint32_t seramGetVirtualAdaptAddr() { return SERAM_ADAPT_ADDR; }
// Getters with Virtual in their name return an address relative to the area's start; those
// returning uint8_t* add the base and give a pointer that can be dereferenced. Only the virtual
// form suits the memory functions below.
uint8_t* seramGetAdaptAddr() { return seram_base() + SERAM_ADAPT_ADDR; }
uint32_t seramGetAdaptSize() { return SERAM_ADAPT_SIZE; }
uint32_t seramGetVirtualAdaptVolatileAddr() { return SERAM_ADAPTVOL_ADDR; }
uint8_t* seramGetAdaptVolatileAddr() { return seram_base() + SERAM_ADAPTVOL_ADDR; }
uint32_t seramGetAdaptVolatileSize() { return SERAM_ADAPTVOL_SIZE; }
uint32_t seramGetVirtualSignalpageAddr() { return SERAM_SIGPAGE_ADDR; }
uint8_t* seramGetSignalpageAddr() { return seram_base() + SERAM_SIGPAGE_ADDR; }
uint32_t seramGetSignalpageSize() { return SERAM_SIGPAGE_SIZE; }

// Writes a block from the tool into the area and returns 1, or returns 0 without writing if a
// check fails. A length of 0 with a valid source and address passes and copies nothing. The
// reference page is written through seramCopyPage instead.
int seramDownload(uint32_t addr, const void* src, uint32_t len) {
  // Compares for equality, so only a block that begins exactly at the active offset triggers the
  // stop; the following blocks of the same page do not repeat it. This happens ahead of the checks
  // below.
  if (addr == seramActiveOffset.load()) {
    SYSLOGX_LIMITED(PRIO_DEBUG, "seramDownload(): stopped AWM scheduler due to CalPage download");
    // The handler is optional, and a null pointer means there is nothing to stop. It is loaded
    // once into a local variable, so the pointer tested is the pointer called, even if another
    // thread changes it in between.
    if (void (*stop)() = seram_vc_stop.load(std::memory_order_acquire)) stop();
  }
  // Widened before adding, so the sum cannot wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010 and is
  // refused, where a 32-bit sum would give 0x10 and look valid.
  const uint64_t end = uint64_t{addr} + len;
  // The end must stay below the area's size. In an area of 0x1000 bytes, address 0xFF0 with length
  // 0x10 ends at 0x1000 and is refused here, though seramReadMemory would accept it.
  if (!src || !range_below_end(addr, len)) return 0;
  // Refuses a block that starts in the reference page or whose end falls in it. The end is the
  // address after the last byte, so a block stopping directly in front of the page is refused too.
  if (seramVirtualAddrIsRefpage(addr) || in_region(REF, end)) return 0;
  const bool adapt = seramVirtualAddrIsAdaptVolatilepage(addr);
  // A block starting in the volatile adapt region must not run out of it, but may fill it to the
  // last byte. With start 0x1000 and size 0x100, address 0x10F0 accepts length 0x10 and refuses
  // 0x11.
  if (adapt && end > uint64_t{ADAPTVOL.start} + ADAPTVOL.size) return 0;
  // memmove, because the source may itself lie in the area and overlap the destination.
  memmove(seram_base() + addr, src, len);
  // Passes adapt data on to the registered handler, if there is one, after the area has been
  // updated, so the handler finds the new values in place. The 16-bit length is exact as long as
  // SERAM_ADAPTVOL_SIZE does not exceed 65535.
  if (void (*store)(const void*, uint8_t*, uint16_t) = seram_adj_download.load(std::memory_order_acquire); adapt && store)
    store(src, seram_base() + addr, static_cast<uint16_t>(len));
  return 1;
}

// Copies within the area between two virtual addresses and returns 1, or 0 without copying if
// either range reaches the area's end. Unlike seramDownload it accepts the reference page as
// destination and calls no handler.
int seramCopyPage(uint32_t dst, uint32_t src, uint32_t len) {
  if (!range_below_end(src, len) || !range_below_end(dst, len)) return 0;
  // Evaluated once and used on both sides of the copy, so unprotecting and protecting stay paired.
  // Keep any new early return outside that pair.
  const bool into_ref = seramVirtualAddrIsRefpage(dst);
  if (into_ref) (void)seramWriteUnProtectPage();
  // The two ranges may overlap; memmove then still delivers the original source bytes.
  memmove(seram_base() + dst, seram_base() + src, len);
  if (into_ref) (void)seramWriteProtectPage();
  return 1;
}

int seramReadMemory(void* dst, uint32_t addr, uint32_t len) {
  // A range ending exactly at the area's end is allowed, so the last byte can be read. A null
  // destination is refused with the same message as a bad range, so that message does not prove
  // the address was wrong.
  if (!dst || !range_to_end(addr, len)) {
    SYSLOGX_LIMITED(PRIO_ERROR,
                    "seramReadMemory(): Access denied, requested virtual address: 0x%x, actual address: 0x%x, size: 0x%x",
                    addr, mem32(addr), len);
    return 0;
  }
  // memcpy requires that the ranges do not overlap, so the destination must be a buffer outside
  // the part being read.
  memcpy(dst, seram_base() + addr, len);
  return 1;
}

// Applies the same limit as seramReadMemory and seramBuildChksum, so a caller can test a range
// beforehand without causing a log entry. It checks only the area's bounds, not which region the
// range lies in.
int seramVirtualAddrRangeIsReadAccessAllowed(uint32_t addr, uint32_t len) { return range_to_end(addr, len); }

// Calculates the checksum of the bytes as they are at the time of the call, in whichever page the
// address names; the active page plays no part.
uint16_t seramBuildChksum(uint32_t addr, uint32_t len) {
  if (!range_to_end(addr, len)) {
    SYSLOGX_LIMITED(PRIO_ERROR, "seramBuildChksum(): Access denied: virt. address: 0x%x, actual addressFrom: 0x%x, size: 0x%x",
                    addr, mem32(addr), len);
    // 0 can also be a genuine checksum, so the return value alone does not reveal a refusal.
    // Callers that need to know should test the range first with
    // seramVirtualAddrRangeIsReadAccessAllowed.
    return 0;
  }
  return crc16_ccitt(seram_base() + addr, len);
}

// Flips the value between 0 and SERAM_ERROR_TOGGLE_ON on each call. Load and store are two
// separate steps, so the alternation relies on there being one caller at a time; readers may look
// at any moment and see one of the two values.
void seram_1s() { seramErrorToggle.store(seramErrorToggle.load() != 0 ? 0 : SERAM_ERROR_TOGGLE_ON); }

// Both functions only report success and change no access rights. The callers in this file ignore
// the result but still place the pair around their writes to the reference page.
int seramWriteUnProtectPage() { return 1; }
int seramWriteProtectPage() { return 1; }
