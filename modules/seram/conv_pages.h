// Conversion pages: entries of a generated model made measurable by address, each converted by a shared factor/offset rule.
//
// Pages are registered during start-up, before any measurement is set up, and never removed;
// copies read the source values without a lock (one writer each, the model's raster task).
#pragma once

#include <cstdint>

#include "seram_meas_config.h"

// Type codes of conversion pages, source and destination alike (not the label registry's codes).
enum conv_type_t : uint8_t {
  CONV_BOOL = 0, CONV_U8 = 1, CONV_S8 = 2, CONV_U16 = 3, CONV_S16 = 4,
  CONV_U32 = 5, CONV_S32 = 6, CONV_F32 = 7, CONV_F64 = 8,
};

// y = factor * x + offset, in single precision.
struct conv_rule_t {
  float factor;
  float offset;
};

// One entry of a model's table (the model owns and keeps the table).
struct conv_entry_t {
  uintptr_t source;  // memory address of the source value; 0: none
  uint16_t rule;     // handed over: index into the model's rules; after registration: into convList
  uint8_t src_type;  // conv_type_t
  uint8_t dst_type;  // conv_type_t
};

// What a model hands over for one page.
struct conv_page_desc_t {
  conv_entry_t* entries;
  const uint32_t* count;      // entries in the table
  const conv_rule_t* rules;   // the model's own rules
  const void* unused;
};

// The shared rule table and the number of rules in use (only grows).
extern conv_rule_t convList[CONV_RULES];
extern uint32_t u32_data_conversion_tab_size;
// Per page: the registered entry table (nullptr while free) and its entry count.
extern conv_entry_t* convAddrMap[CONV_PAGES];
extern uint32_t convMap_maxAddr[CONV_PAGES];

// convRegisterVirtualMeasTable → true when page took the table (its rule indexes now index
// convList); false, logged, with nothing changed: page ≥ 8, page in use, rules exhausted.
[[nodiscard]] bool convRegisterVirtualMeasTable(uint32_t page, const conv_page_desc_t* desc);
// convCheckAdr → true when the 24-bit address names an entry of a registered page (logged when not).
[[nodiscard]] bool convCheckAdr(uint32_t addr);
// convMeasCopy: reads, converts and clamps the entry's value and writes its first len bytes
// (1, 2, 4 or 8; memory order) to dst; an unknown entry or one without source gives the error
// cell's bytes. Another len writes nothing.
void convMeasCopy(uint32_t addr, void* dst, uint32_t len);
// convMeasType: converts x with rule (an index into convList) and stores it as type into out
// (CONV_SCRATCH bytes, memory order; integers rounded half away from zero and saturated, NaN → 0).
// An unknown type or rule index stores nothing.
void convMeasType(float x, uint8_t* out, uint16_t rule, uint8_t type);
// appendConvRule → true with *index of the rule in convList that equals (factor, offset),
// appended when none does; false when the table is full or index is nullptr.
[[nodiscard]] bool appendConvRule(float offset, float factor, uint16_t* index);
// convCalc → factor * x + offset.
float convCalc(const conv_rule_t& rule, float x);
