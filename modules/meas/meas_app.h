// Measurement set-up and tear-down, block start and stop, and the gateway callbacks of the recording.
//
// Set-up makes the three measurements (first logging, telemetry, second logging) from their
// configuration files; every block becomes one gateway list at the unit that serves it. The
// callbacks route delivered slots into data FIFOs, condition FIFOs or single-slot buffers and
// keep the raster lists of running blocks that the recording raster drains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mblk.h"
#include "meas_config.h"
#include "measurement.h"

// ---- set-up and tear-down -----------------------------------------------------------------------
// meas_app_ini: start-up of the recording (store, requests, status light, FIFO loads).
void meas_app_ini();
// meas_app_measinit: creates measType 1, 0 and 2 from their configuration files.
void meas_app_measinit();
// meas_app_meascreate → 1 created, 0 not (no configuration, measType above 2, one already
// created, no memory, no mutex, only metadata blocks). The configuration is taken over: kept by
// the created measurement, freed otherwise.
int meas_app_meascreate(int measType, MEASConfiguration* cfg, int32_t cfgSize);
// meas_app_blockinit → 0xFFFF, or 0 for a PID outside 1..63 (the block is never set up).
uint32_t meas_app_blockinit(Mblk* b);
// meas_app_measdestroy: frees every created measurement (its lists stopped before).
void meas_app_measdestroy();

// ---- the PID list of started blocks --------------------------------------------------------------
void meas_app_add2pidlist(Mblk* b, uint16_t pid);
// meas_app_pidlist_delete: frees every record, except those of TELE blocks when keepTele.
void meas_app_pidlist_delete(bool keepTele);

// ---- FIFO requests -----------------------------------------------------------------------------
// Results of fifo_data_request / fifo_condition_request; latencies: big-endian u16 per address.
int meas_app_fifodatarequest(Mblk* b, const uint8_t* latencies);
int meas_app_fifoconditionrequest(Mblk* b, const uint8_t* latencies);

// buffer_request → a zeroed buffer of size bytes, or nullptr (size 0, no memory: logged).
uint8_t* buffer_request(size_t size);
void buffer_release(uint8_t* buffer);
// convraster2ascii → the raster's name in messages ("1ms" .. "SB-Lap", "Off", "R:0x..").
const char* convraster2ascii(uint32_t raster);

// ---- shell "meas" outputs ---------------------------------------------------------------------
void meas_app_print_measstate();
void meas_app_print_errorPIDS();

// ---- block start and stop ---------------------------------------------------------------------
void meas_app_measstart();
// meas_app_measstop: keepTele 1 leaves the telemetry blocks running, 0 stops everything.
void meas_app_measstop(int keepTele);
uint32_t meas_app_blockstart(Mblk* b);
uint32_t meas_app_blockstop(Mblk* b);
// meas_app_set_blockspeed → 1 when the gateway accepted the speed, else 0.
int meas_app_set_blockspeed(Mblk* b, uint16_t speed);
void meas_app_init_blockspeed();
// meas_app_fastmeasstop: closes every file at once, sets powerdown, clears the fast-stop request.
int meas_app_fastmeasstop();
// conv_gwerrors2ascii → the text of a gateway error code.
const char* conv_gwerrors2ascii(uint32_t code);
// Per raster: gateway FIFO slots and data time-out (raster periods).
uint16_t meas_app_getslotnum(uint32_t raster);
uint32_t meas_app_getdatatimeout(uint32_t raster);

// The gateway callbacks, with the block's Mblk as user value.
int meas_app_gw_cbData(uint32_t code, const void* slot, void* mblk);
int meas_app_gw_cbStart(uint32_t code, const void* latencies, void* mblk);
int meas_app_gw_cbTout(uint32_t code, const void* pid, void* mblk);

// ---- shared state -------------------------------------------------------------------------------
// Running DATA and SB blocks by raster, COND and FIFOCOND blocks by measType.
extern Mblk* meas_app_measlist[MEAS_RASTERS];
extern Mblk* meas_app_condlist[MEAS_TYPES];
extern Mblk* meas_app_blkcondlist[MEAS_TYPES];
// 1 while the telemetry measurement's blocks run (they survive a normal stop).
extern uint8_t telemetry_block_initialized;
extern uint16_t meas_app_datafifo_counter;
extern uint16_t meas_app_block_counter;

// The kind's name in messages: "COND", "FIFOCOND", "DATA" or "TELE" (also for none).
const char* meas_app_kindname(const Mblk* b);
