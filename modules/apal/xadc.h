// The FPGA's XADC: chip temperature and supply rails with their minima and maxima, every 100 ms into the signal page.
#pragma once

// xadc_meas_100ms: every getter's value into its variable.
void xadc_meas_100ms();
// Each getter converts one register: temperatures code x 0.0076900483 - 273.15 °C, voltages
// code x 3 / 65536 V (code: the register's low 16 bits).
float xadc_getChipTemp();
float xadc_getChipTemp_mn();
float xadc_getChipTemp_mx();
float xadc_getVccint();
float xadc_getVccint_mn();
float xadc_getVccint_mx();
float xadc_getVccaux();
float xadc_getVccaux_mn();
float xadc_getVccaux_mx();
float xadc_getVccpint();
float xadc_getVccpint_mn();
float xadc_getVccpint_mx();
float xadc_getVccpaux();
float xadc_getVccpaux_mn();
float xadc_getVccpaux_mx();
float xadc_getVccMem();
