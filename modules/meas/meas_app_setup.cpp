// Measurement set-up and tear-down: the three measurements from their configuration files, their blocks, the PID list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cfg_system.h"
#include "errno_text.h"
#include "eventlogging.h"
#include "gw_client.h"
#include "led.h"
#include "meas_app.h"
#include "meas_app_flags.h"
#include "meas_app_main.h"
#include "meas_cfg_load.h"
#include "meas_drives.h"
#include "meas_fifo_data.h"
#include "meas_remote.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "rtos.h"
#include "syslog.h"

// Builds the three measurements out of their configurations and takes them down again.
// meas_app_ini only clears the flags and raises the re-initialisation request; the recording state
// machine later calls meas_app_measinit, which runs meas_app_meascreate per measurement and
// meas_app_blockinit per block. Each measurement owns its configuration and one block array, data
// blocks first and conditions behind them, and the blocks point into that configuration. A failed
// creation and a destruction both end in release_measurement. The PID list and the FIFO requests
// work on the blocks made here.
uint8_t telemetry_block_initialized = 0;
uint16_t meas_app_datafifo_counter = 0;
// Source of global_id: it runs on through the data and condition blocks of all measurements, so an
// id is not tied to one measurement.
uint16_t meas_app_block_counter = 0;

namespace {
constexpr int LOG_ERR = 147;
constexpr int LOG_INFO = 150;
constexpr int LOG19_ERR = 155;
constexpr uint32_t LED_NO_ECU_ID = 0x800000;
constexpr uint16_t ENGINE_PID_LIMIT = 20;  // PIDs below are engine-side units
constexpr uint32_t STORE_RECORDS = 64;
constexpr uint32_t STORE_BYTES = 4096;

// One started block of the PID list, newest first.
struct PidRecord {
  PidRecord* previous;
  PidRecord* next;
  // Borrowed from a measurement's block array; deleting the record leaves the block alone.
  Mblk* mblk;
  uint16_t pid;
  uint8_t spare;
};
PidRecord* ext_pidlist = nullptr;

// The slots are matched by position, so the empty pairs must stay to keep the data, start and
// time-out callbacks in their places.
const gw_callbacks_t meas_app_callbacks = {{{nullptr, 0},
                                             {meas_app_gw_cbData, 0},
                                             {nullptr, 0},
                                             {meas_app_gw_cbStart, 100},
                                             {nullptr, 0},
                                             {meas_app_gw_cbTout, 0}}};

// Counts from 1 so that 0 can mean "no bit set": mask 0x0C has bit 2 as its lowest and gives 3.
int lowest_bit_1based(uint64_t mask) {
  for (int i = 0; i < 64; i++)
    if (mask & (1ull << i)) return i + 1;
  return 0;
}

// Everything a creation made, released: the measurement is as if never created.
void release_measurement(Measurement_t& m) {
  if (m.gateway_client != nullptr) gw_disconnect(m.gateway_client);
  if (m.event_logger != nullptr) eventLoggerDelete(m.event_logger);
  if (m.pretrigger != nullptr) meas_app_PreTrigDelete(m.pretrigger);
  if (m.blocks != nullptr) {
    const MEASConfiguration* k = m.configuration;
    const int n = k != nullptr ? k->num_blocks + k->num_conditions : 0;
    for (int i = 0; i < n; i++) {
      MeasAppStore_deinitData(&m.blocks[i].store);
      buffer_release(m.blocks[i].cond_buffer);
      buffer_release(m.blocks[i].tele_buffer);
    }
  }
  std::free(m.blocks);
  delete[] m.channel_description;
  if (m.configuration != nullptr) (void)meas_app_free_MEASConfiguration(m.configuration);
  if (m.lockDataSem != nullptr) (void)semDelete(m.lockDataSem);
  if (m.lockCondSem != nullptr) (void)semDelete(m.lockCondSem);
  // The cleared pointers let a second release pass without effect, and a null configuration is
  // what lets meas_app_meascreate accept a new one.
  m.configuration = nullptr;
  m.configuration_size = 0;
  m.channel_description = nullptr;
  m.channel_description_size = 0;
  m.blocks = nullptr;
  m.first_condition = nullptr;
  m.gateway_client = nullptr;
  m.event_logger = nullptr;
  m.pretrigger = nullptr;
  m.lockDataSem = nullptr;
  m.lockCondSem = nullptr;
  m.records_stored = 0;
  // Only the created bit goes; MEAS_COND_HELD survives, and the next creation carries it over.
  m.condition_state &= static_cast<uint16_t>(~MEAS_COND_CREATED);
}

// Telemetry entries point into a block array: forget those of an array about to go.
void forget_tele_entries(const Mblk* blocks, size_t n) {
  for (MeasTeleEntry& e : tele)
    if (e.first != nullptr && e.first >= blocks && e.first < blocks + n) e = MeasTeleEntry{nullptr, 0};
}
}  // namespace

