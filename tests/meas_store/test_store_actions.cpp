// Store actions: result codes, writer masks, forward flags and sizes of every class; data
// ownership; the open, close and copy rules.
#include <gtest/gtest.h>

#include <functional>

#include "rtos.h"
#include "store_fixture.h"
#include "syslog_capture.h"

namespace {

using namespace storetest;

// One row of the table. The action is given as a function so that it is built inside the loop and
// freed there, and a failing row leaves no other row's action behind. A vf_idx of -1 marks an
// action that belongs to no single file.
struct ActionCase {
  const char* name;
  std::function<Action*()> make;
  uint8_t mask;
  bool forward;
  uint32_t size;
  uint32_t data_size;
  int32_t vf_idx;
  const char* call;  // what a concerned writer is asked to do
};

TEST(StoreActions, EveryClassWithItsMaskForwardFlagSizeAndWork) {
  Config c({8});
  // Only the open case needs a virtual file that exists. The other rows just carry the index 3,
  // which is compared but not looked up by the test.
  VirtualFile* vf = virtualFiles().create(1, file_info(&c.cfg, nullptr, 1));
  ASSERT_NE(vf, nullptr);
  const int32_t vi = vf->index();
  // Builds a maker for one metadata type. The payload is 4 bytes, yet a data size of 10 is
  // expected for each type, even for type 0, which is written without a head.
  auto meta = [](uint8_t type) { return [type] { return new ActionMetaData(3, type, heap("meta"), 4); }; };
  // Masks are sums of writer bits: 7 concerns all three writer types, 3 leaves out the third and 1
  // is the flash writer alone. The two copy rows differ in who owns the text: an owned "usb_meas:"
  // adds its 9 characters to the size, 36 + 9 = 45, and a borrowed one adds nothing.
  const ActionCase cases[] = {
      {"data", [] { return new ActionData(11, 22, 3, heap("frame"), 5); }, 7, false, 33, 5, 3, "write "},
      {"meta 0", meta(0), 7, true, 32, 10, 3, "write "},  // raw: no head
      {"meta 1", meta(1), 7, false, 32, 10, 3, "write write "},
      {"meta 2", meta(2), 7, true, 32, 10, 3, "write write "},
      {"meta 3", meta(3), 7, false, 32, 10, 3, "write write "},
      {"meta 4", meta(4), 7, false, 32, 10, 3, "write write "},
      {"meta 5", meta(5), 7, true, 32, 10, 3, "write write "},
      {"meta 6", meta(6), 7, false, 32, 10, 3, "write write "},  // dropped with old data by a pretrigger
      {"meta 7", meta(7), 7, false, 32, 10, 3, "write write "},
      {"open", [&] { return new ActionOpen(1, vf, vi); }, 7, true, 28, 0, vi, ""},
      {"flush file", [] { return new ActionFlushFile(3); }, 3, true, 20, 0, 3, "flush "},
      {"flush dir", [] { return new ActionFlushDir; }, 3, true, 16, 0, -1, "flushDir "},
      {"flush all", [] { return new ActionFlushAll; }, 3, true, 16, 0, -1, "flushAll "},
      {"copy", [] { return new ActionFileCopy(CopyFile_t{1, 2, 3, 4, const_cast<char*>("usb_meas:"), false}); }, 1,
       true, 36, 0, -1, ""},
      {"copy owned", [] { return new ActionFileCopy(CopyFile_t{1, 2, 3, 4, reinterpret_cast<char*>(heap(std::string("usb_meas:\0", 10))), true}); },
       1, true, 36 + 9, 0, -1, ""},
  };
  for (const ActionCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Action> a(k.make());
    EXPECT_EQ(a->writerType(), k.mask);
    EXPECT_EQ(a->forward(), k.forward);
    EXPECT_EQ(a->size(), k.size);
    EXPECT_EQ(a->dataSize(), k.data_size);
    EXPECT_EQ(a->vfIdx(), k.vf_idx);
    EXPECT_EQ(a->timestamp(), std::string(k.name) == "data" ? 22u : 0u);
    EXPECT_EQ(a->firstTimestamp(), std::string(k.name) == "data" ? 11u : 0u);
    for (uint8_t type : {WRITER_BFS, WRITER_USB, WRITER_OTHER}) {
      // The flash writer would start a real copy task here, one for each copy row, that outlives
      // the loop.
      if (std::string(k.name).rfind("copy", 0) == 0 && type == WRITER_BFS) continue;  // spawns: see below
      TestWriter w(type, 1, 2);
      // With the file already open, the recorded calls hold just the action's own work. Otherwise
      // the data row would show an "open " first.
      w.open_now = true;
      const bool concerned = (k.mask & type) != 0;
      EXPECT_EQ(w.run(a.get()), concerned ? ACTION_DONE : ACTION_NOT_CONCERNED) << "writer type " << int(type);
      EXPECT_EQ(w.calls, concerned ? k.call : "") << "writer type " << int(type);
    }
  }
  // remove hands the file back to the caller, who has to delete it. Left in, it would keep its
  // index in the table shared by all tests.
  delete virtualFiles().remove(1, vi);
}

TEST(StoreActions, FailedWorkGivesOneAndAMetadataRecordNeverOpensAFile) {
  TestWriter w(WRITER_BFS, 0);
  ActionMetaData meta(0, HDR_STATUS, heap("sb"), 2);
  EXPECT_EQ(w.run(&meta), ACTION_FAILED) << "the file is not open";
  EXPECT_EQ(w.calls, "");
  // Lets not even the first write succeed. The metadata action above left the call record empty,
  // so the "open " found below comes from the data action alone, and its failure from the write
  // after it.
  w.fail_write_after = 0;
  ActionData data(1, 2, 0, heap("frame"), 5);
  EXPECT_EQ(w.run(&data), ACTION_FAILED);
  EXPECT_EQ(w.calls, "open ") << "a frame opens the file";
}

TEST(StoreActions, OpenNeedsAFileAndAttachesALateWriterOnce) {
  SyslogCapture log;
  // The constructor throws a plain text and not an exception object, so the handler has to catch
  // const char*.
  const char* thrown = nullptr;
  try {
    ActionOpen bad(0, nullptr, 0);
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_STREQ(thrown, "ActionOpen(NULL, ...) received no vfile pointer");

  Config c({8});
  VirtualFile* vf = virtualFiles().create(2, file_info(&c.cfg, nullptr, 2));
  ASSERT_NE(vf, nullptr);
  TestWriter w(WRITER_USB, 2, 3);
  EXPECT_FALSE(vf->isRegisteredWriter(2, 3));
  ActionOpen open(2, vf, vf->index());
  EXPECT_EQ(w.run(&open), ACTION_DONE);
  EXPECT_TRUE(vf->isRegisteredWriter(2, 3));
  // Each writer has one bit in the mask. For the pair 2 and 3 that is bit 2 * 8 + 3 = 19, so the
  // mask is 0x80000 and shows that no other writer is registered.
  EXPECT_EQ(vf->writerMask(), 1u << (2 * 8 + 3));
  EXPECT_TRUE(log.has(159, "ActionOpen::execute() - attached writer late A0102012.301"));
  EXPECT_EQ(w.run(&open), ACTION_DONE);
  // The check before the second run has already used up the first attach message, so a hit here
  // could only be a new one.
  EXPECT_FALSE(log.has(159, "attached writer late")) << "a registered writer is not attached again";
  delete virtualFiles().remove(2, vf->index());
}

TEST(StoreActions, CloseTakesTheFileOutOfServiceAndItsDeletionDeletesTheFile) {
  SyslogCapture log;
  Config c({8});
  MeasAppStore_FileInfo_s* info = file_info(&c.cfg);
  VirtualFile* vf = virtualFiles().create(0, info);
  ASSERT_NE(vf, nullptr);
  // Kept apart because building the close action sets the index in the file info to -1, and the
  // lookups below still need it.
  const int32_t vi = vf->index();
  EXPECT_EQ(info->vfIdx, vi);
  // The close works in three steps: building the action detaches the file info, running it closes
  // the writer's file, and deleting it destroys the virtual file. Data actions queued earlier can
  // thus still find the file until the close is gone.
  auto* close = new ActionClose(0, vi);
  EXPECT_EQ(info->vfIdx, -1) << "closed: the file info no longer names a virtual file";
  EXPECT_EQ(virtualFiles().get(0, vi), vf) << "it lives until the close action is gone";
  TestWriter w(WRITER_BFS, 0);
  EXPECT_EQ(w.run(close), ACTION_DONE);
  EXPECT_EQ(w.calls, "close ");
  delete close;
  EXPECT_EQ(virtualFiles().get(0, vi), nullptr);
  EXPECT_TRUE(log.has(159, "VirtualFile::~VirtualFile() destroying index"));

  // An index without a file is not fatal: building and deleting the action each log one line and
  // go on. These are the last two messages, whatever was logged before them.
  delete new ActionClose(0, 4000);
  std::vector<syslog_msg_t> said = log.take();
  ASSERT_GE(said.size(), 2u);
  EXPECT_STREQ(said[said.size() - 2].text, "ActionClose::ActionClose() - vfile index 0/4000 is invalid!");
  EXPECT_STREQ(said.back().text, "ActionClose::~ActionClose() - vfile index 0/4000 is invalid!");
}

TEST(StoreActions, OnlyTheFlashWriterStartsACopyTaskWithItsOwnTextCopy) {
  SyslogCapture log;
  // The text is marked as owned, so the action frees it. The task gets a copy of its own, since
  // the action may be deleted while the task still waits.
  CopyFile_t copy{1, 2, 0x123, 1, reinterpret_cast<char*>(heap(std::string("usb_meas:\0", 10))), true};
  ActionFileCopy a(copy);
  TestWriter usb(WRITER_USB, 2), bfs(WRITER_BFS, 2);
  EXPECT_EQ(usb.run(&a), ACTION_NOT_CONCERNED);
  // The result says only that the task was started; what becomes of the copy shows later in the
  // log.
  EXPECT_EQ(bfs.run(&a), ACTION_DONE);
  // The task (r_FileCpyTaskB) waits 5 s, finds no file of that position (no file names yet)
  // and frees its copy; the action frees its own text when deleted.
  bool said = false;
  // Polls one tick at a time, up to 7000, which leaves about two seconds beyond the task's wait of
  // 5 s.
  for (int i = 0; i < 7000 && !said; i++) {
    said = log.has(151, "meas_app_copyLastFile() failed, does not exist");
    if (!said) taskDelay(1);
  }
  EXPECT_TRUE(said);

  // The task's name carries the measurement's letter: 0 and 1 'A', 2 'B'.
  for (auto [meas, name] : {std::pair{1, "r_FileCpyTaskA"}, std::pair{2, "r_FileCpyTaskB"}}) {
    SCOPED_TRACE(name);
    TestWriter w(WRITER_BFS, meas);
    // Only a task of exactly this name fails to start, so the failure expected below also proves
    // the name that was chosen for the measurement.
    task_fail_create(name);
    EXPECT_EQ(w.run(&a), ACTION_FAILED);  // the text copy made for the task is freed again
    EXPECT_TRUE(log.has(147, (std::string("ActionFileCopy::execute(): start of ") + name + " task failed!").c_str()));
    // Ends the forced failure, which would otherwise reach later tasks of the same name.
    task_fail_create(nullptr);
  }
}

}  // namespace
