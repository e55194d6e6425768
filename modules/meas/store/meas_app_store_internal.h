// What the parts of the application store share: the queue's lock, its walk, and the steps of a
// file's close.
#pragma once

#include "meas_app_store.h"

// Holds gFileQueueSem for a scope (recursive for its task); a failed take is logged and the
// caller goes on without it.
class QueueHeld {
public:
  explicit QueueHeld(const char* who);
  ~QueueHeld();
  QueueHeld(const QueueHeld&) = delete;
  QueueHeld& operator=(const QueueHeld&) = delete;

private:
  bool held_ = true;
};

MeasAppStore_FileInfo_s* mas_queue_first();
MeasAppStore_FileInfo_s* mas_queue_next(MeasAppStore_FileInfo_s* f);
// mas_store_frame: the block's pending frame into its file (meas_app_store_frame).
void mas_store_frame(Mblk* blk);
// mas_req_sb_and_unlink_file (meas_app_req_sb_and_unlink_file): the last block left the file.
void mas_req_sb_and_unlink_file(MeasAppStore_FileInfo_s* f, int reason);
// mas_statusblock_close (meas_app_store_statusblock_close): the closing file's status block.
void mas_statusblock_close(MeasAppStore_FileInfo_s* f, int reason);
