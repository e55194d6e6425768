// The archive reader against archives of Debian's 7zip and of an independent builder, good and bad.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "archive_env.h"
#include "chanarchive_config.h"
#include "seram_layout.h"
#include "unzip_decr.h"

namespace {

::testing::Environment* const unit =
    ::testing::AddGlobalTestEnvironment(new SteppedUnit("archive_password_file = archive.pw\n"));

class Unzip : public ::testing::Test {
protected:
  static void SetUpTestSuite() { make_archives("list_good.xml"); }
};

struct Result {
  int rc;
  std::string text;
  uint32_t length;
  bool clean;  // both outs empty on failure, NUL after the content on success
};

Result run(const char* name) {
  char* buf = reinterpret_cast<char*>(1);
  uint32_t len = 77;
  const std::string path = std::string("cfg:/") + name;
  Result r{unzip_decr(path.c_str(), 0, &buf, &len), "", len, false};
  if (r.rc == 0 && buf != nullptr) {
    r.text.assign(buf, len);
    r.clean = buf[len] == '\0';
    std::free(buf);
  } else {
    r.clean = buf == nullptr && len == 0;
  }
  return r;
}

TEST_F(Unzip, ArchivesOfBothWritersGiveTheListAndItsLength) {
  const std::string list = slurp(std::string(LOGGER_SOURCE_DIR) + "/tests/chanarchive/list_good.xml");
  for (const char* name : {"good.zip", "7zz20.zip"}) {
    SCOPED_TRACE(name);
    // Both kinds pass Debian's 7zip's own test, so the reader is checked against the format, not itself.
    const std::string t = std::string("7zz t -p") + kTestPassword + " '" + cfg_path(name) + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(t.c_str()), 0);
    Result r = run(name);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.clean);
    EXPECT_EQ(r.length, list.size());
    EXPECT_EQ(r.text, list);
  }
  EXPECT_GE(log_count("unzip_decr(): sucessfully decrypted and unzipped cfg:/good.zip, " +
                      std::to_string(list.size()) + " bytes"),
            1);
  // Python's zipfile lists both kinds as ordinary zip files.
  const std::string ls = "/usr/bin/python3 -c \"import sys,zipfile\nfor p in sys.argv[1:]: "
                         "assert zipfile.ZipFile(p).namelist()==['channels.xml'], p\" '" +
                         cfg_path("good.zip") + "' '" + cfg_path("7zz.zip") + "'";
  EXPECT_EQ(std::system(ls.c_str()), 0);
}

TEST_F(Unzip, EveryBadArchiveIsRefusedWithItsMessage) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"7zz.zip", "unzip_decr(): too high version needed to extract 51"},
      {"aes256.zip", "unzip_decr(): wrong AES encryption depth 3"},
      {"wrongpw.zip", "unzip_decr(): auth_code incorrect"},
      {"zipcrypto.zip", "unzip_decr(): extra field of 0 bytes, below 11"},
      {"stored.zip", "unzip_decr(): compression algo 0"},
      {"flipped.zip", "unzip_decr(): auth_code incorrect"},
      {"plain.zip", "unzip_decr(): extra field of 0 bytes, below 11"},
      {"truncated.zip", "beyond the file of"},
      {"beyond.zip", "unzip_decr(): compressed size 2147483632 beyond the file"},
      {"huge.zip", "unzip_decr(): uncompressed size 4294967280 above 16777216"},
      {"extra10.zip", "unzip_decr(): extra field of 10 bytes, below 11"},
      {"missing.zip", "unzip_decr(): file not found : cfg:/missing.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int before = log_count(c.message);
    Result r = run(c.file);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(r.clean);
    EXPECT_EQ(log_count(c.message), before + 1);
  }
  EXPECT_EQ(unit_log().find(kTestPassword), std::string::npos);
}

TEST_F(Unzip, CutHeadersAndEmptyFilesAreRefused) {
  const std::string good = slurp(cfg_path("good.zip"));
  struct Cut {
    size_t keep;
    const char* message;
  };
  // A cut inside the fixed header, inside the extra field, inside the salt and verifier, and
  // inside the data: each said once, nothing read past what the file holds.
  // (The log folds a message repeated at once, so neighbours differ.)
  for (const Cut& c : {Cut{45, "beyond the file"}, Cut{0, "unexpect header of zip file"}, Cut{60, "beyond the file"},
                       Cut{29, "unexpect header of zip file"}, Cut{100, "beyond the file"}}) {
    SCOPED_TRACE(c.keep);
    std::ofstream(cfg_path("cut.zip"), std::ios::binary) << good.substr(0, c.keep);
    const int before = log_count(c.message);
    Result r = run("cut.zip");
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(r.clean);
    EXPECT_EQ(log_count(c.message), before + 1);
  }
}

TEST_F(Unzip, InflatingStopsAtTheUncompressedSizeOfTheHeader) {
  const std::string good = slurp(cfg_path("good.zip"));
  const std::string list = slurp(std::string(LOGGER_SOURCE_DIR) + "/tests/chanarchive/list_good.xml");
  // The header's sizes are not authenticated: a smaller one cuts the text, a larger one leaves
  // zeros after it; neither writes past the buffer (ASan run) or keeps inflating.
  for (uint32_t u : {100u, static_cast<uint32_t>(list.size()) + 4000u}) {
    SCOPED_TRACE(u);
    std::string z = good;
    for (int i = 0; i < 4; ++i) z[22 + i] = static_cast<char>(u >> (8 * i));
    std::ofstream(cfg_path("sized.zip"), std::ios::binary) << z;
    Result r = run("sized.zip");
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.clean);
    ASSERT_EQ(r.length, u);
    EXPECT_EQ(r.text.substr(0, std::min<size_t>(u, list.size())), list.substr(0, u));
    if (u > list.size()) {
      EXPECT_EQ(r.text.substr(list.size()), std::string(u - list.size(), '\0'));
    }
  }
}

TEST_F(Unzip, APasswordFileOthersMayReadIsRefused) {
  const std::string pw = kernel_unit_dir() + "/archive.pw";
  ASSERT_EQ(chmod(pw.c_str(), 0644), 0);
  Result r = run("good.zip");
  ASSERT_EQ(chmod(pw.c_str(), 0600), 0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_TRUE(r.clean);
  EXPECT_GE(log_count("unzip_decr(): archive password setting not readable"), 1);
  EXPECT_EQ(run("good.zip").rc, 0);
  EXPECT_EQ(unit_log().find(kTestPassword), std::string::npos);
}

TEST(BuiltinPassword, SixteenCharactersFixedByTheProgramIdentifier) {
  char a[CHANARCHIVE_BUILTIN_PASSWORD + 1];
  char b[CHANARCHIVE_BUILTIN_PASSWORD + 1];
  ASSERT_EQ(chanarchive_builtin_password(seramGetEPKPtr(), a, sizeof a), 0);
  ASSERT_EQ(chanarchive_builtin_password(seramGetEPKPtr(), b, sizeof b), 0);
  EXPECT_EQ(std::string(a).size(), CHANARCHIVE_BUILTIN_PASSWORD);
  EXPECT_STREQ(a, b);
  ASSERT_EQ(chanarchive_builtin_password("another program", b, sizeof b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(chanarchive_builtin_password(seramGetEPKPtr(), b, CHANARCHIVE_BUILTIN_PASSWORD), -1);
}

}  // namespace
