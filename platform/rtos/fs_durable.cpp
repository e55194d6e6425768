// Power loss of the unit's drives: what each written file has made durable, kept in a shared
// mapping a killed process cannot lose, the cut at the Nth file operation, and the cut-back
// when the kernel side next starts.
#include "fs_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr uint32_t FSD_MAGIC = 0x46534431;  // "FSD1"
constexpr int FSD_RECORDS = 256;
constexpr int FSD_DRIVE = 16;
constexpr int FSD_NAME = 96;
constexpr int FSD_FDS = 4096;

// One file written since its directory was last known durable. The process writes the fields
// before `used` and clears `used` first, so a kill between two stores leaves a whole record
// or none.
struct Rec {
  std::atomic<uint32_t> used;
  std::atomic<uint32_t> synced;   // its directory entry was synced since it was made or renamed
  std::atomic<uint64_t> durable;  // bytes its last flush, sync or close made durable
  char drive[FSD_DRIVE];
  char name[FSD_NAME];
};
struct Table {
  std::atomic<uint32_t> magic;
  uint32_t records;
  Rec rec[FSD_RECORDS];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a record's length is one store");
static_assert(sizeof(Table) < 64 * 1024, "the table is a small mapping");

std::mutex g_lock;
Table* g_table = nullptr;
int g_open[FSD_RECORDS];     // descriptors of this process on each record
int16_t g_fd_rec[FSD_FDS];   // record + 1 of a descriptor, 0 for none
std::atomic<long> g_cut_at{0};
std::atomic<long> g_ops{0};

Rec* find_locked(const char* drive, const char* name) {
  if (g_table == nullptr) return nullptr;
  for (Rec& r : g_table->rec)
    if (r.used.load() && std::strcmp(r.drive, drive) == 0 && std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

Rec* make_locked(const char* drive, const char* name, uint64_t durable, bool synced) {
  if (g_table == nullptr || std::strlen(drive) >= FSD_DRIVE || std::strlen(name) >= FSD_NAME) return nullptr;
  for (int i = 0; i < FSD_RECORDS; i++) {
    Rec& r = g_table->rec[i];
    if (r.used.load()) continue;
    std::snprintf(r.drive, sizeof r.drive, "%s", drive);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.durable.store(durable);
    r.synced.store(synced ? 1 : 0);
    g_open[i] = 0;
    r.used.store(1);
    return &r;
  }
  return nullptr;  // more files in flight than the table holds: these stay as written
}

int index_of(const Rec* r) { return static_cast<int>(r - g_table->rec); }

// A closed file whose length and entry are durable needs no record any more.
void settle_locked(Rec& r) {
  if (g_open[index_of(&r)] == 0 && r.synced.load()) r.used.store(0);
}

uint64_t size_of(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Where the cut-back puts the end of a file: at the durable length, at the written one, or at
// a point between drawn from the seed and the file's name.
uint64_t cut_length(const Rec& r, uint64_t written, int tail, uint32_t seed) {
  const uint64_t durable = r.durable.load();
  if (written <= durable || tail == FS_TAIL_WRITTEN) return written;
  if (tail == FS_TAIL_DURABLE) return durable;
  uint64_t h = 1469598103934665603ull ^ seed;
  for (const char* p = r.name; *p; p++) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return durable + h % (written - durable + 1);
}

int restore_locked(int tail, uint32_t seed, void (*report)(const char*)) {
  int changed = 0;
  char line[FS_PATH_MAX + 128];
  for (Rec& r : g_table->rec) {
    if (!r.used.load()) continue;
    r.drive[FSD_DRIVE - 1] = r.name[FSD_NAME - 1] = 0;
    std::string host;
    if (!fs_drive_folder(r.drive, &host)) continue;  // a drive this unit no longer has
    host += "/" + std::string(r.name);
    struct stat st{};
    if (stat(host.c_str(), &st) != 0) continue;
    if (!r.synced.load()) {
      if (unlink(host.c_str()) == 0) changed++;
      std::snprintf(line, sizeof line, "power returned: %s/%s is gone, its directory entry was never synced",
                    r.drive, r.name);
      report(line);
      continue;
    }
    const uint64_t written = static_cast<uint64_t>(st.st_size);
    const uint64_t keep = cut_length(r, written, tail, seed);
    bool ok = true;
    if (keep != written) {
      // A read-only file is cut all the same: power took its tail, not its attribute.
      (void)chmod(host.c_str(), st.st_mode | S_IWUSR);
      ok = truncate(host.c_str(), static_cast<off_t>(keep)) == 0;
      (void)chmod(host.c_str(), st.st_mode);
      if (ok) changed++;
    }
    std::snprintf(line, sizeof line, "power returned: %s/%s at %llu of %llu written bytes (durable %llu)%s", r.drive,
                  r.name, static_cast<unsigned long long>(ok ? keep : written), static_cast<unsigned long long>(written),
                  static_cast<unsigned long long>(r.durable.load()), ok ? "" : ", the cut failed");
    report(line);
  }
  return changed;
}

void clear_locked() {
  for (Rec& r : g_table->rec) r.used.store(0);
  for (int& n : g_open) n = 0;
}

// An orderly end of the process is no power loss: the host keeps what it was given.
void clean_at_exit() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_table != nullptr) clear_locked();
}

}  // namespace

int fs_power_attach(const char* path, int tail, uint32_t seed, void (*report)(const char*)) {
  if (path == nullptr || report == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (g_table != nullptr) return 0;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st{};
  const bool fresh = fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(Table));
  if (fresh && ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(Table)) != 0) {
    ::close(fd);
    return -1;
  }
  void* m = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return -1;
  g_table = static_cast<Table*>(m);
  int changed = 0;
  if (!fresh && g_table->magic.load() == FSD_MAGIC && g_table->records == FSD_RECORDS)
    changed = restore_locked(tail, seed, report);
  clear_locked();
  g_table->records = FSD_RECORDS;
  g_table->magic.store(FSD_MAGIC);
  (void)std::atexit(clean_at_exit);
  return changed;
}

