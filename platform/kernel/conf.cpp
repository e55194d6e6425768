// unit.conf: read once at start, every known value checked; a refused value is reported and its default used.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kernel_internal.h"

namespace kern {
namespace {
std::map<std::string, std::string> g_conf;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

enum class Kind { Number, Ipv4, Text, Choice };

// What a value of a known key may be. Text: lo..hi characters; Choice: one of
// the words in choices.
struct Check {
  const char* key;
  Kind kind;
  long long lo, hi;
  const char* def;
  const char* choices;
};

// The defaults are those the readers of each key take when it is absent.
constexpr Check CHECKS[] = {
    {"pid", Kind::Number, 0, 255, "1", nullptr},
    {"core_affinity", Kind::Number, 0, 255, "2", nullptr},
    {"base_boot_counter", Kind::Number, 0, 0xFFFFFFFFLL, "0", nullptr},
    {"ip", Kind::Ipv4, 0, 0, "127.0.0.1", nullptr},
    {"netmask", Kind::Ipv4, 0, 0, "255.0.0.0", nullptr},
    {"xcp_port", Kind::Number, 0, 65535, "5555", nullptr},
    {"port_offset", Kind::Number, 0, 65535, "0", nullptr},
    {"ccp_enable", Kind::Number, 0, 1, "0", nullptr},
    {"home_dir", Kind::Text, 0, 127, "c:", nullptr},  // its field holds 128 bytes with the NUL
    {"nv_dir", Kind::Text, 0, 128, "nv", nullptr},    // 129 bytes
    {"watchdog_timeout_ms", Kind::Number, WATCHDOG_TIMEOUT_MS_MIN, WATCHDOG_TIMEOUT_MS_MAX, "1000", nullptr},
    {"watchdog_action", Kind::Choice, 0, 0, "kill", "kill record"},
    {"log_stderr", Kind::Number, 0, 1, "0", nullptr},
    {"syslog_max_mb", Kind::Number, 1, 65536, "64", nullptr},
    {"shell_idle_timeout_s", Kind::Number, 1, 86400, "300", nullptr},
    {"refuse_settings", Kind::Number, 0, 1, "0", nullptr},
    {"drive.cfg.absent", Kind::Number, 0, 1, "0", nullptr},
    {"drive.c.absent", Kind::Number, 0, 1, "0", nullptr},
    {"drive.meas.absent", Kind::Number, 0, 1, "0", nullptr},
    {"drive.meas2.absent", Kind::Number, 0, 1, "0", nullptr},
    {"drive.usb_meas.absent", Kind::Number, 0, 1, "0", nullptr},
    {"drive.meas.dir_size", Kind::Number, 0, 86699, "679", nullptr},     // directory entries (files)
    {"drive.meas.capacity_kb", Kind::Number, 0, 1LL << 40, "0", nullptr}, // 0: as the host allows
    {"drive.meas.format_erases", Kind::Number, 0, 1, "0", nullptr},
    {"drive.meas2.dir_size", Kind::Number, 0, 86699, "679", nullptr},     // directory entries (files)
    {"drive.meas2.capacity_kb", Kind::Number, 0, 1LL << 40, "0", nullptr}, // 0: as the host allows
    {"drive.meas2.format_erases", Kind::Number, 0, 1, "0", nullptr},
    {"drive.usb_meas.dir_size", Kind::Number, 0, 86699, "679", nullptr},     // directory entries (files)
    {"drive.usb_meas.capacity_kb", Kind::Number, 0, 1LL << 40, "0", nullptr}, // 0: as the host allows
    {"drive.usb_meas.format_erases", Kind::Number, 0, 1, "0", nullptr},
    {"can_bridge_port", Kind::Number, 0, 65535, "29536", nullptr},
    {"tsyn.full_sync", Kind::Number, 0, 1, "0", nullptr},  // the sync line reports full synchronisation
    {"applcomm.absent", Kind::Number, 0, 1, "0", nullptr}, // no platform process: no shared page
    {"applcomm.laptrig_pid", Kind::Number, 0, 255, "0", nullptr},  // master PIDs the platform process
    {"applcomm.fuelcons_pid", Kind::Number, 0, 255, "0", nullptr}, // publishes in the page (0 none)
};

bool parse_number(const std::string& v, long long* out) {
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long r = strtoll(v.c_str(), &end, 0);
  if (errno != 0 || !end || *end != 0) return false;
  *out = r;
  return true;
}

bool is_choice(const char* choices, const std::string& v) {
  for (const char* p = choices; *p;) {
    size_t n = strcspn(p, " ");
    if (v.size() == n && v.compare(0, n, p, n) == 0) return true;
    p += n;
    while (*p == ' ') p++;
  }
  return false;
}

// → "" when v is fine, else why it is refused.
std::string refusal(const Check& c, const std::string& v) {
  char why[128] = "";
  switch (c.kind) {
    case Kind::Number: {
      long long n = 0;
      if (!parse_number(v, &n) || n < c.lo || n > c.hi) snprintf(why, sizeof why, "not a number from %lld to %lld", c.lo, c.hi);
      break;
    }
    case Kind::Ipv4: {
      in_addr a{};
      if (inet_pton(AF_INET, v.c_str(), &a) != 1) snprintf(why, sizeof why, "not an IPv4 address");
      break;
    }
    case Kind::Text:
      if (v.size() > static_cast<size_t>(c.hi)) snprintf(why, sizeof why, "longer than %lld characters", c.hi);
      break;
    case Kind::Choice:
      if (!is_choice(c.choices, v)) snprintf(why, sizeof why, "not one of: %s", c.choices);
      break;
  }
  return why;
}

void check_values() {
  for (const Check& c : CHECKS) {
    auto it = g_conf.find(c.key);
    if (it == g_conf.end()) continue;
    std::string why = refusal(c, it->second);
    if (why.empty()) continue;
    kernel_report("unit.conf: %s = \"%.200s\" refused (%s); using %s", c.key, it->second.c_str(), why.c_str(), c.def);
    it->second = c.def;
  }
}
}  // namespace

bool read_line(FILE* f, std::string* line, size_t max, bool* too_long) {
  line->clear();
  *too_long = false;
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < max) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return any;
}

