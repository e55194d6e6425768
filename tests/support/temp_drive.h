// Test helper: a drive of the unit ("cfg:") mapped to a fresh folder, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs.h"

class TempDrive {
public:
  // ok() tells whether the folder was made and the drive mapped.
  explicit TempDrive(const char* drive = "cfg:") {
    char tmpl[] = "/tmp/logger_drive_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      return;
    folder_ = tmpl;
    fs_clear_drives();
    ok_ = fs_set_drive(drive, folder_.c_str()) == 0;
  }
  ~TempDrive() {
    fs_clear_drives();
    if (!folder_.empty())
      (void)std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  bool ok() const { return ok_; }
  // host → the host path of a name inside the folder.
  std::string host(const char* name) const { return folder_ + "/" + name; }
  // write → true when the file now holds exactly content.
  bool write(const char* name, const std::string& content) const {
    FILE* f = std::fopen(host(name).c_str(), "wb");
    if (f == nullptr)
      return false;
    bool all = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && all;
  }

private:
  std::string folder_;
  bool ok_ = false;
};
