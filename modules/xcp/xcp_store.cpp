// XCP slave store request: the working page becomes the stored reference page, then the restart.
#include "awm_man.h"
#include "clock.h"
#include "error_mgr.h"
#include "seram.h"
#include "startup.h"
#include "syslog.h"
#include "task.h"
#include "xcp_cal.h"
#include "meas_remote.h"
#include "xcp_proto.h"

namespace {
constexpr int LOG_ERR = 147;
constexpr int LOG_INFO = 150;

// A store that did not happen: the tool may connect and store again, both pages stay as they
// are, and the virtual channels stay stopped until the next start.
void store_failed(xcpHandle_t* ctx, const char* why) {
  syslogx(LOG_ERR, "xcpStoreCalReq: %s; the data set is not stored, no restart; the virtual channels stay "
                   "stopped until the next start", why);
  (void)error_mgr_set(XCP_ERR_PATH_SYSTEM, XCP_ERR_TYPE_MEDIA, 1);
  ctx->sessionStatus &= static_cast<uint8_t>(~XCP_SESSION_STORE_CAL_REQ);
  xcp_no_reconnect_flag.store(0);
}
}  // namespace

uint8_t xcpStoreCalReq(xcpHandle_t* ctx) {
  if (!(ctx->pag->segment[0].mode & XCP_SEGMENT_MODE_FREEZE)) return XCP_ERR_OUT_OF_RANGE;
  awm_man_stop();
  ctx->sessionStatus |= XCP_SESSION_STORE_CAL_REQ;
  meas_app_set_remotectrl_remoteinit_lock();
  xcp_no_reconnect_flag.store(1);
  if (uint8_t rc = xcpCopyCalPage(ctx, 0, XCP_PAGE_WORK, 0, XCP_PAGE_REF); rc != XCP_OK) {
    store_failed(ctx, "the working page could not be copied");
    return rc;
  }
  if (seramCopyRefToFlashpage(xcpStoreCalReqCallback, ctx) != 1) {
    store_failed(ctx, "the store could not be started");
    return XCP_ERR_GENERIC;
  }
  return XCP_OK;
}

void xcpStoreCalReqCallback(int result, void* user) {
  auto* ctx = static_cast<xcpHandle_t*>(user);
  syslogx(LOG_INFO, "xcpStoreCalReqCallback called, result is 0x%08x", static_cast<unsigned>(result));
  {
    xcpCmdHeld held(ctx);
    if (result != 0) {
      store_failed(ctx, "storing the reference page failed");
      return;
    }
    ctx->sessionStatus &= static_cast<uint8_t>(~XCP_SESSION_STORE_CAL_REQ);
  }
  (void)taskDelay(sysClkRateGet());
  startPostrun();
}