void fs_power_end() { clean_at_exit(); }

void fs_power_cut_at(long nth) {
  g_ops.store(0);
  g_cut_at.store(nth);
}

long fs_power_ops() { return g_ops.load(); }

bool fsd_operation() {
  const long n = g_ops.fetch_add(1) + 1;
  const long at = g_cut_at.load();
  return at > 0 && n == at;
}

[[noreturn]] void fsd_cut_now() {
  // No exit handler, no flush of anything the process holds: the power is gone.
  (void)kill(getpid(), SIGKILL);
  for (;;) pause();
}

int fsd_opening(const char* drive, const char* name, bool existed, uint64_t size, bool truncating) {
  std::lock_guard<std::mutex> g(g_lock);
  Rec* r = find_locked(drive, name);
  if (r == nullptr) r = make_locked(drive, name, existed && !truncating ? size : 0, existed);
  else if (truncating) r->durable.store(0);
  if (r == nullptr) return -1;
  g_open[index_of(r)]++;
  return index_of(r);
}

void fsd_opened(int fd, int rec) {
  if (rec < 0) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (fd >= 0 && fd < FSD_FDS) {
    g_fd_rec[fd] = static_cast<int16_t>(rec + 1);
    return;
  }
  Rec& r = g_table->rec[rec];
  if (g_open[rec] > 0) g_open[rec]--;
  settle_locked(r);
}

void fsd_flushed(int fd) {
  if (fd < 0 || fd >= FSD_FDS) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_table != nullptr && g_fd_rec[fd] > 0) g_table->rec[g_fd_rec[fd] - 1].durable.store(size_of(fd));
}

void fsd_closing(int fd) {
  if (fd < 0 || fd >= FSD_FDS) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_table == nullptr || g_fd_rec[fd] == 0) return;
  Rec& r = g_table->rec[g_fd_rec[fd] - 1];
  g_fd_rec[fd] = 0;
  r.durable.store(size_of(fd));
  if (g_open[index_of(&r)] > 0) g_open[index_of(&r)]--;
  settle_locked(r);
}

void fsd_dir_synced(const char* drive) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_table == nullptr) return;
  for (Rec& r : g_table->rec) {
    if (!r.used.load() || std::strcmp(r.drive, drive) != 0) continue;
    r.synced.store(1);
    settle_locked(r);
  }
}

void fsd_renamed(const char* fromDrive, const char* fromName, const char* toDrive, const char* toName,
                 uint64_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  if (Rec* old = find_locked(toDrive, toName); old != nullptr && g_open[index_of(old)] == 0) old->used.store(0);
  Rec* r = find_locked(fromDrive, fromName);
  if (r == nullptr) {
    (void)make_locked(toDrive, toName, size, false);
    return;
  }
  // The record moves with its descriptors: written under its old name, it is the new one now.
  r->used.store(0);
  std::snprintf(r->drive, sizeof r->drive, "%s", toDrive);
  std::snprintf(r->name, sizeof r->name, "%s", toName);
  r->synced.store(0);
  r->used.store(1);
}

void fsd_unlinked(const char* drive, const char* name) {
  std::lock_guard<std::mutex> g(g_lock);
  if (Rec* r = find_locked(drive, name); r != nullptr && g_open[index_of(r)] == 0) r->used.store(0);
}
