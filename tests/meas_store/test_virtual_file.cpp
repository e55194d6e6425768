// Virtual files: the table's 32 slots per measurement, the head's items and size, a head that
// cannot be built, the replay on a late writer, the start-time fill-in and refused record types.
#include <gtest/gtest.h>

#include "crc.h"
#include "kfxcom_be.h"
#include "meas_file.h"
#include "measurement.h"
#include "store_fixture.h"
#include "syslog_capture.h"

namespace {

using namespace storetest;

// Indexes keep counting up across removals, while firstIndex follows the oldest live file and
// skips any run of holes behind it.
TEST(VirtualFiles, ThirtyTwoLiveFilesPerMeasurementAndTheFirstIndexMovesPastRemovedOnes) {
  SyslogCapture log;
  Config c({8});
  VirtualFiles& t = virtualFiles();
  drop_all(0);
  // Everything is checked relative to the next index to be given out, so files made by earlier
  // tests in this process don't matter.
  const int32_t base = t.lastIndex(0) + 1;
  for (int i = 0; i < VFILE_SLOTS; i++) ASSERT_NE(t.create(0, file_info(&c.cfg)), nullptr);
  MeasAppStore_FileInfo_s* spare = file_info(&c.cfg);
  EXPECT_EQ(t.create(0, spare), nullptr);
  EXPECT_TRUE(log.has(155, "VirtualFiles::create() file slots full"));
  EXPECT_EQ(spare->vfIdx, -1);
  struct Step {
    int32_t remove;  // relative to base
    int32_t first;   // the first live index afterwards, relative to base
  };
  // Removing 5 leaves a hole and the first index stays at 0. Removing 1 later moves it straight to
  // 4, because 2 and 3 are already gone, and removing 4 takes it past the old hole at 5 to 6.
  const Step steps[] = {{5, 0}, {0, 1}, {2, 1}, {3, 1}, {1, 4}, {4, 6}, {7, 6}, {6, 8}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "remove " << s.remove);
    VirtualFile* vf = t.remove(0, base + s.remove);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->index(), base + s.remove);
    // remove() only takes the file out of the table; the caller then owns it and must delete it.
    delete vf;
    EXPECT_EQ(t.firstIndex(0) - base, s.first);
    EXPECT_EQ(t.get(0, base + s.remove), nullptr);
  }
  EXPECT_EQ(t.remove(0, base + 5), nullptr) << "a removed index is not live";
  // The refused create() left the info with the caller, so it can be handed in again. Eight files
  // are gone by now, yet the new one gets base + 32 and not a freed index.
  VirtualFile* again = t.create(0, spare);
  ASSERT_NE(again, nullptr) << "slots of removed files take new ones";
  EXPECT_EQ(again->index(), base + VFILE_SLOTS);
  EXPECT_EQ(spare->vfIdx, base + VFILE_SLOTS);
  drop_all(0);
}

TEST(VirtualFiles, FindTakesTheFirstFileCoveringTheTimestamp) {
  Config c({8});
  VirtualFiles& t = virtualFiles();
  drop_all(2);
  MeasAppStore_FileInfo_s* closed = file_info(&c.cfg, nullptr, 2, 100);
  // Both ends count: this file covers 100 to 199, so 199 still finds it and 200 goes to the next
  // one.
  closed->closeTs = 199;
  VirtualFile* a = t.create(2, closed);
  VirtualFile* b = t.create(2, file_info(&c.cfg, nullptr, 2, 200));
  ASSERT_TRUE(a && b);
  // The second file gets no close time here and must match even 0xFFFFFFF0. A null want stands for
  // find() returning -1, and the last case shows that the search stays within one measurement.
  const struct {
    int32_t meas;
    uint32_t ts;
    VirtualFile* want;
  } cases[] = {{2, 99, nullptr}, {2, 100, a}, {2, 199, a}, {2, 200, b}, {2, 0xFFFFFFF0u, b}, {0, 150, nullptr}};
  for (const auto& k : cases)
    EXPECT_EQ(t.find(k.meas, k.ts), k.want ? k.want->index() : -1) << k.meas << " @ " << k.ts;
  drop_all(2);
}

