// Drives of the unit as the kernel side serves them: their sizes from unit.conf, the format
// service behind "/MeasAppFormat", each drive's state word, and board.sock lines that take a
// drive away and give it back while the unit runs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "board_sock.h"
#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {

// Keeps a fixed table of four drives and lets three parties act on it: unit.conf at install, a
// task that answers format requests, and the board.sock "drive" command. drives_install sizes the
// drives, opens the request and answer queues and starts the task. From then on a request passes
// through format_service into the file system layer, while drive_command changes a drive's
// presence or its state word. That word is the only state changed here, and drive_state_word hands
// it to the kernel calls.
constexpr int FORMAT_MSG_LEN = 17;
constexpr int FORMAT_ENTRIES = 340;

struct DriveConf {
  const char* drive;  // "meas:"
  const char* key;    // its unit.conf prefix, "drive.meas"
  // Atomic because a board.sock line may store it while a kernel call reads it; no lock guards the
  // table.
  std::atomic<uint32_t> state{0};
};
DriveConf g_drives[] = {{"cfg:", "drive.cfg"}, {"meas:", "drive.meas"}, {"meas2:", "drive.meas2"},
                        {"usb_meas:", "drive.usb_meas"}};

DriveConf* find(const char* name) {
  for (DriveConf& d : g_drives)
    if (std::strcmp(d.drive, name) == 0) return &d;
  return nullptr;
}

// Empties the top level of a drive's folder. Names starting with a dot are skipped, which covers
// "." and "..", and unlinkat without flags removes no directories, so subfolders stay.
void erase(const char* drive) {
  char folder[FS_PATH_MAX];
  if (fs_map_path(drive, folder, sizeof folder) != 0) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    (void)unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

long format_service(long q_in, long q_out, long, long, long, long, long, long, long, long) {
  auto* in = reinterpret_cast<MSG_Q_ID>(q_in);
  auto* out = reinterpret_cast<MSG_Q_ID>(q_out);
  for (;;) {
    // One byte beyond the message and zeroed each round, so a short message leaves no bytes of the
    // previous one behind.
    uint8_t m[FORMAT_MSG_LEN + 1] = {};
    const ssize_t n = msgQReceive(in, m, FORMAT_MSG_LEN, WAIT_FOREVER);
    if (n == ERROR) return 0;
    char name[FORMAT_MSG_LEN] = {};
    // Byte 0 is the size code and the other 16 are the drive name; name holds 17 bytes, so even a
    // name filling all 16 ends in a NUL.
    std::memcpy(name, m + 1, FORMAT_MSG_LEN - 1);
    DriveConf* d = find(name);
    // Size code 1 gives 339 entries and code 2 gives 2 * 340 - 1 = 679, the default drives_install
    // uses. Code 0 would wrap below zero, hence the guard.
    const uint32_t entries = m[0] > 0 ? static_cast<uint32_t>(m[0]) * FORMAT_ENTRIES - 1 : 0;
    // A refused request changes nothing on the drive, yet the message is still echoed to the
    // answer queue, as for an accepted one.
    if (n != FORMAT_MSG_LEN || d == nullptr || m[0] == 0) {
      kernel_record("format request refused: %d bytes, drive '%s', size code %u", static_cast<int>(n), name, m[0]);
    } else {
      const std::string key = std::string(d->key) + ".format_erases";
      // Read at each request and off by default: a format then changes the directory size and
      // leaves the files alone.
      const bool erases = kernel_conf_long(key.c_str(), 0) != 0;
      kernel_record("format request: drive '%s' size code %u: %u directory entries%s", name, m[0], entries,
                    erases ? ", files erased" : "");
      if (erases) erase(name);
      (void)fs_set_drive_dir_size(name, entries);
    }
    (void)msgQSend(out, m, FORMAT_MSG_LEN, NO_WAIT, MSG_PRI_NORMAL);
  }
}

// "drive NAME [present|absent|state WORD]"
bool drive_command(int argc, const char* const* argv, std::string* out) {
  // argv[0] is the command itself, so the drive name is argv[1].
  DriveConf* d = argc >= 2 ? find(argv[1]) : nullptr;
  if (d == nullptr) {
    *out = "unknown drive";
    return false;
  }
  if (argc == 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%s state 0x%X", fs_drive_available(d->drive) ? "present" : "absent",
                  d->state.load());
    *out = text;
    return true;
  }
  const std::string what = argv[2];
  // Presence and the state word are independent: taking a drive away leaves its word as it was.
  if (argc == 3 && (what == "present" || what == "absent")) {
    (void)fs_set_drive_present(d->drive, what == "present");
    kernel_record("board.sock: drive %s %s", d->drive, what == "present" ? "given back" : "taken away");
    out->clear();
    return true;
  }
  long word = 0;
  // The parse limits the word to 32 bits, so the cast below loses nothing.
  if (argc == 4 && what == "state" && board_sock_parse_long(argv[3], 0, 0xFFFFFFFFL, &word)) {
    d->state.store(static_cast<uint32_t>(word));
    out->clear();
    return true;
  }
  *out = "takes present, absent or state WORD";
  return false;
}

}  // namespace

