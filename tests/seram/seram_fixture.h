// Test support for the calibration memory: the stepped unit, data-set files in its store, and the CRC-16/ARC oracle.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "seram.h"

using bytes_t = std::vector<uint8_t>;

inline std::string dataset_path() { return kernel_unit_dir() + "/nv/dataset.bin"; }
inline std::string writer_tool() { return LOGGER_BINARY_DIR "/tools/dataset_writer/dataset_writer"; }

inline bytes_t read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline void write_bytes(const std::string& path, const bytes_t& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                 static_cast<std::streamsize>(b.size()));
}
// The built-in default data set, sealed with its CRC.
inline bytes_t default_dataset() {
  bytes_t b(SERAM_DATASET_SIZE);
  seram_default_dataset(b.data());
  return b;
}
// run → the exit status of a shell command.
inline int run(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
// The data-set writer's output for these options, at path.
inline int write_with_tool(const std::string& path, const std::string& options) {
  return run("'" + writer_tool() + "' --out '" + path + "' " + options);
}
// arc_cell_matches → 1 when the file's CRC cell holds python3-crcmod's CRC-16/ARC of its
// payload, 0 when not, -1 when the oracle could not run.
inline int arc_cell_matches(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, crcmod.predefined as p; d = open(sys.argv[1], 'rb').read(); "
      "sys.exit(0 if len(d) == 0x1E114 and p.mkCrcFun('crc-16')(d[:0x1E110]) == int.from_bytes(d[0x1E110:0x1E112], "
      "'little') else 3)\" '" + path + "'";
  int rc = run(cmd);
  return rc == 0 ? 1 : rc == 3 ? 0 : -1;
}
