// Diagnostic services over XCP: one table of services, the two buffers and the pending write.
#include "diag_service.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "clock.h"
#include "error_mgr.h"
#include "meas_drives.h"
#include "nvramst.h"
#include "seram_layout.h"
#include "syslog.h"
#include "timeserv.h"

namespace {
// Answers a diagnostic request by looking its number up in a table and running the matching
// function, which puts its bytes in the upload buffer and fills an Answer that diagService turns
// into addresses and answer bytes. Setting the clock takes two requests: one marks the write as
// pending and offers the download buffer, and after the buffer is filled the write service applies
// it. The buffers and the pending number are shared, so an answer lasts only until another service
// overwrites it. The helpers at the end map the advertised addresses onto the buffers.
constexpr int LOG_ERR = 147;
constexpr int LOG_INFO = 150;
constexpr uint16_t SVC_WRITE = 0x8020;
constexpr uint16_t SVC_PREPARE_CLOCK = 0x808C;
constexpr uint32_t CLOCK_PARAM_BYTES = 4;
constexpr float TEMP_OFFSET = 40.0f;
constexpr uint32_t ERROR_DATA_MAX = DIAG_UPLOAD_SIZE - 1;
// answer_bytes copies without checking the length, so the longest text answers have to fit by
// construction.
static_assert(DIAG_CARID_TEXT_MAX < DIAG_UPLOAD_SIZE && NVRAMST_TEXT_LEN < DIAG_UPLOAD_SIZE);

// What a service did: the bytes it answered in the upload buffer (or -1: none) and its answer byte 1.
struct Answer {
  // Zero is not the same as -1: an empty answer still hands out the upload address, while a
  // negative count gives address 0.
  int uploaded = -1;
  uint8_t b1 = 0;
  bool prepared = false; // the download buffer awaits the parameters of a write
};
using service_fn = bool (*)(Answer* a);

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// n must not exceed DIAG_UPLOAD_SIZE. b1 is passed separately because it is not always the count:
// clearing the errors uploads one byte but answers 0.
bool answer_bytes(Answer* a, const void* src, uint32_t n, uint8_t b1) {
  memcpy(diagUploadBuffer, src, n);
  a->uploaded = static_cast<int>(n);
  a->b1 = b1;
  return true;
}
bool answer_text(Answer* a, const char* text) { // with its terminator
  // A text of 3 characters uploads 4 bytes and answers 4. The count has to fit the single answer
  // byte.
  const uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
  return answer_bytes(a, text, n, static_cast<uint8_t>(n));
}
bool answer_be32(Answer* a, uint32_t v) {
  uint8_t b[4];
  put_be32(b, v);
  return answer_bytes(a, b, sizeof b, sizeof b);
}

// Writes no terminator and returns the length, so that a caller can append. strnlen also bounds an
// EPK that has no NUL within SERAM_EPK_MAX.
uint32_t epk_text(char* out, uint32_t room) {
  const char* epk = seramGetEPKPtr();
  uint32_t n = static_cast<uint32_t>(strnlen(epk, SERAM_EPK_MAX));
  if (n > room) n = room;
  memcpy(out, epk, n);
  return n;
}

bool svc_version(Answer* a) { return answer_text(a, DIAG_INTERFACE_VERSION); }
bool svc_product(Answer* a) { return answer_text(a, DIAG_PRODUCT_NAME); }
bool svc_devinfo_text(Answer* a, long (*get)(char*)) {
  char t[NVRAMST_TEXT_LEN];
  if (get(t) == -1) return false;
  // The whole field goes out, whatever the length of the text in it.
  return answer_bytes(a, t, NVRAMST_TEXT_LEN, NVRAMST_TEXT_LEN);
}
bool svc_part(Answer* a) { return svc_devinfo_text(a, nvramst_get_partNumber); }
bool svc_serial(Answer* a) { return svc_devinfo_text(a, nvramst_get_serialNumber); }
bool svc_epk(Answer* a) {
  char t[SERAM_EPK_MAX];
  uint32_t n = epk_text(t, sizeof t);
  return answer_bytes(a, t, n, static_cast<uint8_t>(n));
}
bool svc_none(Answer* a) {
  a->b1 = 0;
  return true;
}
bool svc_lifetime(Answer* a) {
  uint32_t s = 0;
  if (nvramst_get_lifeTime(&s) == -1) return false;
  // Copied in the machine's own byte order, unlike the file counts and the clock, which leave
  // big-endian.
  return answer_bytes(a, &s, sizeof s, sizeof s);
}
bool svc_epk_carid(Answer* a) {
  char t[DIAG_CARID_TEXT_MAX + 1];
  uint32_t n = epk_text(t, DIAG_CARID_TEXT_MAX);
  // The newline is added only if there is room, and the car ID gets what is left. An EPK of 10
  // characters and a car ID of 5 make 16 bytes, without a NUL; an EPK that fills the limit leaves
  // no car ID.
  if (n < DIAG_CARID_TEXT_MAX) t[n++] = '\n';
  char car[DIAG_CARID_TEXT_MAX + 1];
  diagService_GetCarId(car, sizeof car);
  const uint32_t c = static_cast<uint32_t>(strnlen(car, DIAG_CARID_TEXT_MAX - n));
  memcpy(t + n, car, c);
  n += c;
  return answer_bytes(a, t, n, static_cast<uint8_t>(n));
}
// The stored maximum + 40 °C as one byte, saturated (an unreadable or NaN maximum reads 0).
bool svc_max_temp(Answer* a) {
  float t = 0;
  if (nvramst_get_maxTECU(&t) == -1) return false;
  const float v = std::round(t + TEMP_OFFSET);
  // The negated test also catches NaN, and both limits come before the cast because converting an
  // out-of-range float is undefined. 85.4 gives 125, -50 gives 0 and 230 gives 255.
  const uint8_t b = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
  return answer_bytes(a, &b, 1, 1);
}
bool svc_error_data(Answer* a) {
  // The records are written straight into the upload buffer. Byte 1 carries their number, not
  // their size in bytes, and a negative result fails the service.
  const int records = error_mgr_get_data(diagUploadBuffer, ERROR_DATA_MAX);
  a->uploaded = records * static_cast<int>(sizeof(error_mgr_diag_t));
  a->b1 = static_cast<uint8_t>(records);
  return records >= 0;
}
bool svc_error_state(Answer* a) {
  uint8_t s = 0;
  if (error_mgr_get_state(&s) != 0) return false;
  return answer_bytes(a, &s, 1, 1);
}
bool svc_error_version(Answer* a) {
  uint8_t v = 0;
  // Success is 1 here, while error_mgr_get_state and error_mgr_clear_all report it as 0.
  if (error_mgr_get_version(&v) != 1) return false;
  return answer_bytes(a, &v, 1, 1);
}
bool svc_files_part1(Answer* a) { return answer_be32(a, meas_maxFileCnt_part1); }
bool svc_files_part2(Answer* a) { return answer_be32(a, meas_maxFileCnt_part2); }
bool svc_files_usb(Answer* a) { return answer_be32(a, meas_maxFileCnt_usb); }
bool svc_write(Answer* a) {
  a->b1 = 0;
  return diagService_write(diagDownloadBuffer) == 1;
}
bool svc_clear_errors(Answer* a) {
  if (error_mgr_clear_all() != 0) return false;
  const uint8_t zero = 0;
  return answer_bytes(a, &zero, 1, 0);
}
bool svc_read_clock(Answer* a) {
  timespec now{};
  if (plat_clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return answer_be32(a, static_cast<uint32_t>(now.tv_sec));
}
bool svc_prepare_clock(Answer* a) {
  // Nothing is set yet: this number is what diagService_write later switches on to choose how to
  // read the download buffer.
  diagWriteCMDActive = SVC_PREPARE_CLOCK;
  a->prepared = true;
  a->b1 = CLOCK_PARAM_BYTES;
  return true;
}

struct Service {
  uint16_t number;
  service_fn fn;
};
// Numbers must be unique, since the lookup keeps the last match. Two numbers may share a function,
// as 0x8004 and 0x8005 do.
constexpr Service SERVICES[] = {
    {0x8000, svc_version},      {0x8001, svc_product},      {0x8002, svc_part},
    {0x8003, svc_serial},       {0x8004, svc_epk},          {0x8005, svc_epk},
    {0x8006, svc_none},         {0x8007, svc_lifetime},     {0x8008, svc_epk_carid},
    {0x8009, svc_max_temp},     {0x800A, svc_error_data},   {0x800B, svc_error_state},
    {0x800C, svc_error_version}, {0x8010, svc_files_part1}, {0x8011, svc_files_part2},
    {0x8018, svc_files_usb},    {SVC_WRITE, svc_write},     {0x8040, svc_clear_errors},
    {0x808B, svc_read_clock},   {SVC_PREPARE_CLOCK, svc_prepare_clock},
};

// The clock from 4 big-endian bytes of seconds since 1970, handed to the time service.
int write_clock(const uint8_t* buf) {
  // Bytes 00 01 51 80 give 86400, one day. Widening before the shift keeps a high first byte out
  // of the sign bit.
  const uint32_t s = uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 | uint32_t{buf[2]} << 8 | buf[3];
  timespec t{};
  t.tv_sec = static_cast<time_t>(s);
  date_kfx_t d{};
  if (conv_time_to_date(&t, &d) != 1) return 0;
  syslogx(LOG_INFO, "DIAG_SERVICE_SET_DATE_TIME: RTC set to %.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d", d.DAY, d.MONTH,
          d.YEAR, d.HOUR, d.MINUTE, d.SECOND, d.MILLISECOND);
  // Two fields go into each word, the first in the low half: year 2024 and month 5 give
  // 0x000507E8.
  timeserv_newSystemTime(uint32_t{d.YEAR} | uint32_t{d.MONTH} << 16, uint32_t{d.DAY} | uint32_t{d.HOUR} << 16,
                         uint32_t{d.MINUTE} | uint32_t{d.SECOND} << 16, d.MILLISECOND);
  return 1;
}

bool in_range(uint32_t addr, uint32_t size, uint32_t base, uint32_t room) {
  // The sums are 64-bit so that they cannot wrap: in 32 bits, address 0xFFFFFFFF with size 2 would
  // end at 1 and pass.
  return addr >= base && uint64_t{addr} + size <= uint64_t{base} + room;
}
}  // namespace

uint8_t diagUploadBuffer[DIAG_UPLOAD_SIZE];
uint8_t diagDownloadBuffer[DIAG_DOWNLOAD_SIZE];
uint16_t diagWriteCMDActive = 0;

int diagService(uint16_t number, const uint8_t*, uint32_t* uplAddr, uint8_t* b1, uint8_t* b2, uint32_t* dwnAddr) {
  const Service* svc = nullptr;
  for (const Service& s : SERVICES)
    if (s.number == number) svc = &s;
  if (!svc) {
    SYSLOGX_LIMITED(LOG_ERR, "diagService(): %x is an not supported service id!", number);
    return 1;
  }
  Answer a;
  // On failure the output parameters keep the caller's values; they are written only after the
  // service succeeded.
  if (!svc->fn(&a)) return 1;
  *uplAddr = a.uploaded >= 0 ? DIAG_UPLOAD_ADDR : 0;
  *dwnAddr = a.prepared ? DIAG_DOWNLOAD_ADDR : 0;
  *b1 = a.b1;
  *b2 = 0;
  return 0;
}

int diagService_write(const uint8_t* buf) {
  switch (diagWriteCMDActive) {
    case SVC_PREPARE_CLOCK: return write_clock(buf);
    default: return 0; // nothing pending
  }
}

void diagService_GetProductName(char* buf, size_t size) {
  if (size) snprintf(buf, size, "%s", DIAG_PRODUCT_NAME);
}

void diagService_GetCarId(char* buf, size_t size) {
  if (!size) return;
  // The precision bounds the read, since the car ID may fill its field without a NUL.
  snprintf(buf, size, "%.*s", static_cast<int>(strnlen(carid_vkt_info, sizeof carid_vkt_info)), carid_vkt_info);
  if (buf[0]) return; // the data set names the car
  char serial[NVRAMST_TEXT_LEN] = {};
  // With no readable serial number the result is the product name and a bare underscore.
  if (nvramst_get_serialNumber(serial) == -1) serial[0] = 0;
  size_t n = 0;
  while (n < sizeof serial && serial[n] != ' ' && serial[n] != 0) n++;
  // The serial number ends at its first space or NUL, so "1234  " gives the product name followed
  // by "_1234".
  snprintf(buf, size, "%s_%.*s", DIAG_PRODUCT_NAME, static_cast<int>(n), serial);
}

bool diagService_addrInUplBuf(uint32_t addr, uint32_t size) {
  return in_range(addr, size, DIAG_UPLOAD_ADDR, DIAG_UPLOAD_SIZE);
}
bool diagService_addrInDwnBuf(uint32_t addr, uint32_t size) {
  return in_range(addr, size, DIAG_DOWNLOAD_ADDR, DIAG_DOWNLOAD_SIZE);
}
// No check here or in diagService_dwnPtr: the address must first have passed the matching range
// test, or the pointer lies outside the buffer.
uint8_t* diagService_uplPtr(uint32_t addr) { return diagUploadBuffer + (addr - DIAG_UPLOAD_ADDR); }
uint8_t* diagService_dwnPtr(uint32_t addr) { return diagDownloadBuffer + (addr - DIAG_DOWNLOAD_ADDR); }