// The buffer comes back zeroed and belongs to the caller until buffer_release. Null means either
// size 0, which is not logged, or no memory, which is.
uint8_t* buffer_request(size_t size) {
  if (size == 0) return nullptr;
  auto* b = static_cast<uint8_t*>(std::calloc(1, size));
  if (b == nullptr) SYSLOGX_LIMITED(LOG19_ERR, "buffer_request malloc failed");
  return b;
}

void buffer_release(uint8_t* buffer) { std::free(buffer); }

// The raster number is the index into the names, so their order is fixed: 3 gives "10ms", 12 gives
// "SB-Lap". A number without a name is written into one buffer per thread, so that text holds only
// until the same thread asks for another such raster.
const char* convraster2ascii(uint32_t raster) {
  static const char* const names[] = {"1ms", "2ms",  "5ms",  "10ms", "20ms", "50ms",  "100ms",
                                      "200ms", "500ms", "1s", "Sync", "Lap",  "SB-Lap"};
  if (raster < sizeof names / sizeof names[0]) return names[raster];
  if (raster == MEAS_RASTER_NONE) return "Off";
  static thread_local char other[16];
  std::snprintf(other, sizeof other, "R:0x%X", static_cast<unsigned>(raster));
  return other;
}

// The condition bits are tested first because a condition block of the telemetry measurement
// carries the telemetry bit as well and should show as a condition.
const char* meas_app_kindname(const Mblk* b) {
  if (b->kind & MBLK_KIND_COND) return "COND";
  if (b->kind & MBLK_KIND_FIFOCOND) return "FIFOCOND";
  if (b->kind & MBLK_KIND_DATA) return "DATA";
  return "TELE";
}

void meas_app_ini() {
  cfg_meas_setLogging2Target(LOGGING2_TARGET_PARTITION);
  (void)MeasAppStore_init();  // logs its own failure
  powerdown = 0;
  meas_app_startreq = 0;
  meas_app_stopreq = 0;
  meas_app_blkstopreq = 0;
  meas_app_faststopreq = 0;
  meas_app_destroyreq = 0;
  meas_app_running = 0;
  meas_app_hstinitreq = 0;
  meas_app_stopstart_reset();
  meas_app_conditions_reset();
  meas_app_usb_reset();
  // With logging active this request makes the recording raster create the measurements once the
  // disks are ready, and the start request follows from there. Nothing is created in this
  // function.
  meas_app_reinitreq = cfg_system.logging_active ? 1 : 0;
  if (cfg_system.ecu_id == 0) (void)meas_led_set_status(LED_NO_ECU_ID);
  meas_fifo_data_init_load_vars();
  meas_app_remote_ini();
}

void meas_app_measinit() {
  meas_app_datafifo_counter = 0;
  meas_app_block_counter = 0;
  for (int t = 0; t < MEAS_TYPES; t++) {
    // A measurement still created keeps its store: it stays as it is and refuses the new file.
    if (meas[t].condition_state & MEAS_COND_CREATED) continue;
    ALL_SBLK_CONTROLLERS[t] = 0;
    meas[t].pretrigger = nullptr;
  }
  // Telemetry comes first, so its blocks take their global ids ahead of those of the loggings.
  for (int t : {MEAS_TYPE_TELE, MEAS_TYPE_LOG1, MEAS_TYPE_LOG2}) {
    uint32_t size = 0;
    // The configuration is handed over: meas_app_meascreate keeps it in the measurement or frees
    // it, so it must not be used here afterwards. Null is accepted and creates nothing.
    MEASConfiguration* cfg = meas_app_get_MEASConfiguration(t, &size);
    (void)meas_app_meascreate(t, cfg, static_cast<int32_t>(size));
  }
}

