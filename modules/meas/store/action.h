// The Action family: everything the recording hands to the drive writers, one heap object
// queued once and executed by every subscribed writer in turn.
#pragma once

#include <cstdint>

#include "store_config.h"

namespace measure::store {

class Writer;
class VirtualFile;

// Results of Action::execute.
enum ActionResult : int { ACTION_DONE = 0, ACTION_FAILED = 1, ACTION_NOT_CONCERNED = 2 };

class Action {
public:
  virtual ~Action() = default;
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // setWriterType: the writer types (WRITER_* bits) the action applies to.
  virtual void setWriterType(uint8_t mask) { writerMask_ = mask; }
  // vfIdx → the virtual file the action belongs to, -1 for none.
  virtual int32_t vfIdx() const { return -1; }
  // dataSize → bytes the action adds to a file.
  virtual uint32_t dataSize() const { return 0; }
  // size → bytes the action occupies in memory, charged to the queues.
  virtual uint32_t size() const = 0;
  // executeFunc → true when the work was done on this writer.
  virtual bool executeFunc(Writer* writer) = 0;
  // isValidType → true when the writer's type is in the action's mask.
  virtual bool isValidType(uint8_t writerType) const { return (writerMask_ & writerType) != 0; }

  // execute → ACTION_NOT_CONCERNED (nothing done) for a writer of another type, else
  // ACTION_DONE or ACTION_FAILED as executeFunc went.
  int execute(Writer* writer);
  uint32_t timestamp() const { return timestamp_; }
  uint32_t firstTimestamp() const { return firstTimestamp_; }
  uint8_t writerType() const { return writerMask_; }
  bool forward() const { return forward_ != 0; }

protected:
  Action(uint32_t firstTimestamp, uint32_t timestamp, uint8_t mask, uint8_t forward)
      : timestamp_(timestamp), firstTimestamp_(firstTimestamp), writerMask_(mask), forward_(forward) {}

private:
  uint32_t timestamp_;       // newest sample of the content; 0 for non-data actions
  uint32_t firstTimestamp_;  // oldest sample; 0 for non-data actions
  uint8_t writerMask_;
  uint8_t forward_;          // passed on by a pretrigger even when it discards older data
};

class ActionVfIdx : public Action {
public:
  int32_t vfIdx() const override { return vfIdx_; }

protected:
  ActionVfIdx(uint32_t firstTimestamp, uint32_t timestamp, uint8_t mask, uint8_t forward, int32_t vfIdx)
      : Action(firstTimestamp, timestamp, mask, forward), vfIdx_(vfIdx) {}

private:
  int32_t vfIdx_;
};

// A frame (or a raw head item): data is a heap block (malloc) the action owns and frees.
class ActionData : public ActionVfIdx {
public:
  ActionData(uint32_t firstTimestamp, uint32_t timestamp, int32_t vfIdx, uint8_t* data, uint32_t length);
  ~ActionData() override;
  uint32_t size() const override { return length_ + 28; }
  uint32_t dataSize() const override { return length_; }
  bool executeFunc(Writer* writer) override;
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }

protected:
  ActionData(int32_t vfIdx, uint8_t forward, uint8_t* data, uint32_t length);

private:
  uint8_t* data_;
  uint32_t length_;
};

// A metadata record of hdrType 0..7; types 0, 2 and 5 pass a discarding pretrigger.
class ActionMetaData : public ActionData {
public:
  ActionMetaData(int32_t vfIdx, uint8_t hdrType, uint8_t* data, uint32_t length);
  uint32_t dataSize() const override { return length() + 6; }
  bool executeFunc(Writer* writer) override;
  uint8_t hdrType() const { return hdrType_; }

private:
  uint8_t hdrType_;
};

// Attaches a writer that is not registered with the file yet; its copy opens on its first frame.
class ActionOpen : public ActionVfIdx {
public:
  // Throws "ActionOpen(NULL, ...) received no vfile pointer" for a null file.
  ActionOpen(int32_t measIdx, VirtualFile* vfile, int32_t vfIdx);
  uint32_t size() const override { return 28; }
  bool executeFunc(Writer* writer) override;

private:
  int32_t measIdx_;
  VirtualFile* vfile_;
};

// Closes the file on each writer. Made: the file leaves the application's file queue.
// Deleted (after every writer has passed it): the virtual file leaves the table and is deleted.
class ActionClose : public ActionVfIdx {
public:
  ActionClose(int32_t measIdx, int32_t vfIdx);
  ~ActionClose() override;
  uint32_t size() const override { return 24; }
  bool executeFunc(Writer* writer) override;

private:
  int32_t measIdx_;
};

class ActionFlushFile : public ActionVfIdx {
public:
  explicit ActionFlushFile(int32_t vfIdx) : ActionVfIdx(0, 0, WRITERS_DRIVES, 1, vfIdx) {}
  uint32_t size() const override { return 20; }
  bool executeFunc(Writer* writer) override;
};

class ActionFlushDir : public Action {
public:
  ActionFlushDir() : Action(0, 0, WRITERS_DRIVES, 1) {}
  uint32_t size() const override { return 16; }
  bool executeFunc(Writer* writer) override;
};

class ActionFlushAll : public Action {
public:
  ActionFlushAll() : Action(0, 0, WRITERS_DRIVES, 1) {}
  uint32_t size() const override { return 16; }
  bool executeFunc(Writer* writer) override;
};

// A finished file, named by its recording position, to copy to a drive.
struct CopyFile_t {
  uint16_t outing;
  uint16_t lap;
  uint16_t absLap;
  uint16_t fragment;
  char* drive;  // target drive text, at most 40 characters
  bool owned;   // the action frees drive (malloc) when it is deleted
};

// Starts one copy task per action, on the flash-drive writer only.
class ActionFileCopy : public Action {
public:
  explicit ActionFileCopy(const CopyFile_t& copy);
  ~ActionFileCopy() override;
  uint32_t size() const override { return copy_.owned ? textLength_ + 36 : 36; }
  bool executeFunc(Writer* writer) override;

private:
  CopyFile_t copy_;
  uint32_t textLength_;
};

}  // namespace measure::store