TEST(VirtualFiles, BadMeasurementsAndHeadsThatCannotBeBuiltMakeNoFile) {
  SyslogCapture log;
  Config c({8});
  // The nearest values on either side of the valid range; both are refused with a log line and a
  // null result, not an exception.
  for (int32_t m : {3, -1}) {
    MeasAppStore_FileInfo_s* info = file_info(&c.cfg);
    EXPECT_EQ(virtualFiles().create(m, info), nullptr);
    EXPECT_TRUE(log.has(155, ("VirtualFiles::create() illegal measIdx (" + std::to_string(m) + ")").c_str()));
    std::free(info);
  }
  const int32_t last = virtualFiles().lastIndex(0);
  MeasAppStore_FileInfo_s* info = file_info(nullptr);  // no configuration
  // Stays null if nothing is thrown, which then fails the text comparison below. The exception is
  // a plain C string, so a handler for std::exception would miss it.
  const char* thrown = nullptr;
  try {
    (void)virtualFiles().create(0, info);
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_STREQ(thrown, "VirtualFile::VirtualFile() failed to create header!");
  EXPECT_EQ(virtualFiles().lastIndex(0), last) << "no index was taken";
  EXPECT_EQ(info->vfIdx, -1);
  std::free(info);  // the caller's still
}

// The items of a head as a writer of every type receives them.
struct HeadCase {
  const char* name;
  // Record sizes of the data blocks; their count is what header byte 32 must show, whether or not
  // a block has a descriptor.
  std::vector<uint32_t> records;
  // Block numbers of the condition blocks; 0 means unnumbered, which gets no descriptor.
  std::vector<uint16_t> conditions;
  std::vector<uint16_t> numbers;      // block numbers of the data blocks (empty: 1..n)
  size_t channels;                    // bytes of channel description
  std::vector<uint8_t> descriptors;   // block numbers described, in order
  bool overflow_logged;
};

TEST(VirtualFiles, HeadHoldsHeaderDescriptorsAndRecordsOfTypesOneFourThree) {
  // Only numbered blocks are described: numbers 0 and 2 give one descriptor. Condition block 7
  // makes three descriptors for two data blocks, which logs the overflow message but still puts 7
  // in the head.
  const HeadCase cases[] = {
      {"three blocks and a condition", {28, 12, 100}, {0}, {}, 1000, {1, 2, 3}, false},
      {"numbered condition block", {28, 12}, {0, 7}, {}, 10, {1, 2, 7}, true},
      {"no numbered block", {}, {0, 0}, {}, 0, {}, false},
      {"unnumbered data block", {28, 40}, {}, {0, 2}, 3, {2}, false},
  };
  for (const HeadCase& k : cases) {
    SCOPED_TRACE(k.name);
    SyslogCapture log;
    Config c(k.records, k.conditions, k.numbers);
    const std::string qmv(k.channels, 'q');
    MeasAppStore_FileInfo_s* info = file_info(&c.cfg, &qmv, 0, 0x01020304);
    VirtualFile* vf = virtualFiles().create(0, info);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(log.has(154, "VirtualFile::createHeader() - tried to overflow blockdescr array!"), k.overflow_logged);
    // The fixed 100 bytes are the 42-byte header, the 6-byte head of the channel record, 10 bytes
    // for the start record and 42 for the type 3 record. The first case gives 27 + 1000 + 100 =
    // 1127.
    const uint32_t want_size = 9 * k.descriptors.size() + k.channels + 100;
    EXPECT_EQ(info->fileSize, want_size);

    TestWriter bfs(WRITER_BFS, 0), other(WRITER_OTHER, 0);
    bfs.open_now = other.open_now = true;
    // The flag is shared by the measurement, so it is cleared first and the other writer goes
    // before the drive writer; in the reverse order its check would prove nothing.
    meas[0].header_written = false;
    ASSERT_TRUE(vf->writeHeader(&other)) << "metadata records apply to every writer type";
    EXPECT_FALSE(meas[0].header_written) << "only a drive writer's replay counts as a written head";
    ASSERT_TRUE(vf->writeHeader(&bfs));
    EXPECT_TRUE(meas[0].header_written);
    ASSERT_EQ(bfs.bytes.size(), want_size);
    EXPECT_EQ(other.bytes.size(), want_size - MFH_SIZE - 9 * k.descriptors.size())
        << "header and descriptors go to the drive writers only";
    const auto* b = reinterpret_cast<const uint8_t*>(bfs.bytes.data());
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x2A);
    EXPECT_EQ(std::string(bfs.bytes, 2, 13), "MeasData v6.0");
    EXPECT_EQ(b[32], k.records.size());
    // The two 16-bit values are bitwise complements of each other.
    EXPECT_EQ(be_get16(b + 24), 0x564B);
    EXPECT_EQ(be_get16(b + 22), 0xA9B4);
    uint8_t zeroed[MFH_SIZE];
    std::memcpy(zeroed, b, MFH_SIZE);
    // The CRC is taken with these bytes as zero: the size field, the CRC itself and the creation
    // time. Changing one of them therefore leaves the CRC as it is.
    for (int i : {0, 1, 20, 21, 34, 35, 36, 37, 38, 39}) zeroed[i] = 0;
    EXPECT_EQ(be_get16(b + 20), crc16_ccitt_lsb_accu(zeroed, MFH_SIZE, 0xFFFF));
    EXPECT_EQ(std::memcmp(b + 34, info->creationTime, 6), 0);
    const uint8_t* d = b + MFH_SIZE;
    for (size_t i = 0; i < k.descriptors.size(); i++, d += 9) EXPECT_EQ(d[0], k.descriptors[i]) << i;
    // A record has 0xFF where a descriptor has its block number, then the type and a big-endian
    // 32-bit length, 6 bytes in all. The channel record is present even with length 0.
    EXPECT_EQ(d[0], 0xFF);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(be_get32(d + 2), k.channels);
    d += 6 + k.channels;
    // The payload is the start time 0x01020304 given to file_info, high byte first.
    const uint8_t start_record[] = {0xFF, 4, 0, 0, 0, 4, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(d, start_record, sizeof start_record), 0);
    d += sizeof start_record;
    // Length 36 covers the four bytes shown here and 32 bytes of text.
    const uint8_t car_head[] = {0xFF, 3, 0, 0, 0, 36, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(d, car_head, sizeof car_head), 0);
    const char* car = reinterpret_cast<const char*>(d + sizeof car_head);
    EXPECT_EQ(std::string(car, strnlen(car, 31)).rfind("QRD8_", 0), 0u) << "the diagnostic services' car id";
    delete virtualFiles().remove(0, vf->index());
  }
}