// Expects measurement, blkinfo, measType and, for a condition, kind to be set already. Returns 0
// for an illegal PID, leaving the block without a kind or store, and nonzero otherwise.
uint32_t meas_app_blockinit(Mblk* b) {
  const BlkInfo* bi = b->blkinfo;
  // The upper limit keeps pid - 1 a valid bit number in the 64-bit controller mask that
  // meas_app_meascreate fills.
  if (bi->pid < 1 || bi->pid > 63) {
    syslogx(LOG_ERR, "meas_app_blockinit(): found illegal pid: %d, block ignored", bi->pid);
    b->pid = 0;
    return 0;
  }
  b->pid = bi->pid;
  Measurement_t* m = b->measurement;
  if (b->pid < ENGINE_PID_LIMIT) {
    m->engine_blocks++;
    if (b->kind & (MBLK_KIND_COND | MBLK_KIND_FIFOCOND)) m->engine_condition_blocks++;
  }
  const MEASConfiguration* k = m->configuration;
  if (k->protocol != 0) b->kind |= MBLK_KIND_TELE;
  // A block becomes a data block only when it is neither a condition nor part of a measurement
  // with a telemetry protocol.
  if (!(b->kind & (MBLK_KIND_TELE | MBLK_KIND_COND | MBLK_KIND_FIFOCOND))) b->kind |= MBLK_KIND_DATA;

  b->tele_id = 0;
  if (k->protocol != 0) {
    // An explicit tele_blk wins, with -1 standing for none; otherwise the hundreds of the block
    // number decide. tele_blk 4 gives id 5, and block number 250 without one gives 250 / 100 + 1 =
    // 3.
    const int id = bi->tele_blk != -1 ? bi->tele_blk + 1 : bi->block_number / 100 + 1;
    if (id < 1 || id > MEAS_TELE_ENTRIES) {
      syslogx(LOG_ERR, "meas_app_blockinit(): telemetry id %d of m0%d, BLK #%d outside 1..%d, not sent", id,
              b->measType + 1, bi->block_number, MEAS_TELE_ENTRIES);
    } else {
      b->tele_id = static_cast<uint16_t>(id);
      // An entry is a first block and a count, so it can only describe neighbours in the array.
      // Ids 3, 3, 4 give entry 2 a count of 2 and entry 3 a count of 1. An id that comes back
      // after a different one starts its entry anew, so blocks of one id have to stand side by
      // side.
      const bool same = b != m->blocks && (b - 1)->tele_id == id && tele[id - 1].first != nullptr;
      if (same) tele[id - 1].count++;
      else tele[id - 1] = MeasTeleEntry{b, 1};
    }
  }
  // A block is gated by one condition, the lowest in its mask; 0 means it is not gated.
  b->gating_cond = static_cast<uint8_t>(lowest_bit_1based(bi->cond_mask));
  b->previous = b->next = nullptr;
  b->state &= static_cast<uint16_t>(~0x7F);
  b->sub_samples = meas_app_subsamples(bi->raster);
  (void)MeasAppStore_initData(&b->store, STORE_RECORDS, STORE_BYTES, bi->record_length,
                              static_cast<uint32_t>(b->sub_samples), bi->count4, bi->count2, bi->count1);
  return 0xFFFF;
}

