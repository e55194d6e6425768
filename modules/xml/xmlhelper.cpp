// Number parsers for attribute texts.
#include "xmlhelper.h"

#include <cmath>

namespace {

// Value of each byte as a hex digit, -1 where it is none: a table a configuration's many
// addresses and masks go through a digit at a time.
constexpr auto HEX_DIGITS = [] {
  struct {
    int8_t v[256];
  } t{};
  for (int c = 0; c < 256; ++c)
    t.v[c] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
             : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                    : static_cast<int8_t>(-1);
  return t;
}();

int hexDigit(char c) { return HEX_DIGITS.v[static_cast<unsigned char>(c)]; }

// Up to maxDigits hex digits into *out → 0 or -1.
int parseHex(const char* text, int maxDigits, uint64_t* out) {
  if (text == nullptr)
    return -1;
  uint64_t v = 0;
  int n = 0;
  for (const char* s = text; *s != '\0'; ++s, ++n) {
    int d = hexDigit(*s);
    if (d < 0 || n >= maxDigits)
      return -1;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return 0;
}

// Decimal digits up to the end of the text into *out; more than 32 bits fail.
int parseDecimal(const char* s, uint64_t* out) {
  uint64_t v = 0;
  for (; *s != '\0'; ++s) {
    if (!XmlHelper::isDigit(*s))
      return -1;
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (v > UINT32_MAX)
      return -1;
  }
  *out = v;
  return 0;
}

} // namespace

int XmlHelper::getHex(const char* text, uint32_t* result, uint32_t min, uint32_t max) {
  uint64_t v;
  if (result == nullptr || parseHex(text, 8, &v) != 0 || v < min || v > max)
    return -1;
  *result = static_cast<uint32_t>(v);
  return 0;
}

int XmlHelper::getHex64(const char* text, uint64_t* result, uint64_t min, uint64_t max) {
  uint64_t v;
  if (result == nullptr || parseHex(text, 16, &v) != 0 || v < min || v > max)
    return -1;
  *result = v;
  return 0;
}

int XmlHelper::getUInt(const char* text, uint32_t* result, uint32_t min, uint32_t max) {
  uint64_t v;
  if (text == nullptr || result == nullptr || parseDecimal(text, &v) != 0 || v < min || v > max)
    return -1;
  *result = static_cast<uint32_t>(v);
  return 0;
}

int XmlHelper::getInt(const char* text, int32_t* result, int32_t min, int32_t max) {
  if (text == nullptr || result == nullptr)
    return -1;
  bool negative = false;
  if (*text == '+' || *text == '-')
    negative = *text++ == '-';
  uint64_t magnitude;
  if (parseDecimal(text, &magnitude) != 0)
    return -1;
  int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (v < min || v > max)
    return -1;
  *result = static_cast<int32_t>(v);
  return 0;
}

int XmlHelper::getFloat(const char* text, float* result) {
  if (text == nullptr || result == nullptr)
    return -1;
  const char* s = text;
  float sign = 1.0f;
  if (*s == '+' || *s == '-')
    sign = *s++ == '-' ? -1.0f : 1.0f;
  float m = 0.0f;
  for (; isDigit(*s); ++s)
    m = m * 10.0f + static_cast<float>(*s - '0');
  if (*s == '.') {
    float factor = 0.1f;
    for (++s; isDigit(*s); ++s) {
      m += static_cast<float>(*s - '0') * factor;
      factor *= 0.1f;
    }
  }
  if (*s == 'e' || *s == 'E') {
    ++s;
    int expSign = 1;
    if (*s == '+' || *s == '-')
      expSign = *s++ == '-' ? -1 : 1;
    int exponent = 0;
    for (; isDigit(*s); ++s)
      if (exponent < 1000) // far beyond float's range; stops the count overflowing
        exponent = exponent * 10 + (*s - '0');
    // 0 times an infinite power would be NaN
    if (m != 0.0f)
      m *= std::pow(10.0f, static_cast<float>(expSign * exponent));
  }
  if (*s != '\0' || !std::isfinite(m))
    return -1;
  *result = sign * m;
  return 0;
}
