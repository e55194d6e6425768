// A USB stick inserted while recording: a new fragment, and from the second insertion a copy of the file that was being written.
#include <cstring>

#include "lapoutfra.h"
#include "meas_app_flags.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_drives.h"
#include "measurement.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
constexpr int LOG_ERR = 147;
constexpr const char* USB_DRIVE = "usb_meas:";
constexpr uint32_t USB_STATE_NO_COPY = 0x10000;

int g_usb_present = -1;   // -1 before the first check after start
int g_usb_insertions = 0;

bool recorded_something() {
  return meas_app_running &&
         (meas[MEAS_TYPE_LOG1].first_timestamp != 0 || meas[MEAS_TYPE_LOG2].first_timestamp != 0);
}

void copy_file(const LapOutFraState_t& pos) {
  if (!pos.valid) {
    syslogx(LOG_ERR, "LapOutFra_checkFragmentTrigOnUSBEvent() lapoutfra invalid, skip file copy");
    return;
  }
  // The drive text is not owned: the action points at this constant.
  const CopyFile_t copy{pos.outing, pos.lap, pos.abslap, pos.fragment, const_cast<char*>(USB_DRIVE), false};
  meas_app_PreTrigCopyFile(meas[MEAS_TYPE_LOG1].pretrigger, copy);
  const char* second = cfg_meas_getTargetPartition(MEAS_TYPE_LOG2);
  if (second != nullptr && std::strcmp(second, "meas:") == 0) meas_app_PreTrigCopyFile(meas[MEAS_TYPE_LOG2].pretrigger, copy);
}
}  // namespace

void meas_app_usb_reset() {
  g_usb_present = -1;
  g_usb_insertions = 0;
}

void meas_app_checkFragmentTrigOnUSBEvent() {
  const int hw = cfg_meas_getHwIdxFromDrvName(USB_DRIVE);
  if (hw < 0) {
    syslogx(LOG_ERR, "LapOutFra_checkFragmentTrigOnUSBEvent() could not map drive %s", USB_DRIVE);
    return;
  }
  const uint32_t debounce = meas_app_driveAvDebounce(USB_DRIVE);
  const int was = g_usb_present;
  // A stick still settling is not absent: met by the first check (in from power-on) it is
  // recorded as there, so its settling is no insertion. Inserted later, it counts once it
  // has settled, when its writer can write the new fragment.
  if (debounce == MEAS_DRIVE_ABSENT) g_usb_present = 0;
  else if (debounce == 0 || was < 0) g_usb_present = 1;
  if (was != 0 || g_usb_present == 0) return;  // the first check only records the state
  g_usb_insertions++;
  (void)MeasAppStore_driveCheckDirectoryFlags(USB_DRIVE);
  LapOutFraState_t pos{};
  if (recorded_something()) {
    LapOutFra_getState(&pos);
    meas_app_setForcedFrag(MEAS_TYPE_LOG1);
    meas_app_setForcedFrag(MEAS_TYPE_LOG2);
    meas_app_clearsegmentation();
    LapOutFra_setFragmentTrig(time_getTimestamp());
  }
  if (g_usb_insertions > 1 && !(meas_app_driveStateWord(hw) & USB_STATE_NO_COPY)) copy_file(pos);
}