// Takes ownership of k on every path: it is stored in the measurement or freed. Returns 1 when the
// measurement stands, 0 when nothing was created.
int meas_app_meascreate(int t, MEASConfiguration* k, int32_t size) {
  if (k == nullptr || t < 0 || t >= MEAS_TYPES) {
    if (k != nullptr) (void)meas_app_free_MEASConfiguration(k);
    return 0;
  }
  Measurement_t& m = meas[t];
  // A measurement that still has a configuration is left untouched and the new one is dropped; it
  // must be destroyed before it can be replaced.
  if (m.configuration != nullptr) {
    (void)meas_app_free_MEASConfiguration(k);
    return 0;
  }
  const int nb = k->num_blocks, nc = k->num_conditions;
  // Zeroed memory matters: meas_app_blockinit adds bits to kind and clears bits in state, and the
  // release goes over stores that may never have been initialised. At least one element is
  // requested, so null can only mean a failed allocation.
  auto* blocks = static_cast<Mblk*>(std::calloc(static_cast<size_t>(nb + nc > 0 ? nb + nc : 1), sizeof(Mblk)));
  if (blocks == nullptr) {
    (void)meas_app_free_MEASConfiguration(k);
    return 0;
  }
  const uint8_t offset = t == MEAS_TYPE_LOG2 ? MEAS_CONDITION_OFFSET_M03 : 0;
  // The configuration and array are entered before any further step can fail, so that
  // release_measurement finds them and can free them.
  m.configuration = k;
  m.configuration_size = size;
  m.blocks = blocks;
  m.first_condition = nullptr;
  m.blocks_created = m.engine_blocks = m.engine_condition_blocks = 0;
  m.forced_fragment = 0;
  m.state &= ~MEAS_STATE_STARTED;
  // Keeps the held bit of the earlier state, sets the created bit and drops the others.
  m.condition_state = static_cast<uint16_t>((m.condition_state & MEAS_COND_HELD) | MEAS_COND_CREATED);
  // Has to happen before the block loop, in which meas_app_blockinit fills the table.
  if (t == MEAS_TYPE_TELE) std::memset(tele, 0, sizeof tele);
  uint32_t qmvSize = 0;
  m.channel_description = t != MEAS_TYPE_TELE ? meas_app_get_QMVConfiguration(t, &qmvSize) : nullptr;
  m.channel_description_size = static_cast<int32_t>(qmvSize);
  m.lockCondSem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (m.lockCondSem == nullptr) {
    syslogx(LOG_ERR, "meas_app_meascreate():could not create lockCondSem (%s)", errno_text(errnoGet()));
    release_measurement(m);
    return 0;
  }
  m.lockDataSem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (m.lockDataSem == nullptr) {
    syslogx(LOG_ERR, "meas_app_meascreate():could not create lockDataSem (%s)", errno_text(errnoGet()));
    release_measurement(m);
    return 0;
  }

  int recorded = 0;
  for (int j = 0; j < nb; j++) {
    Mblk& b = blocks[j];
    b.measurement = &m;
    b.measType = t;
    b.blkinfo = &k->blocks[j];
    b.data_fifo = MBLK_NO_DATA_FIFO;
    b.cond_fifo_in_use = MBLK_NO_COND_FIFO;
    b.global_id = meas_app_block_counter++;
    const bool legal = meas_app_blockinit(&b) != 0;
    const uint32_t raster = k->blocks[j].raster;
    if (raster == RLAP_SB || raster == RLAP) {
      // Replaces the kind that meas_app_blockinit chose, so a lap or status-block block is neither
      // a data nor a telemetry block from here on.
      b.kind = MBLK_KIND_SB;
      b.sb_buffer = nullptr;
      b.lap_state &= static_cast<uint8_t>(~0x03);
      // PID 5 sets bit 4, value 0x10. An illegal PID was set to 0 and would make the shift
      // negative, hence the test of legal.
      if (raster == RLAP_SB && legal) ALL_SBLK_CONTROLLERS[t] |= 1ull << (b.pid - 1);
    } else if (legal) {
      recorded++;  // a block of an illegal PID is never set up, so it records nothing
    }
    // Condition numbers of the second logging are moved up to match its own condition FIFOs. Zero
    // is left alone, otherwise an ungated block would wait for a condition it does not have.
    if (b.gating_cond != 0) b.gating_cond = static_cast<uint8_t>(b.gating_cond + offset);
    m.blocks_created++;
  }
  // A configuration with only lap, status-block or illegal blocks is undone completely. The
  // telemetry entries go first, because they point into the array being freed.
  if (recorded == 0) {
    forget_tele_entries(blocks, static_cast<size_t>(nb + nc));
    release_measurement(m);
    ALL_SBLK_CONTROLLERS[t] = 0;
    syslogx(LOG_INFO,
            "meas_app_meascreate(): measurement contains only metadata(statusblock, lap), config ignored (M0%d)",
            t + 1);
    return 0;
  }

  // Only the highest start bit below 63 starts the recording; every other condition gates blocks.
  uint64_t startMask = 0;
  // Each hit overwrites the one before, so the highest bit remains: 0x05 becomes 0x04, and
  // condition 0 is then set up as a gating condition.
  for (int j = 0; j < 63; j++)
    if (k->startMask & (1ull << j)) startMask = 1ull << j;
  m.start_mask = startMask;
  // Without a start condition there is no trigger to keep data ahead of, so the time is zeroed
  // before meas_app_PreTrigInit receives it below.
  if (startMask == 0) k->PreTriggerTime = 0.0f;
  static_assert(MEAS_MAX_CONDITIONS <= MEAS_CONDITION_OFFSET_M03, "condition FIFOs of one measurement stay its own");
  if (nc > 0) m.first_condition = &blocks[nb];
  for (int j = 0; j < nc && j < MEAS_MAX_CONDITIONS; j++) {
    Mblk& b = blocks[nb + j];
    BlkInfo& bi = k->conditions[j];
    // The start condition gets a raster and kind of its own and no condition FIFO. Any other
    // condition is sampled every 5 ms through FIFO offset + j. Both raster and kind must be set
    // before meas_app_blockinit, which derives the sub-samples and the condition count from them.
    if ((1ull << j) == startMask) {
      bi.raster = MEAS_RASTER_CONDITION;
      b.kind = MBLK_KIND_COND;
    } else {
      bi.raster = R5ms;
      b.cond_fifo = static_cast<uint8_t>(offset + j);
      b.kind = MBLK_KIND_FIFOCOND;
    }
    b.cond_fifo_in_use = MBLK_NO_COND_FIFO;
    b.data_fifo = MBLK_NO_DATA_FIFO;
    b.global_id = meas_app_block_counter++;
    b.measurement = &m;
    b.measType = t;
    b.blkinfo = &bi;
    b.cond_bit = 1ull << j;
    b.cond_buffer = nullptr;
    (void)meas_app_blockinit(&b);
  }

  if (t != MEAS_TYPE_TELE) m.pretrigger = meas_app_PreTrigInit(t, k->PreTriggerTime);
  // Created after the pretrigger because the logger is given it; the teardown goes the other way
  // round.
  if (t == MEAS_TYPE_LOG1 || t == MEAS_TYPE_LOG2) m.event_logger = eventLoggerInit(t, m.pretrigger);
  // Connected last, so that the blocks and locks used by the callbacks exist before an answer can
  // arrive.
  m.gateway_client = gw_connect(&meas_app_callbacks);
  return 1;
}

