// Packed data frames: the packing vectors, capacities, delta timestamps and hand-out rules, and
// a table of blocks whose frames tools/measfile_read.py (written from the byte layout alone)
// unpacks back to exactly the records put in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "meas_frame.h"
#include "clock.h"

namespace {

// Registered during static initialisation, ahead of the test run; gtest takes ownership, so
// nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));

using Bytes = std::vector<uint8_t>;

// The output buffer allows one head byte for each full literal stretch plus two spare. With
// stretches of 128, 300 bytes get 300 + 2 + 2 = 304, of which the worst case uses 303.
Bytes pack(const Bytes& in) {
  Bytes out(in.size() + in.size() / MEAS_FRAME_LITERAL_MAX + 2);
  out.resize(MeasFrame_packBits(in.data(), out.data(), uint32_t(in.size())));
  return out;
}

// Sets a big-endian timestamp over the first four bytes of the fill, so len must be at least 4.
Bytes record(uint32_t ts, uint32_t len, uint8_t fill) {
  Bytes r(len, fill);
  r[0] = uint8_t(ts >> 24), r[1] = uint8_t(ts >> 16), r[2] = uint8_t(ts >> 8), r[3] = uint8_t(ts);
  return r;
}

// A head byte below 0x80 announces head + 1 literal bytes; from 0x80 up, the next byte repeats 258
// - head times. So 0x80 means 130 repeats and 0xFF means 3, the shortest run worth packing.
TEST(MeasFramePack, VectorsOfRunsAndLiterals) {
  const uint8_t b = 0x5A;
  const struct {
    Bytes in, want;
  } cases[] = {
      {Bytes(131, b), {0x00, b, 0x80, b}},    // a run of 131 restarts: literal one, repeat 130
      {Bytes(130, b), {0x80, b}},
      {Bytes(3, b), {0xFF, b}},
      {Bytes(2, b), {0x01, b, b}},             // two equal bytes stay literal
      {Bytes{1}, {0x00, 1}},
      {Bytes{1, 2, 2, 2, 3}, {0x00, 1, 0xFF, 2, 0x00, 3}},
      {Bytes(261, b), {0x00, b, 0x80, b, 0x80, b}},
  };
  for (const auto& c : cases) EXPECT_EQ(pack(c.in), c.want) << "input of " << c.in.size();
  Bytes ramp(300);
  // Neighbours differ even where 255 is followed by 0, so no run forms and the whole ramp has to
  // stay literal.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  const Bytes p = pack(ramp);                 // literal stretches of at most 128
  // Each full stretch takes 1 + 128 bytes, which puts the heads at 0, 129 and 258. The last one
  // covers the remaining 44 bytes and so holds 43.
  ASSERT_EQ(p.size(), 300u + 3);
  EXPECT_EQ(p[0], 127);
  EXPECT_EQ(p[129], 127);
  EXPECT_EQ(p[258], 300 - 256 - 1);
  EXPECT_EQ(MeasFrame_packBits(ramp.data(), nullptr, 0), 0u);
}

// Bytes give 4096 / 100 = 40 records, while 8-byte records stop at the 64 passed in instead of
// 512. The rows with sub-samples stop at 200 sub-samples per frame, 1 x 200 and 20 x 10, although
// 5 and 55 records would fit by size.
TEST(MeasFrameAlloc, CapacityFollowsBytesAndSubSamples) {
  const struct {
    uint32_t len, n, want;
  } cases[] = {
      {100, 1, 40}, {8, 1, 64}, {4096, 1, 1}, {4097, 1, 0},
      {4 + 200 * 4, 200, 1},                   // raster 14
      {4 + 10 * 7, 10, 20},                    // raster 17
  };
  for (const auto& c : cases) {
    MeasFrame* f = MeasFrame_alloc(64, 4096, c.len, c.n);
    ASSERT_NE(f, nullptr) << c.len;
    EXPECT_EQ(f->maxRecords, c.want) << c.len << " n " << c.n;
    EXPECT_EQ(f->capacity, c.want * c.len);
    // Zero capacity is still a valid frame, not a null one; the refusal comes from the put.
    if (c.want == 0) {
      const Bytes r = record(1, c.len, 0);
      EXPECT_EQ(MeasFrame_put(f, r.data(), c.len), 1) << "a record over 4096 bytes is never taken";
    }
    EXPECT_EQ(MeasFrame_free(f), 0);
  }
  EXPECT_EQ(MeasFrame_alloc(64, 4096, 3, 1), nullptr);   // shorter than its timestamp
  EXPECT_EQ(MeasFrame_alloc(64, 4096, 4 + 7, 2), nullptr); // rows of unequal length
}

// A put returns 0 when stored, 2 when stored and the frame is now full, and 1 when refused. After
// a 2 the caller has to hand the frame out before the next put.
TEST(MeasFramePut, DeltasFullFrameAndHandOut) {
  MeasFrame* f = MeasFrame_alloc(64, 4096, 100, 1);
  ASSERT_NE(f, nullptr);
  // The outputs start out as junk, so the checks show that a get on an empty frame succeeds and
  // clears them itself.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t length = 9;
  uint16_t total = 9, packed = 9;
  ASSERT_EQ(MeasFrame_get(f, 3, &out, &length, &total, &packed), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(MeasFrame_getAgeTS(f), 0u);
  tsyn_timestamp_t first = 0, last = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    // The start lies 64 below the 32-bit wrap, so the second timestamp is 36. Unsigned subtraction
    // still gives a delta of 100.
    const Bytes r = record(0xFFFFFFC0u + 100 * i, 100, uint8_t(i)); // wraps on the way
    EXPECT_EQ(MeasFrame_put(f, r.data(), 100), i == 39 ? 2 : 0) << i;
  }
  const Bytes extra = record(1, 100, 0);
  EXPECT_EQ(MeasFrame_put(f, extra.data(), 100), 1);
  plat_clock_step(25);
  EXPECT_GE(MeasFrame_getAgeTS(f), 250u);
  EXPECT_EQ(MeasFrame_free(f), 3) << "a frame holding records is not freed";
  // In the buffer the first record keeps its absolute timestamp, and each later one holds the
  // distance to its predecessor in the same four bytes.
  const uint8_t* rec = f->buffer + MEAS_FRAME_HEAD;
  EXPECT_EQ(rec[0] << 24 | rec[1] << 16 | rec[2] << 8 | rec[3], 0xFFFFFFC0);
  for (int i = 1; i < 40; ++i) EXPECT_EQ(rec[100 * i + 2] << 8 | rec[100 * i + 3], 100) << i;
  // The last timestamp is the first plus 39 deltas of 100, taken modulo 2^32.
  ASSERT_EQ(MeasFrame_recode_for_V5_V6(f, 100, &first, &last), 0);
  EXPECT_EQ(first, 0xFFFFFFC0u);
  EXPECT_EQ(last, 0xFFFFFFC0u + 3900);

  // The argument is the number of allocations that still succeed before one fails; -1 disarms the
  // hook. The get needs memory for its output block.
  MeasFrame_test_failAllocAfter(0);
  EXPECT_EQ(MeasFrame_get(f, 0x103, &out, &length, &total, &packed), 1);
  MeasFrame_test_failAllocAfter(-1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(f->count, 40) << "a failed hand-out keeps its records";

  // The block starts with four bytes: the low byte of the number (0x103 gives 0x03), the record
  // count, and the packed size in big-endian. The caller owns the block and releases it with free.
  ASSERT_EQ(MeasFrame_get(f, 0x103, &out, &length, &total, &packed), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0x03);
  EXPECT_EQ(out[1], 40);
  EXPECT_EQ(out[2] << 8 | out[3], packed);
  EXPECT_EQ(length, 4u + packed);
  EXPECT_EQ(total, 4000);
  EXPECT_LT(packed, 4000);
  std::free(out);
  // The hand-out empties the frame, which is why the next record has no predecessor to be a delta
  // against.
  EXPECT_EQ(f->count, 0);
  const Bytes again = record(7, 100, 0);
  EXPECT_EQ(MeasFrame_put(f, again.data(), 100), 0);
  EXPECT_EQ(f->buffer[MEAS_FRAME_HEAD + 3], 7) << "the next frame starts with an absolute timestamp";
  ASSERT_EQ(MeasFrame_recode_for_V5_V6(f, 100, &first, &last), 0);
  ASSERT_EQ(MeasFrame_get(f, 1, &out, &length, &total, &packed), 0);
  std::free(out);
  EXPECT_EQ(MeasFrame_free(f), 0);
  EXPECT_EQ(MeasFrame_free(nullptr), 0);
  EXPECT_EQ(MeasFrame_put(nullptr, again.data(), 100), 1);
  EXPECT_EQ(MeasFrame_get(nullptr, 1, &out, &length, &total, &packed), 1);
  EXPECT_EQ(MeasFrame_recode_for_V5_V6(nullptr, 100, &first, &last), 1);
}

TEST(MeasFrameAlloc, OutOfMemoryGivesNoFrame) {
  // Failing the first and then the second allocation covers both steps of building a frame.
  for (int skip = 0; skip < 2; ++skip) {
    MeasFrame_test_failAllocAfter(skip);
    EXPECT_EQ(MeasFrame_alloc(64, 4096, 8, 1), nullptr) << skip;
  }
  // The hook is not disarmed before this call, so it relies on the armed failure having been used
  // up by the refused allocation.
  MeasFrame* f = MeasFrame_alloc(64, 4096, 4 + 10 * 7, 10);
  ASSERT_NE(f, nullptr);
  MeasFrame_test_failAllocAfter(0);
  EXPECT_EQ(MeasFrame_HSL_calc_IndexTranslation(f, 1, 1, 1), 1);
  MeasFrame_test_failAllocAfter(-1);
  // 4 + 2 + 2 x 1 is 8 bytes per sub-sample, but the record has 7. The hook is off by now, so the
  // 1 can only come from the counts.
  EXPECT_EQ(MeasFrame_HSL_calc_IndexTranslation(f, 1, 1, 2), 1) << "counts that miss the record length";
  EXPECT_EQ(MeasFrame_free(f), 0);
}

// ---- frames unpacked outside -------------------------------------------------------------------
enum class Values { Constant, Ramp, Random };

// c4, c2 and c1 count the 4-, 2- and 1-byte values of one sub-sample, so len = 4 + n * (4 * c4 + 2
// * c2 + c1); for 3, 4 and 2 that is 22 bytes each. With n = 1 they are unused.
struct Block {
  uint32_t len, n, c4, c2, c1;
  int records; // put in, across several frames
};

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) s += d[x >> 4], s += d[x & 15];
  return s;
}