TEST(VirtualFiles, ALateWriterReplaysTheWholeHeadAndFillsTheStartTimeOnce) {
  SyslogCapture log;
  Config c({28, 12, 100});
  const std::string qmv(50, 'q');
  VirtualFile* vf = virtualFiles().create(0, file_info(&c.cfg, &qmv, 0, 0));  // start unknown
  VirtualFile* vf2 = virtualFiles().create(0, file_info(&c.cfg, &qmv, 0, 0));
  ASSERT_TRUE(vf && vf2);
  const uint32_t head = vf->fileInfo()->fileSize;
  TestWriter late(WRITER_BFS, 0, 1), second(WRITER_USB, 0, 2);
  for (TestWriter* w : {&late, &second}) {
    ActionOpen open(0, vf, vf->index());
    ASSERT_EQ(w->run(&open), ACTION_DONE);
  }
  // The two timestamps differ, so the check below can tell that the first one is filled in. The
  // other writer gets a frame with its own times, which shows that one copy's fill-in doesn't leak
  // into the other.
  ActionData frame(0x5000 + 7, 0x5100, vf->index(), heap("FRAME"), 5);
  ActionData frame_b(0x6000, 0x6100, vf->index(), heap("frame"), 5);
  ASSERT_EQ(late.run(&frame), ACTION_DONE);
  ASSERT_EQ(second.run(&frame_b), ACTION_DONE);
  for (auto [w, first] : {std::pair{&late, 0x5007u}, std::pair{&second, 0x6000u}}) {
    SCOPED_TRACE(int(w->type()));
    ASSERT_EQ(w->bytes.size(), head + 5) << "the whole head, then the frame";
    EXPECT_EQ(w->calls.rfind("open ", 0), 0u);
    // 42 + 27 + 6 + 50 = 125; the timestamp itself follows the 6-byte record head, at 131.
    const size_t at = MFH_SIZE + 27 + 6 + qmv.size();  // the type-4 record
    const auto* r = reinterpret_cast<const uint8_t*>(w->bytes.data()) + at;
    EXPECT_EQ(r[1], 4);
    EXPECT_EQ(be_get32(r + 6), first) << "the first timestamp of the frame that opened this copy";
    EXPECT_FALSE(w->pending());
  }
  // The same writer's next file with a start of 0 keeps it: the fill-in happens once.
  late.open_now = false;
  ActionData next(0x7000, 0x7100, vf2->index(), heap("NEXT!"), 5);
  // The test writer collects the bytes of all its files in one string, so the second head starts
  // here.
  const size_t before = late.bytes.size();
  ASSERT_EQ(late.run(&next), ACTION_DONE);
  const auto* r = reinterpret_cast<const uint8_t*>(late.bytes.data()) + before + MFH_SIZE + 27 + 6 + qmv.size();
  EXPECT_EQ(be_get32(r + 6), 0u);
  delete virtualFiles().remove(0, vf->index());
  delete virtualFiles().remove(0, vf2->index());
}