// Passes over measurements that were not created. Needs the recording stopped first, as
// meas_app_main does by calling meas_app_measstop before it.
void meas_app_measdestroy() {
  for (int t = 0; t < MEAS_TYPES; t++) {
    Measurement_t& m = meas[t];
    if (!(m.condition_state & MEAS_COND_CREATED)) continue;
    // The callbacks use what is freed here: wait until none runs.
    if (m.lockCondSem != nullptr) (void)semTake(m.lockCondSem, WAIT_FOREVER);
    // Both locks stay held through the disconnect and are deleted, not given back, by
    // release_measurement.
    if (m.lockDataSem != nullptr) (void)semTake(m.lockDataSem, WAIT_FOREVER);
    if (m.gateway_client != nullptr) gw_disconnect(m.gateway_client);
    // Cleared so that release_measurement does not disconnect the same client again; the event
    // logger is treated alike below.
    m.gateway_client = nullptr;
    const MEASConfiguration* k = m.configuration;
    if (m.blocks != nullptr && k != nullptr) forget_tele_entries(m.blocks, static_cast<size_t>(k->num_blocks + k->num_conditions));
    // The event logger writes through the pretrigger: it goes first.
    if (m.event_logger != nullptr) eventLoggerDelete(m.event_logger);
    m.event_logger = nullptr;
    release_measurement(m);
    ALL_SBLK_CONTROLLERS[t] = 0;
  }
  // The request is cleared here, not by the state machine, so it stays visible until the teardown
  // is complete.
  meas_app_destroyreq = 0;
  telemetry_block_initialized = 0;
}

