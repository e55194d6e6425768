// Start-condition comparison shared by both ECU masters.
#include "ecumr_store.h"

namespace {
template <class V>
int compare(V v, V r, uint8_t op) {
  switch (op) {
    case 0: return v < r;
    case 1: return v <= r;
    case 2: return v > r;
    case 3: return v >= r;
    case 4: return v == r;
    case 5: return v != r;
    default: return 1;
  }
}
} // namespace

// Both operands are cut to the width of code before they are compared, so bits above that width do
// not count and the sign follows the code. For value 0xFF, reference 1 and op 0, code 1 compares
// 255 < 1 and gives 0, while code -1 compares -1 < 1 and gives 1.
int calc_cond(uint32_t value, int32_t code, uint32_t reference, uint8_t op) {
  switch (code) {
    case 1: return compare<uint8_t>(static_cast<uint8_t>(value), static_cast<uint8_t>(reference), op);
    case 2: return compare<uint16_t>(static_cast<uint16_t>(value), static_cast<uint16_t>(reference), op);
    case 4: return compare<uint32_t>(value, reference, op);
    case -1: return compare<int8_t>(static_cast<int8_t>(value), static_cast<int8_t>(reference), op);
    case -2: return compare<int16_t>(static_cast<int16_t>(value), static_cast<int16_t>(reference), op);
    case -4: return compare<int32_t>(static_cast<int32_t>(value), static_cast<int32_t>(reference), op);
    default: return 1;
  }
}
