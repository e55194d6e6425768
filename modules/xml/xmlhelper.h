// Number parsers for attribute texts.
#pragma once

#include <cstdint>

// Each parser → 0 with *result written, or -1 with *result untouched. The empty
// text gives 0. Values beyond the parser's width fail rather than wrap.
class XmlHelper {
public:
  // getHex: 1..8 hex digits, no prefix or sign, value in [min, max].
  [[nodiscard]] static int getHex(const char* text, uint32_t* result, uint32_t min, uint32_t max);
  // getHex64: 1..16 hex digits, value in [min, max].
  [[nodiscard]] static int getHex64(const char* text, uint64_t* result, uint64_t min, uint64_t max);
  // getUInt: decimal digits, no sign, value in [min, max].
  [[nodiscard]] static int getUInt(const char* text, uint32_t* result, uint32_t min, uint32_t max);
  // getInt: optional "+" or "-", decimal digits, value in [min, max]; a sign alone gives 0.
  [[nodiscard]] static int getInt(const char* text, int32_t* result, int32_t min, int32_t max);
  // getFloat: [sign] digits [. digits] [e|E [sign] digits] in single precision;
  // a result that is not finite fails.
  [[nodiscard]] static int getFloat(const char* text, float* result);
  // isDigit → true for "0".."9".
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
};
