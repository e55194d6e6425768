// Without a password setting the unit opens archives written with the built-in password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive_env.h"
#include "chanarchive_config.h"
#include "seram_layout.h"
#include "unzip_decr.h"

namespace {

::testing::Environment* const unit = ::testing::AddGlobalTestEnvironment(new SteppedUnit(""));

// Builds the archives with the password that chanarchive_builtin_password derives for this unit,
// then expects the good one to unpack to the exact bytes of its source list. A wrong password must
// give -1, and the password must not appear in the log.
TEST(DefaultPassword, ArchivesForTheSystemKeepOpening) {
  char pw[CHANARCHIVE_BUILTIN_PASSWORD + 1];
  ASSERT_EQ(chanarchive_builtin_password(seramGetEPKPtr(), pw, sizeof pw), 0);
  make_archives("list_good.xml", pw);
  char* buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(unzip_decr("cfg:/good.zip", 0, &buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), slurp(std::string(LOGGER_SOURCE_DIR) + "/tests/chanarchive/list_good.xml"));
  // The caller owns the unpacked buffer.
  std::free(buf);
  EXPECT_EQ(unzip_decr("cfg:/wrongpw.zip", 0, &buf, &len), -1);
  EXPECT_EQ(unit_log().find(pw), std::string::npos);
}

}  // namespace
