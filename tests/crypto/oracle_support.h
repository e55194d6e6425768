// Test support: independent oracles run as child processes (Debian's
// /usr/bin/python3 with python3-crcmod and python3-cryptography, and the openssl
// command), plus hex helpers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace oracle {

using bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s.empty() ? "-" : s;
}
inline std::string hex(const bytes& b) { return hex(b.data(), b.size()); }
inline std::string hex(const std::string& s) {
  return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline bytes unhex(const std::string& s) {
  bytes b;
  if (s == "-") return b;
  if (s.size() % 2) throw std::runtime_error("odd hex: " + s);
  for (size_t i = 0; i < s.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  }
  return b;
}

inline bytes random_bytes(std::mt19937& rng, size_t n) {
  bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A file in the build tree's temporary area, removed with the object.
class temp_file {
 public:
  explicit temp_file(const std::string& content) {
    char name[] = "/tmp/crypto_test_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t w = write(fd, content.data() + done, content.size() - done);
      if (w <= 0) {
        close(fd);
        throw std::runtime_error("write failed");
      }
      done += static_cast<size_t>(w);
    }
    close(fd);
  }
  explicit temp_file(const bytes& b) : temp_file(std::string(b.begin(), b.end())) {}
  ~temp_file() { unlink(path_.c_str()); }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// run → the standard output of a shell command; throws when it does not exit 0.
inline std::string run(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("popen failed: " + cmd);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int status = pclose(f);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed (" + std::to_string(status) + "): " + cmd +
                             "\nNeeds the Debian packages python3-crcmod, "
                             "python3-cryptography and openssl.");
  }
  return out;
}

// ask → one answer per request line from oracle.py under /usr/bin/python3.
inline std::vector<std::string> ask(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  temp_file req(input);
  const std::string out =
      run("/usr/bin/python3 '" CRYPTO_ORACLE_PY "' < '" + req.path() + "' 2>&1");
  std::vector<std::string> lines;
  std::istringstream is(out);
  std::string line;
  while (std::getline(is, line)) lines.push_back(line);
  if (lines.size() != requests.size()) {
    throw std::runtime_error("oracle answered " + std::to_string(lines.size()) + " of " +
                             std::to_string(requests.size()) + " requests:\n" + out);
  }
  return lines;
}

inline std::string ask1(const std::string& request) { return ask({request}).at(0); }

// Hex of the first whitespace-free token after the last "= " or the whole
// output (openssl dgst prints "SHA1(file)= hex", openssl kdf "AA:BB:...").
inline std::string strip_hex(const std::string& s) {
  std::string t;
  const size_t eq = s.rfind("= ");
  for (char c : s.substr(eq == std::string::npos ? 0 : eq + 2)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(c));
  }
  return t;
}

}  // namespace oracle
