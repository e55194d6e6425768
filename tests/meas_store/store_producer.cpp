// A producer of recordings over the kernel side of a unit, in real time: files named by the
// recording position, each filled with numbered frames and status records through the store
// interface, the next fragment opened before the last one is closed. Every item is written to
// the log before the store is given it, so that a process cut at any point has logged at least
// what reached a drive.
//   store_producer UNIT_DIR LOG FILES FRAMES
// With FILES 0 it starts the kernel side and ends (a power return alone).
// Log lines: "file NAME", then the decoder's lines of its items ("record block 1: HEX",
// "status LEN"), "closed NAME", and at the end "operations N" (the file layer's operations).
// The error memory is stored at the end, as the unit's shutdown does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appman.h"
#include "board_ps.h"
#include "error_mgr.h"
#include "fs.h"
#include "kernel.h"
#include "kfxcom_be.h"
#include "lapoutfra.h"
#include "meas_app_pretrig.h"
#include "meas_cfg.h"
#include "meas_file.h"
#include "meas_drives.h"
#include "measurement.h"
#include "nvram_dbs.h"
#include "syslog.h"
#include "task.h"
#include "timeserv.h"
#include "timeserv_internal.h"
#include "tsyn.h"

namespace {

constexpr uint32_t RECORD_LEN = 100;  // one literal stretch of the packer holds it whole
constexpr uint8_t BLOCK = 1;
int g_log = -1;

void log_line(const std::string& line) {
  const std::string l = line + "\n";
  if (write(g_log, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::_Exit(3);
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A frame of one record: timestamp, sequence number and a pattern, packed as one literal.
std::string frame(uint32_t ts, uint32_t seq, std::string* line) {
  uint8_t rec[RECORD_LEN];
  be_put32(rec, ts);
  be_put32(rec + 4, seq);
  for (uint32_t i = 8; i < RECORD_LEN; i++) rec[i] = static_cast<uint8_t>(seq * 31 + i);
  *line = "record block 1: " + hex(rec, sizeof rec);
  std::string f;
  f += static_cast<char>(BLOCK);
  f += '\x01';
  f += '\x00';
  f += static_cast<char>(RECORD_LEN + 1);
  f += static_cast<char>(RECORD_LEN - 1);
  f.append(reinterpret_cast<const char*>(rec), sizeof rec);
  return f;
}

MeasAppStore_FileInfo_s* file_info(const MEASConfiguration* cfg) {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  auto* info = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
  info->config = cfg;
  const uint8_t created[6] = {0x26, 0x12, 0x26, 0x22, 0x05, 0x09};
  std::memcpy(info->creationTime, created, sizeof created);
  (void)LapOutFra_genFilenameAbsLap(info->fileName, sizeof info->fileName, 0, s.outing, s.lap, s.fragment, s.abslap);
  info->outing = s.outing;
  info->lap = s.lap;
  info->absLap = s.abslap;
  info->fragment = s.fragment;
  info->startTs = time_getTimestamp();
  info->closeTs = measure::store::CLOSE_TS_OPEN;
  info->vfIdx = -1;
  return info;
}

int fail(const char* what) {
  std::fprintf(stderr, "store_producer: %s\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: store_producer UNIT_DIR LOG FILES FRAMES");
  const int files = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  g_log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (g_log < 0 || files < 0 || frames < 1) return fail("cannot open the log, or no frames asked");
  KernelOptions o;
  o.unit_dir = argv[1];
  o.app_index = 1;
  o.exit_handler = true;
  if (kernel_start(o) != 0) return fail("the kernel side did not start");
  if (files == 0) std::exit(0);  // the power came back: the kernel side's start is all
  (void)RtpManUsr_setIndex(1);
  (void)board_ps_attach();
  (void)syslog_queue_init();
  (void)syslog_init();
  if (nvram_dbs_init() != 1 || LapOutFra_init() != 0) return fail("no recording position");
  (void)error_mgr_init();
  (void)timeserv_init(0, 0);
  timeserv_master_set({0xA1B2C3D4, 0x42, 9, true});
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  LapOutFra_initLapOutCnt(s.lap, s.outing);

  BlkInfo block{};
  block.record_length = RECORD_LEN;
  block.block_number = BLOCK;
  MEASConfiguration cfg{};
  cfg.blocks = &block;
  cfg.num_blocks = 1;
  // The USB stick settles first: its writer records only once it is stable.
  for (int i = 0; i < 5000 && meas_app_driveAvDebounce("usb_meas:") != 0; i += 10) (void)taskDelay(10);
  PreTrigHandle pt = meas_app_PreTrigInit(0, 0.0f);
  if (pt == nullptr) return fail("no store");
  meas[0].pretrigger = pt;
  (void)taskDelay(500);  // the writers subscribe

  const std::string status("status", 6);
  uint32_t seq = 0;
  int32_t last = -1;
  std::string lastName;
  for (int f = 0; f < files; f++) {
    if (f > 0) LapOutFra_setFragmentTrig(time_getTimestamp());
    MeasAppStore_FileInfo_s* info = file_info(&cfg);
    const std::string name = info->fileName;
    log_line("file " + name);
    meas_app_PreTrigOpenFile(pt, info);
    const int32_t vf = info->vfIdx;
    if (vf < 0) {
      std::free(info);
      return fail("a file did not open");
    }
    for (int i = 0; i < frames; i++) {
      const uint32_t ts = time_getTimestamp();
      std::string line;
      const std::string fr = frame(ts, seq++, &line);
      log_line(line);
      meas_app_PreTrigPutMeasFrameCopy(pt, vf, reinterpret_cast<const uint8_t*>(fr.data()),
                                       static_cast<uint32_t>(fr.size()), ts, ts);
      if (i % 50 == 49) {
        log_line("status 6");
        meas_app_PreTrigPutMetaDataVfCopy(pt, vf, reinterpret_cast<const uint8_t*>(status.data()), 6, measure::store::HDR_STATUS);
      }
      if (i % 10 == 9) (void)taskDelay(1);
    }
    // The next fragment is open before the last one closes, as the recording does it.
    if (last >= 0) {
      meas_app_PreTrigCloseFile(pt, last);
      log_line("closed " + lastName);
    }
    last = vf;
    lastName = name;
  }
  meas_app_PreTrigCloseFile(pt, last);
  log_line("closed " + lastName);
  for (int i = 0; i < 3000 && !meas_app_PreTrigIsOfflineDataFlushed(); i++) (void)taskDelay(1);
  if (!meas_app_PreTrigIsOfflineDataFlushed()) return fail("the store did not get its data to the drives");
  log_line("operations " + std::to_string(fs_power_ops()));
  (void)error_mgr_shutdown();  // as the unit's shutdown stores the error memory
  std::exit(0);
}
