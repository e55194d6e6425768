// The shell outputs of "meas state" and the measurement part of "meas pidstate".
#include <cstdio>

#include "lapoutfra.h"
#include "meas_app.h"
#include "meas_remote.h"
#include "meas_app_flags.h"
#include "seram_layout.h"
#include "tele_app.h"

namespace {
// Prints a snapshot of the request flags, then the state of both loggings and the telemetry
// measurement, then the blocks that hold up a pending block stop. The values come straight from
// the shared flags, the meas array and the raster lists, and nothing is changed here. The loggings
// share one helper, while telemetry is printed inline because its condition comes from elsewhere.
const char* yes_no(bool v) { return v ? "YES" : "NO"; }

// Needs a loaded configuration, which the callers check first. engine_blocks counts data and
// condition blocks together but blocks_created only data blocks, so the conditions are added
// before subtracting: 10 data blocks, 2 conditions and 5 engine blocks give 10 + 2 - 5 = 7 chassis
// blocks.
void print_engine_line(const Measurement_t& m) {
  const int nc = m.configuration->num_conditions;
  std::printf("ENGINE blks:%i w/ cond blks:%i, CHASSIS blks :%i w/ cond blks: %i\n\n", m.engine_blocks,
              m.engine_condition_blocks, m.blocks_created + nc - m.engine_blocks, nc - m.engine_condition_blocks);
}

void print_logging(int t, const char* head, const char* name) {
  const Measurement_t& m = meas[t];
  if (m.configuration == nullptr) {
    std::printf("MEASURE %s not found \n\n", name);
    return;
  }
  // "loaded" is a constant YES because an unloaded measurement has returned above. "blkcount"
  // shows records_stored, which the drain raises per stored record, so it grows during a run and
  // is no number of blocks.
  std::printf("%s: loaded = %s, configured (incl. cond.) = %i, started = %s\n --> start_cnt       = %i\n"
              " --> reply_cnt       = %i\n --> reply_errcnt    = %i\n --> condition valid = %s\n"
              " --> blkcount        = %i\n\n",
              head, yes_no(true), m.configuration->num_blocks + m.configuration->num_conditions,
              yes_no(m.state & MEAS_STATE_STARTED), static_cast<int>(m.lists_started), static_cast<int>(m.start_answers),
              static_cast<int>(m.start_errors), yes_no(!(m.condition_state & MEAS_COND_HELD)),
              static_cast<int>(m.records_stored));
  print_engine_line(m);
}
}  // namespace

void meas_app_print_measstate() {
  std::printf("meas_app_startreq          = %i \n", meas_app_startreq);
  std::printf("meas_app_stopreq           = %i \n", meas_app_stopreq);
  std::printf("meas_app_blkstopreq        = %i \n", meas_app_blkstopreq);
  std::printf("meas_app_reinitreq         = %i \n", meas_app_reinitreq);
  std::printf("meas_app_destroyreq        = %i \n", meas_app_destroyreq);
  std::printf("meas_app_running           = %i \n", meas_app_running);
  std::printf("meas_app_hstinitreq        = %i \n", meas_app_hstinitreq);
  std::printf("meas_app_lapstate_ok       = %i \n", LapOutFra_isValid());
  std::printf("remotectrl_remotestart_lock = %i \n\n", meas_app_get_remotectrl_remotestart_lock());

  print_logging(MEAS_TYPE_LOG1, "MEASURE SG   ", "SG");
  const Measurement_t& tm = meas[MEAS_TYPE_TELE];
  if (tm.configuration == nullptr) {
    std::printf("MEASURE TELE not found \n\n");
  } else {
    // Telemetry takes its condition from telemetry_active, not from MEAS_COND_HELD as the loggings
    // do, and has no stored-record count to show.
    std::printf("MEASURE TELE : loaded = %s, configured blks (incl. cond.) = %i, started = %s\n"
                " --> start_cnt            = %i\n --> reply_cnt            = %i\n --> reply_errcnt         = %i\n"
                " --> TELE configured      = %s\n --> TELE condition valid = %s\n\n",
                yes_no(true), tm.configuration->num_blocks + tm.configuration->num_conditions,
                yes_no(tm.state & MEAS_STATE_STARTED), static_cast<int>(tm.lists_started),
                static_cast<int>(tm.start_answers), static_cast<int>(tm.start_errors), yes_no(tele_app_configured()),
                yes_no(telemetry_active != 0));
    print_engine_line(tm);
  }
  print_logging(MEAS_TYPE_LOG2, "MEASURE KQS  ", "KQS");

  // Linked blocks are normal while recording; they only tell something while a block stop waits
  // for the lists to empty.
  if (!meas_app_blkstopreq) return;
  std::printf("Blockstoprequest not finished\n");
  for (int r = MEAS_RASTERS - 1; r >= 0; r--) {
    if (meas_app_measlist[r] == nullptr) continue;
    std::printf("\n");
    for (const Mblk* b = meas_app_measlist[r]; b != nullptr; b = b->next)
      std::printf(" Block not stopped! m0%d PID: 0x%X, Type: %s, BLK #%d, Ch #%d, Raster: %s\n", b->measType + 1, b->pid,
                  meas_app_kindname(b), b->blkinfo->block_number, static_cast<int>(b->blkinfo->channels),
                  convraster2ascii(b->blkinfo->raster));
  }
}
