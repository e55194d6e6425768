// The platform process's side of the shared page: "/ApplComSem" and a fresh 4096-byte "/shm/ApplComm" file per start.
//
// The page is a file of the unit's shm folder, so an outside program (a test, a tool
// standing in for the USB and load monitors) maps it and writes its fields while the
// unit runs, and reads the blink word the application writes back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr const char* PAGE_NAME = "/shm/ApplComm";
constexpr const char* PAGE_SEM = "/ApplComSem";
constexpr off_t PAGE_SIZE = 4096;
constexpr off_t PAGE_MASTER_PIDS = 0x9C;  // lap-trigger, then fuel-consumption master PID
SEM_ID g_page_sem = nullptr;  // held open for the life of the process, as the platform process does
}  // namespace

int applcomm_install() {
  std::string folder = unit_path("shm");
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    kernel_report("cannot make the folder %s: %s", folder.c_str(), strerror(errno));
    return -1;
  }
  plat_shm_set_folder(folder.c_str());
  char path[512];
  if (plat_shm_path(PAGE_NAME, path, sizeof path) != 0) return -1;
  // A page left by an earlier run would hand its values to this one: every start begins from zeros.
  if (unlink(path) != 0 && errno != ENOENT) {
    kernel_report("cannot remove the old page %s: %s", path, strerror(errno));
    return -1;
  }
  g_page_sem = semOpen(PAGE_SEM, SEM_TYPE_MUTEX, 0, SEM_Q_PRIORITY | SEM_INVERSION_SAFE, OM_CREATE, nullptr);
  if (!g_page_sem) {
    kernel_report("cannot create the semaphore %s: %s", PAGE_SEM, errno_text(errnoGet()));
    return -1;
  }
  if (kernel_conf_long("applcomm.absent", 0) != 0) {
    kernel_record("shared page %s left out (applcomm.absent)", PAGE_NAME);
    return 0;
  }
  int fd = plat_shm_open(PAGE_NAME, O_RDWR | O_CREAT | O_EXCL, 0666);
  // The master PIDs the unit's configuration chose, as the platform process publishes them.
  const uint8_t pids[2] = {static_cast<uint8_t>(kernel_conf_long("applcomm.laptrig_pid", 0)),
                           static_cast<uint8_t>(kernel_conf_long("applcomm.fuelcons_pid", 0))};
  if (fd < 0 || ftruncate(fd, PAGE_SIZE) != 0 || pwrite(fd, pids, sizeof pids, PAGE_MASTER_PIDS) != sizeof pids) {
    kernel_report("cannot create the page %s: %s", path, strerror(errno));
    if (fd >= 0) plat_shm_close(fd);
    return -1;
  }
  plat_shm_close(fd);
  kernel_record("shared page %s (%s) and %s created", PAGE_NAME, path, PAGE_SEM);
  return 0;
}

}  // namespace kern