// Puts the block at the head of the list. When memory is short the block is left out without a
// message, and meas_app_print_errorPIDS will not report it.
void meas_app_add2pidlist(Mblk* b, uint16_t pid) {
  auto* r = new (std::nothrow) PidRecord{nullptr, ext_pidlist, b, pid, 0};
  if (r == nullptr) return;
  if (ext_pidlist != nullptr) ext_pidlist->previous = r;
  ext_pidlist = r;
}

// With keepTele the records of telemetry blocks stay linked; a record without a block is deleted
// either way.
void meas_app_pidlist_delete(bool keepTele) {
  PidRecord* r = ext_pidlist;
  while (r != nullptr) {
    // Fetched before the record may be deleted.
    PidRecord* next = r->next;
    if (!(keepTele && r->mblk != nullptr && (r->mblk->kind & MBLK_KIND_TELE))) {
      if (r->previous != nullptr) r->previous->next = r->next;
      else ext_pidlist = r->next;
      if (r->next != nullptr) r->next->previous = r->previous;
      delete r;
    }
    r = next;
  }
}

void meas_app_print_errorPIDS() {
  bool any = false;
  for (const PidRecord* r = ext_pidlist; r != nullptr; r = r->next) {
    const Mblk* b = r->mblk;
    // Reports only blocks whose list was set up but which do not run; blocks never set up are no
    // error.
    if (b == nullptr || !(b->state & MBLK_ST_LIST_SETUP) || (b->state & MBLK_ST_RUNNING)) continue;
    any = true;
    const char* rate = convraster2ascii(b->blkinfo->raster);
    const unsigned word = static_cast<unsigned>(reinterpret_cast<uintptr_t>(b));
    // Offline is tested before a refused start, so a block with both bits is reported as offline.
    if (b->state & MBLK_ST_OFFLINE) std::printf("-->pid %i [0x%X] rate %s is offline!\n", r->pid, r->pid, rate);
    else if (b->state & MBLK_ST_START_REFUSED)
      std::printf("-->pid %i [0x%X] rate %s replied with error!  0x%x\n", r->pid, r->pid, rate, word);
    else std::printf("-->pid %i [0x%X] rate %s not replied!  0x%x\n", r->pid, r->pid, rate, word);
  }
  if (!any) std::printf("no error found ! \n");
  std::printf("\n");
}

int meas_app_fifodatarequest(Mblk* b, const uint8_t* latencies) {
  const BlkInfo* bi = b->blkinfo;
  fifo_data_request_t req{};
  req.fifo = b->data_fifo;
  req.channels = static_cast<uint16_t>(bi->channels);
  // Stops at the smallest of the three limits, which keeps the copy inside the arrays; channels
  // not reached keep the zeros of req.
  for (uint32_t i = 0; i < bi->channels && i < FIFO_DATA_CHANNELS && i < MEAS_LIST_CHANNELS; i++) {
    req.sizes[i] = bi->sizes[i];
    // Latencies arrive as two bytes per channel, high byte first: 0x01, 0x2C gives 300. Without a
    // latency table each is 0.
    req.latencies[i] = latencies != nullptr ? static_cast<uint16_t>(latencies[2 * i] << 8 | latencies[2 * i + 1]) : 0;
  }
  req.raster = static_cast<uint16_t>(bi->raster);
  req.false_div = bi->false_div;
  req.true_div = bi->true_div;
  // Already counted from 1 and shifted for the second logging, with 0 for a block that is not
  // gated.
  req.condition = b->gating_cond;
  req.blk_mode = bi->block_mode;
  req.pid = b->pid;
  req.blk_id = b->global_id;
  return fifo_data_request(req);
}

// For gating conditions only, since meas_app_meascreate assigns no FIFO number to the start
// condition. A condition has one channel, so the first size and the first two latency bytes, high
// byte first, are enough.
int meas_app_fifoconditionrequest(Mblk* b, const uint8_t* latencies) {
  const BlkInfo* bi = b->blkinfo;
  fifo_cond_request_t req{};
  req.fifo = b->cond_fifo;
  req.size = bi->sizes[0];
  req.latency = latencies != nullptr ? static_cast<uint16_t>(latencies[0] << 8 | latencies[1]) : 0;
  req.raster = static_cast<uint16_t>(bi->raster);
  req.pid = b->pid;
  req.blk_id = b->global_id;
  req.pretrigger = bi->pretrigger;
  return fifo_condition_request(req);
}
