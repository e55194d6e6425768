// A measurement file's head written by a flash-drive writer into a real file on a drive of a
// stepped unit, decoded by tools/measfile_read.py (Debian's /usr/bin/python3 with crcmod);
// single flipped bytes are reported with their item and offset.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../frame/unit_env.h"
#include "crc.h"
#include "kfxcom_be.h"
#include "store_fixture.h"
#include "temp_drive.h"
#include "timeserv.h"
#include "timeserv_internal.h"

namespace {

using namespace storetest;

constexpr char ROM_ID[] = "0102030405060708";
const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new SteppedUnit(std::string("pid = 5\nip = 127.0.0.5\nonewire_rom_id = ") + ROM_ID + "\n"));

constexpr uint32_t MASTER_ID = 0xA1B2C3D4, MASTER_BOOT = 0x42;

struct Decoded {
  int status;
  std::string out;
};

Decoded decode(const std::string& host_path) {
  const std::string cmd = "/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tools/measfile_read.py' '" + host_path +
                          "' --rom-id " + ROM_ID + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Decoded d{-1, {}};
  if (p == nullptr) return d;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) d.out += buf;
  const int rc = pclose(p);
  d.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return d;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class StoreFile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok());
    ASSERT_EQ(timeserv_init(0, 0), 1);
    timeserv_master_set({MASTER_ID, MASTER_BOOT, 9, true});
  }
  TempDrive drive_{"meas:"};
};

TEST_F(StoreFile, ReplayedHeadDecodesWithoutProblemAndFlippedBytesAreNamed) {
  // Three blocks and an unnumbered condition block, a 1000-byte channel description, master ids.
  Config c({28, 12, 100}, {0});
  std::string qmv;
  for (int i = 0; qmv.size() < 1000; i++) qmv += "channel " + std::to_string(i) + "\n";
  qmv.resize(1000);
  MeasAppStore_FileInfo_s* info = file_info(&c.cfg, &qmv, 0, 0x00012345);
  VirtualFile* vf = virtualFiles().create(0, info);
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(info->fileSize, 1145u) << "27 + 1000 + 100 + 18";

  TestWriter w(WRITER_BFS, 0, 0);
  w.path = std::string("meas:/") + info->fileName;
  // A frame of block 2: its head (block, samples, packed length) and one record of 12 bytes
  // packed as a single literal stretch.
  const std::string frame("\x02\x01\x00\x0D\x0B" "abcdefghijkl", 17);
  ActionData a(0x12345, 0x12345, vf->index(), heap(frame), static_cast<uint32_t>(frame.size()));
  ASSERT_EQ(w.run(&a), ACTION_DONE);
  ActionMetaData end(vf->index(), HDR_END_TS, heap(std::string("\x00\x01\x23\x99", 4)), 4);
  ASSERT_EQ(w.run(&end), ACTION_DONE);
  ActionClose close(0, vf->index());
  ASSERT_EQ(w.run(&close), ACTION_DONE);

  const std::string host = drive_.host(info->fileName);
  const std::string bytes = slurp(host);
  ASSERT_EQ(bytes.size(), 1145u + frame.size() + 10);
  Decoded d = decode(host);
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(d.out.find("problem"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("head size 1145\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("lap 2 outing 1 fragment 1 abslap 291 blocks 3 measType 0 created 26-12-26 17:05:09"),
            std::string::npos)
      << d.out;
  char ids[96];
  std::snprintf(ids, sizeof ids, "master id 0x%08X boot count 0x%08X logger id 0x%08X", MASTER_ID, MASTER_BOOT,
                crc32_bsd("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_NE(d.out.find(ids), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("frame offset 1145: block 2 samples 1 packed length 13"), std::string::npos) << d.out;

  struct Flip {
    size_t offset;
    uint8_t mask;
    const char* reported;
  };
  const Flip flips[] = {
      {27, 0x01, "problem: header at offset 20: CRC"},                      // lap, under the CRC
      {42 + 9 + 5, 0x10, "problem: descriptor 2 at offset 56: reserved"},   // a descriptor's zero bytes
      {42 + 9, 0x07, "problem: frame at offset 1145: block number 2 has no descriptor"},  // its block number
      {42 + 27 + 2, 0x01, "problem: record type 1 at offset 71: length"},   // the channel record's length
  };
  for (const Flip& f : flips) {
    SCOPED_TRACE(f.reported);
    std::string bad = bytes;
    bad[f.offset] = static_cast<char>(bad[f.offset] ^ f.mask);
    const std::string path = host + ".bad";
    spill(path, bad);
    Decoded b = decode(path);
    EXPECT_EQ(b.status, 1) << b.out;
    EXPECT_NE(b.out.find(f.reported), std::string::npos) << b.out;
  }
}

}  // namespace
