// Conversion pages: registration of a model's page into the shared rule table, address checks, and the converting copy.
#include "conv_pages.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "seram.h"
#include "syslog.h"

namespace {
constexpr int PRIO_ERROR = 147;
constexpr int PRIO_INFO = 150;

// ---- one row per type code: how a source is read, the clamp bounds, how a result is stored ----

template <class T>
float read_as(uintptr_t src) {
  T v;
  memcpy(&v, reinterpret_cast<const void*>(src), sizeof v);  // model values need not be aligned
  return static_cast<float>(v);
}

// The integer nearest y, halves away from zero (exact, unlike adding 0.5 in single precision),
// saturated to T; NaN gives 0. Float to integer conversion out of range is undefined in C++.
template <class T>
T round_saturate(float y) {
  if (std::isnan(y)) return 0;
  const double r = std::round(static_cast<double>(y));
  if (r <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

template <class T>
void store_int(float y, uint8_t* out) {
  const T v = round_saturate<T>(y);
  memcpy(out, &v, sizeof v);
}
void store_bool(float y, uint8_t* out) { out[0] = round_saturate<int32_t>(y) != 0 ? 1 : 0; }
void store_f32(float y, uint8_t* out) { memcpy(out, &y, sizeof y); }
void store_f64(float y, uint8_t* out) {
  const double d = y;
  memcpy(out, &d, sizeof d);
}
// A finite double beyond single precision's range becomes infinity explicitly (the clamp then
// bounds it); the plain conversion of such a value is undefined in C++.
float read_f64(uintptr_t src) {
  double d;
  memcpy(&d, reinterpret_cast<const void*>(src), sizeof d);
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return std::signbit(d) ? -INFINITY : INFINITY;
  return static_cast<float>(d);
}

struct conv_type_ops_t {
  float (*read)(uintptr_t src);
  float lower;  // clamp bounds of the type as a destination (single precision)
  float upper;
  void (*store)(float y, uint8_t* out);
};
// The 32-bit upper bounds are one above the type's largest value (single precision cannot hold
// it); the store saturates at the largest value.
constexpr conv_type_ops_t CONV_TYPE_OPS[] = {
    {read_as<uint8_t>, 0.0f, 1.0f, store_bool},                              // CONV_BOOL
    {read_as<uint8_t>, 0.0f, 255.0f, store_int<uint8_t>},                    // CONV_U8
    {read_as<int8_t>, -128.0f, 127.0f, store_int<int8_t>},                   // CONV_S8
    {read_as<uint16_t>, 0.0f, 65535.0f, store_int<uint16_t>},                // CONV_U16
    {read_as<int16_t>, -32768.0f, 32767.0f, store_int<int16_t>},             // CONV_S16
    {read_as<uint32_t>, 0.0f, 4294967296.0f, store_int<uint32_t>},           // CONV_U32
    {read_as<int32_t>, -2147483648.0f, 2147483648.0f, store_int<int32_t>},   // CONV_S32
    {read_as<float>, -FLT_MAX, FLT_MAX, store_f32},                          // CONV_F32
    {read_f64, -FLT_MAX, FLT_MAX, store_f64},                                // CONV_F64
};
static_assert(std::size(CONV_TYPE_OPS) == CONV_TYPES);

bool same_rule(const conv_rule_t& x, const conv_rule_t& y) { return x.factor == y.factor && x.offset == y.offset; }

// find_rule → the index of the first rule in rules[0, n) equal to r, or n.
uint32_t find_rule(const conv_rule_t* rules, uint32_t n, const conv_rule_t& r) {
  uint32_t i = 0;
  while (i < n && !same_rule(rules[i], r)) i++;
  return i;
}

// rules_fit → true when every rule of the table finds a place in convList (checked without
// changing anything, so a refused table leaves the rules and the model's table as they were).
bool rules_fit(const conv_entry_t* entries, uint32_t count, const conv_rule_t* rules) {
  conv_rule_t fresh[CONV_RULES];
  uint32_t n_fresh = 0;
  for (uint32_t i = 0; i < count; i++) {
    const conv_rule_t& r = rules[entries[i].rule];
    if (find_rule(convList, u32_data_conversion_tab_size, r) < u32_data_conversion_tab_size) continue;
    if (find_rule(fresh, n_fresh, r) < n_fresh) continue;
    if (u32_data_conversion_tab_size + n_fresh >= CONV_RULES) return false;
    fresh[n_fresh++] = r;
  }
  return true;
}

bool len_ok(uint32_t len) { return len == 1 || len == 2 || len == 4 || len == 8; }
}  // namespace

conv_rule_t convList[CONV_RULES];
uint32_t u32_data_conversion_tab_size = 0;
conv_entry_t* convAddrMap[CONV_PAGES];
uint32_t convMap_maxAddr[CONV_PAGES];

bool convRegisterVirtualMeasTable(uint32_t page, const conv_page_desc_t* desc) {
  if (page >= CONV_PAGES) {
    SYSLOGX_LIMITED(PRIO_ERROR, "convRegisterVirtualMeasTable(): Virtual page index too high");
    return false;
  }
  if (convAddrMap[page]) {
    SYSLOGX_LIMITED(PRIO_ERROR, "convRegisterVirtualMeasTable(): Virtual page already in use");
    return false;
  }
  if (!desc || !desc->entries || !desc->count || !desc->rules) {
    SYSLOGX_LIMITED(PRIO_ERROR, "convRegisterVirtualMeasTable(): Virtual page descriptor incomplete");
    return false;
  }
  const uint32_t count = *desc->count;
  if (u32_data_conversion_tab_size >= CONV_RULES - 1 || !rules_fit(desc->entries, count, desc->rules)) {
    SYSLOGX_LIMITED(PRIO_ERROR, "convRegisterVirtualMeasTable(): Virtual page entries exceeded");
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    conv_entry_t& e = desc->entries[i];
    const conv_rule_t& r = desc->rules[e.rule];
    (void)appendConvRule(r.offset, r.factor, &e.rule);  // cannot fail: rules_fit made room
  }
  convAddrMap[page] = desc->entries;
  convMap_maxAddr[page] = count;
  SYSLOGX_LIMITED(PRIO_INFO, "convRegisterVirtualMeasTable(): Successfully done. New table size: %d of %d",
                  static_cast<int>(u32_data_conversion_tab_size), static_cast<int>(CONV_RULES));
  return true;
}

bool convCheckAdr(uint32_t addr) {
  const uint32_t page = addr >> CONV_PAGE_SHIFT & CONV_PAGE_MASK;
  if (!convAddrMap[page]) {
    SYSLOGX_LIMITED(PRIO_ERROR, "conversion_checkadr(): Virtual page %d does not exist, measuring 0x%06X",
                    static_cast<int>(page), addr);
    return false;
  }
  if ((addr & CONV_ENTRY_MASK) >= convMap_maxAddr[page]) {
    SYSLOGX_LIMITED(PRIO_ERROR, "conversion_checkadr(): Virtual address does not exist, measuring 0x%06X", addr);
    return false;
  }
  return true;
}

void convMeasCopy(uint32_t addr, void* dst, uint32_t len) {
  if (!len_ok(len)) return;
  const uint32_t page = addr >> CONV_PAGE_SHIFT & CONV_PAGE_MASK;
  const uint32_t entry = addr & CONV_ENTRY_MASK;
  const conv_entry_t* e = convAddrMap[page] && entry < convMap_maxAddr[page] ? &convAddrMap[page][entry] : nullptr;
  if (!e || !e->source) {
    const uint64_t blink = seramErrorToggle.load(std::memory_order_relaxed);
    memcpy(dst, &blink, len);
    return;
  }
  uint8_t scratch[CONV_SCRATCH] = {};
  if (e->src_type < CONV_TYPES) {
    const float x = CONV_TYPE_OPS[e->src_type].read(e->source);
    if (std::isnan(x)) {
      SYSLOGX_LIMITED(PRIO_ERROR, "convMeasCopy(): NaN occured in measurement-label at address 0x%x, virtual A2L-address 0x%x",
                      static_cast<unsigned>(e->source), addr);
    }
    convMeasType(x, scratch, e->rule, e->dst_type);
  }
  memcpy(dst, scratch, len);
}

void convMeasType(float x, uint8_t* out, uint16_t rule, uint8_t type) {
  if (type >= CONV_TYPES || rule >= CONV_RULES) return;
  const conv_type_ops_t& t = CONV_TYPE_OPS[type];
  float y = convCalc(convList[rule], x);
  if (y < t.lower) y = t.lower;
  else if (y > t.upper) y = t.upper;
  t.store(y, out);
}

bool appendConvRule(float offset, float factor, uint16_t* index) {
  if (!index) return false;
  const conv_rule_t r{factor, offset};
  const uint32_t i = find_rule(convList, u32_data_conversion_tab_size, r);
  if (i == CONV_RULES) return false;
  if (i == u32_data_conversion_tab_size) convList[u32_data_conversion_tab_size++] = r;
  *index = static_cast<uint16_t>(i);
  return true;
}

float convCalc(const conv_rule_t& rule, float x) { return rule.factor * x + rule.offset; }