// A null or unknown name gives 0, which a caller cannot tell from a known drive whose word is 0.
uint32_t drive_state_word(const char* name) {
  DriveConf* d = name ? find(name) : nullptr;
  return d ? d->state.load() : 0;
}

void drives_power_return() {
  const std::string tail = kernel_conf("power.restore_tail", "between");
  // Any unrecognised word falls to between here; the check below only reports it.
  const int t = tail == "durable" ? FS_TAIL_DURABLE : tail == "written" ? FS_TAIL_WRITTEN : FS_TAIL_BETWEEN;
  if (tail != "durable" && tail != "written" && tail != "between")
    kernel_report("unit.conf: power.restore_tail = \"%.40s\" refused (durable, written or between); between is used",
                  tail.c_str());
  const auto seed = static_cast<uint32_t>(kernel_conf_long("power.restore_seed", 1));
  if (fs_power_attach(unit_path("nv/drives.durable").c_str(), t, seed, [](const char* line) {
        kernel_record("%s", line);
      }) < 0)
    kernel_report("the drives' durable state cannot be kept (%s): a power loss is not followed", strerror(errno));
  const long cut = kernel_conf_long("power.cut_at", 0);
  // Zero, the default, or a negative number sets no cut.
  if (cut > 0) {
    fs_power_cut_at(cut);
    kernel_record("fault: the power is cut at file operation %ld", cut);
  }
}

void drives_install() {
  for (DriveConf& d : g_drives) {
    // A flash drive is always formatted: its folder is made when the unit directory lacks it.
    char folder[FS_PATH_MAX];
    // The mkdir result is ignored because an existing folder is the usual case.
    if (fs_map_path(d.drive, folder, sizeof folder) == 0) (void)mkdir(folder, 0777);
    const std::string size = std::string(d.key) + ".dir_size";
    (void)fs_set_drive_dir_size(d.drive, static_cast<uint32_t>(kernel_conf_long(size.c_str(), 679)));
    const std::string cap = std::string(d.key) + ".capacity_kb";
    (void)fs_set_drive_capacity(d.drive, static_cast<uint64_t>(kernel_conf_long(cap.c_str(), 0)) * 1024);
  }
  MSG_Q_ID in = msgQOpen("/MeasAppFormat", 1, FORMAT_MSG_LEN, MSG_Q_FIFO, OM_CREATE, nullptr);
  MSG_Q_ID out = msgQOpen("/MeasAppFormatAck", 1, FORMAT_MSG_LEN, MSG_Q_FIFO, OM_CREATE, nullptr);
  // The task is spawned only once both queues are open, as it receives their handles as arguments.
  if (in == nullptr || out == nullptr ||
      taskSpawn("tMeasFormat", 250, 0, 65536, format_service, reinterpret_cast<long>(in), reinterpret_cast<long>(out)) ==
          TASK_ID_ERROR)
    kernel_report("the drive format service is not served (%s)", strerror(errno));
  (void)board_sock_add_command("drive", drive_command,
                               "drive NAME [present|absent|state WORD]: shows a drive, takes it away or gives it back");
}

}  // namespace kern
