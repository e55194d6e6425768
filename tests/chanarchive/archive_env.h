// Test helper: a unit whose archive password is a setting, and the archives of zipaes.py in its "cfg:" drive.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel.h"
#include "../frame/unit_env.h"

constexpr const char* kTestPassword = "pw-for-Tests_only";

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string cfg_path(const char* name) { return kernel_unit_dir() + "/cfg/" + name; }

// Writes the password file (mode 0600) and every archive of the table, built over list.
inline void make_archives(const char* list, const char* password = kTestPassword) {
  const std::string pw = kernel_unit_dir() + "/archive.pw";
  std::ofstream(pw) << password << "\n";
  ASSERT_EQ(chmod(pw.c_str(), 0600), 0);
  const std::string cmd = std::string("/usr/bin/python3 ") + LOGGER_SOURCE_DIR + "/tests/chanarchive/zipaes.py '" +
                          kernel_unit_dir() + "/cfg' '" + password + "' " + LOGGER_SOURCE_DIR +
                          "/tests/chanarchive/" + list;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
