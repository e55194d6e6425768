// Test support: Debian's Python as an independent calendar, fed a script and read back line by line.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Runs the script with /usr/bin/python3 → its output lines.
inline std::vector<std::string> python_lines(const std::string& script) {
  char path[] = "/tmp/calendar_oracle_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << script;
  std::vector<std::string> out;
  FILE* p = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
  if (p) {
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      out.push_back(s);
    }
    pclose(p);
  }
  remove(path);
  return out;
}