int conf_load(const std::string& path) {
  // Non-blocking, so a FIFO in its place is refused instead of waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    kernel_report("unit.conf: %s not found; every setting takes its default", path.c_str());
    return 1;
  }
  if (fd < 0) {
    kernel_report("unit.conf: cannot open %s: %s", path.c_str(), strerror(errno));
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    kernel_report("unit.conf: %s is not a regular file", path.c_str());
    close(fd);
    return -1;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) {
    kernel_report("unit.conf: cannot read %s: %s", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  std::string raw;
  bool too_long = false;
  int line_no = 0;
  while (read_line(f, &raw, CONF_LINE_MAX, &too_long)) {
    line_no++;
    if (too_long) {
      kernel_report("unit.conf: line %d is longer than %zu characters and is ignored", line_no, CONF_LINE_MAX);
      continue;
    }
    std::string l = trim(raw);
    // '#' opens a comment only at the start of a line: values such as a serial
    // number "#0042" keep theirs.
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) {
      kernel_report("unit.conf: line %d has no '=' and is ignored", line_no);
      continue;
    }
    std::string k = trim(l.substr(0, eq)), v = trim(l.substr(eq + 1));
    if (!k.empty()) g_conf[k] = v;
  }
  bool failed = ferror(f) != 0;
  int err = errno;
  fclose(f);
  if (failed) {
    kernel_report("unit.conf: cannot read %s: %s", path.c_str(), strerror(err));
    return -1;
  }
  check_values();
  return 0;
}

}  // namespace kern

std::string kernel_conf(const char* key, const char* def) {
  auto it = kern::g_conf.find(key);
  return it == kern::g_conf.end() ? std::string(def) : it->second;
}

long kernel_conf_long(const char* key, long def) {
  std::string v = kernel_conf(key, "");
  if (v.empty()) return def;
  char* end = nullptr;
  long r = strtol(v.c_str(), &end, 0);
  return (end && *end == 0) ? r : def;
}