// A non-zero exit is added to the text, so a failing tool shows up in the comparison with its
// status.
std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[8192];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int rc = pclose(p);
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) out += "exit status " + std::to_string(rc) + "\n";
  return out;
}

TEST(MeasFrameFile, DecoderUnpacksTheRecordsPutIn) {
  const Block blocks[] = {
      {8, 1, 0, 0, 0, 150},   {100, 1, 0, 0, 0, 97},  {1028, 1, 0, 0, 0, 7},
      {4 + 10 * 7, 10, 1, 1, 1, 45}, {4 + 10 * 22, 10, 3, 4, 2, 9}, {4 + 200 * 5, 200, 1, 0, 1, 3},
  };
  // The fixed seed makes the random records the same on every run.
  std::mt19937 rng(33);
  // Named for this process: parallel runs of the suite share the temporary directory.
  const std::string path = ::testing::TempDir() + "meas_frames." + std::to_string(getpid()) + ".bin";
  int number = 0;
  for (const auto& blk : blocks) {
    for (Values v : {Values::Constant, Values::Ramp, Values::Random}) {
      ++number;
      SCOPED_TRACE("block " + std::to_string(number) + " length " + std::to_string(blk.len));
      MeasFrame* f = MeasFrame_alloc(64, 4096, blk.len, blk.n);
      ASSERT_NE(f, nullptr);
      if (blk.n > 1) {
        ASSERT_EQ(MeasFrame_HSL_calc_IndexTranslation(f, blk.c4, blk.c2, blk.c1), 0);
      }
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      std::string want;
      // The recode has to come before the get, which empties the frame. A failed ASSERT in here
      // leaves only the lambda, not the test. A null block is normal in the closing flush when the
      // last put had already filled the frame, as with 200 sub-samples, where each record is a
      // frame.
      auto flush = [&] {
        tsyn_timestamp_t first, last;
        uint8_t* out;
        uint32_t length;
        uint16_t total, packed;
        ASSERT_EQ(MeasFrame_recode_for_V5_V6(f, blk.len, &first, &last), 0);
        ASSERT_EQ(MeasFrame_get(f, uint32_t(number), &out, &length, &total, &packed), 0);
        if (out == nullptr) return;
        file.write(reinterpret_cast<const char*>(out), length);
        std::free(out);
      };
      // Starting about 4096 below the wrap makes the longer blocks cross it: at steps of 100 this
      // happens at record 41.
      uint32_t ts = 0xFFFFF000u + uint32_t(number);
      for (int i = 0; i < blk.records; ++i) {
        Bytes r(blk.len);
        for (uint32_t j = 4; j < blk.len; ++j)
          r[j] = v == Values::Constant ? 0x77 : v == Values::Ramp ? uint8_t(i + j) : uint8_t(rng());
        ts += 100 + (v == Values::Random ? rng() % 1000 : 0);
        r[0] = uint8_t(ts >> 24), r[1] = uint8_t(ts >> 16), r[2] = uint8_t(ts >> 8), r[3] = uint8_t(ts);
        // The expected text is taken from the record with its absolute timestamp, so the decoder
        // has to undo the deltas as well as the packing.
        want += "record block " + std::to_string(number) + ": " + hex(r) + "\n";
        const int put = MeasFrame_put(f, r.data(), blk.len);
        ASSERT_NE(put, 1) << i;
        if (put == 2) flush();
      }
      flush();
      // Closing writes out the buffered bytes before the other process reads the file.
      file.close();
      // The layout tells the decoder what the frames do not carry, such as 1:8, or 10:74:10:1:1:1
      // with sub-samples.
      std::string layout = std::to_string(number) + ":" + std::to_string(blk.len);
      if (blk.n > 1)
        layout += ":" + std::to_string(blk.n) + ":" + std::to_string(blk.c4) + ":" + std::to_string(blk.c2) + ":" +
                std::to_string(blk.c1);
      std::string got;
      // Lines about the frames themselves are dropped and all others compared, including error
      // output, which 2>&1 merges in.
      for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::string out = run("/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tools/measfile_read.py' '" + path +
                                   "' --records --frames " + layout + " 2>&1");
             for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
               lines.push_back(out.substr(at, nl - at + 1));
             return lines;
           }())
        if (line.rfind("frame offset", 0) != 0) got += line;
      EXPECT_EQ(got, want);
      EXPECT_EQ(MeasFrame_free(f), 0);
    }
  }
  std::remove(path.c_str());
}

} // namespace
