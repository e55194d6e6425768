// Publishing of the analog input voltages into their measurable variables.
#include "ana.h"

#include "adc.h"

namespace {
// Position is the mapping: entry i receives channel i, so ana01 takes channel 0 and ana26 channel
// 25.
float* const ANA_VARS[] = {&ana01, &ana02, &ana03, &ana04, &ana05, &ana06, &ana07, &ana08, &ana09,
                           &ana10, &ana11, &ana12, &ana13, &ana14, &ana15, &ana16, &ana17, &ana18,
                           &ana19, &ana20, &ana21, &ana22, &ana23, &ana24, &ana25, &ana26};
// The 100 ms loop runs to ANA_INPUTS, so a shorter table would be read past its end.
static_assert(sizeof ANA_VARS / sizeof ANA_VARS[0] == ANA_INPUTS);
}  // namespace

void ana_100ms() {
  for (uint32_t i = 0; i < ANA_INPUTS; i++) *ANA_VARS[i] = adc_getVoltageUnfilTS(static_cast<uint16_t>(i));
}
