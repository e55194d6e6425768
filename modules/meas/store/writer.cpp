// Writer base: identity and subscription id, the metadata record head and the start-time fill-in.
#include "writer.h"

#include "action.h"
#include "backend.h"
#include "kfxcom_be.h"
#include "meas_file.h"
#include "meas_app_store.h"
#include "syslog.h"

namespace measure::store {

Writer::Writer(uint8_t type, int32_t measIdx, Backend* backend)
    : lastLoop_(time_getTimestamp()), created_(lastLoop_.load()), type_(type), measIdx_(measIdx),
      backend_(backend) {
  // A failed registration is only logged; the writer keeps its backend pointer, and the destructor
  // still unsubscribes and deregisters.
  if (backend_ != nullptr && !backend_->registerWriter(this))
    syslogx(LOG_ERR, "Writer::Writer(): backend of measurement %d has no free writer slot", measIdx);
}

Writer::~Writer() {
  (void)taskStop(WAIT_FOREVER);
  // By this point the task has been stopped, so the writer's loop no longer runs while the backend
  // lets go of it.
  if (backend_ == nullptr) return;
  (void)backend_->unsubscribeData(this);
  (void)backend_->deregisterWriter(this);
}

void Writer::setID(uint8_t id) {
  // The id is stored before the flag, so a reader that sees the writer become subscribed also sees
  // its id.
  id_.store(id, std::memory_order_release);
  unsubscribed_.store(id == WRITER_ID_NONE, std::memory_order_release);
}

bool Writer::alive() { return true; }
bool Writer::write(int32_t vfIdx, const uint8_t*, uint32_t) { return isOpen(vfIdx) || open(vfIdx); }
bool Writer::close(int32_t) { return true; }
bool Writer::flush(int32_t) { return true; }
bool Writer::flushDir() { return true; }
bool Writer::flushAll() { return true; }
uint32_t Writer::getQueueCnt() { return 0; }

bool Writer::writeMetaData(int32_t vfIdx, const uint8_t* data, uint32_t length, uint8_t hdrType) {
  if (!isOpen(vfIdx)) return false;
  if (hdrType > HDR_TYPE_MAX) {
    syslogx(LOG_ERR, "Writer::writeMetaData() called with invalid hdrType (%u)", hdrType);
    return false;
  }
  // This type is passed on as it is, without a record head.
  if (hdrType == HDR_SB_FRAME) return write(vfIdx, data, length);
  // The head is the mark, the type and then the payload length in four bytes from offset 2.
  uint8_t head[MDR_HEAD_SIZE] = {MDR_MARK, hdrType};
  be_put32(head + 2, length);
  // The files opened before the recording position first changed carry a start of 0: this
  // writer's copy starts with the frame whose arrival opened it.
  uint8_t start[START_TS_RECORD_LEN];
  // The length and null tests must precede be_get32(), which reads from data.
  const bool fill = hdrType == HDR_START_TS && length == START_TS_RECORD_LEN && data != nullptr &&
                    be_get32(data) == 0 && startTimePending_ && current_ != nullptr;
  if (fill) {
    be_put32(start, current_->firstTimestamp());
    data = start;
  }
  // The payload is not attempted when the head fails.
  const bool done = write(vfIdx, head, sizeof head) && write(vfIdx, data, length);
  // The one-time fill is used up only after both writes succeed, so a record that failed can be
  // filled again on the next attempt.
  if (done && fill) startTimePending_ = false;
  return done;
}

}  // namespace measure::store