TEST(VirtualFiles, ReplayStopsAtAFailureAndRecordTypesAboveSevenAreRefused) {
  SyslogCapture log;
  Config c({8});
  VirtualFile* vf = virtualFiles().create(0, file_info(&c.cfg));
  ASSERT_NE(vf, nullptr);
  TestWriter w(WRITER_BFS, 0);
  w.open_now = true;
  // The failing third write isn't recorded in calls, which is why only two are expected.
  w.fail_write_after = 2;  // header and descriptors, then the type-1 record head fails
  EXPECT_FALSE(vf->writeHeader(&w));
  EXPECT_EQ(w.calls, "write write ");
  TestWriter gone(WRITER_BFS, 0);
  gone.open_now = true;
  gone.dead = true;
  EXPECT_FALSE(vf->writeHeader(&gone)) << "a writer that is no longer alive ends the replay";
  EXPECT_EQ(gone.calls, "write ");
  // This writer type gets no header or descriptors, so its very first write is a metadata record
  // and the failure is met there.
  TestWriter none(WRITER_OTHER, 0);
  none.open_now = true;
  none.fail_write_after = 0;
  EXPECT_FALSE(vf->writeHeader(&none));

  TestWriter m(WRITER_BFS, 0);
  m.open_now = true;
  const uint8_t data[4] = {};
  // 8 is the first type above the limit. It is refused before anything is written, though the
  // writer is open and the file is live.
  EXPECT_FALSE(m.writeMetaData(vf->index(), data, 4, 8));
  EXPECT_TRUE(log.has(155, "Writer::writeMetaData() called with invalid hdrType (8)"));
  EXPECT_EQ(m.calls, "");
  // A failed replay leaves the file in the table, so it still has to be removed here.
  delete virtualFiles().remove(0, vf->index());
}

}  // namespace
