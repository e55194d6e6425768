// The least an idle default unit can cost on this host: its threads woken as often as the unit
// wakes them (the 1 ms tick, the notifier, the rasters, the input chain), each doing nothing but
// releasing the next. Run once on raw host threads and futex words (what any program with this
// thread structure pays here) and once on the platform layer's tasks and semaphores (what the
// layer adds on top), with the unit's host scheduling (LOGGER_RT_PRIO=1: the urgent tasks as
// real-time threads, the tick above them, the real-time core shared). A unit cannot cost less
// than its raw floor (give or take the host's noise): the unit's share minus the floor is what
// its work and the layer cost.
//   idle_floor [SECONDS] [RUNS] [raw|layer]   defaults 5, 3 and both; prints each run and the medians
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "host_core.h"
#include "sem.h"
#include "task.h"

namespace {

// The idle default unit's periodic wakers: who releases whom, how often, at which priority. A
// writer is released by the measuring raster about every 32 ticks (the unit's ~31 a second).
struct floor_row_t {
  const char* name;
  int priority;
  int parent;  // row index; -1: the base tick
  int every;   // releases of the parent per release of this row
};
constexpr floor_row_t FLOOR_ROWS[] = {
    {"notifier", 21, -1, 1},   {"r1ms", 29, 0, 1},       {"vktInput", 29, 1, 1},  {"tAWM_SS", 81, 2, 1},
    {"rMeas", 132, 0, 1},      {"r2ms", 65, 0, 2},       {"r5ms", 66, 0, 5},      {"r10ms", 67, 0, 10},
    {"ethOnline", 83, 0, 10},  {"ethOffline", 84, 0, 10}, {"WATCHDOG", 34, 0, 10}, {"EventSvc", 67, 0, 10},
    {"r20ms", 70, 0, 20},      {"r50ms", 71, 0, 50},     {"r100ms", 72, 0, 100},  {"ErrState", 72, 0, 100},
    {"gpsTask", 126, 0, 100},      {"r200ms", 87, 0, 200},   {"r500ms", 88, 0, 500},  {"r1000ms", 89, 0, 1000},
    {"ErrStore", 89, 0, 1000}, {"BFSWriter", 146, 4, 32}, {"USBWriter", 146, 4, 32},
};
constexpr int FLOOR_N = sizeof FLOOR_ROWS / sizeof FLOOR_ROWS[0];
constexpr int FLOOR_RUNS_MAX = 15;
constexpr int FLOOR_SECONDS_MAX = 60;
constexpr int FLOOR_SETTLE_MS = 200;
static_assert(FLOOR_ROWS[0].parent == -1, "the first row is the one the tick releases");
constexpr bool floor_rows_ordered() {
  for (int i = 1; i < FLOOR_N; i++)
    if (FLOOR_ROWS[i].parent < 0 || FLOOR_ROWS[i].parent >= i || FLOOR_ROWS[i].every < 1) return false;
  return true;
}
static_assert(floor_rows_ordered(), "every row is released by an earlier one");

int wakeups_per_second() {
  int ticks_per_release[FLOOR_N];
  long sum = 1000;            // the tick itself
  for (int i = 0; i < FLOOR_N; i++) {
    ticks_per_release[i] = FLOOR_ROWS[i].parent < 0 ? 1 : ticks_per_release[FLOOR_ROWS[i].parent] * FLOOR_ROWS[i].every;
    sum += 1000 / ticks_per_release[i];
  }
  return static_cast<int>(sum);
}

// Each row's releases so far, touched only by its own thread (one form runs per process).
uint64_t g_released[FLOOR_N];

// Releases the rows that row `from` (-1: the tick) releases at this count of its own.
void floor_release(int from, void (*give)(int)) {
  for (int j = 0; j < FLOOR_N; j++)
    if (FLOOR_ROWS[j].parent == from && (from < 0 || g_released[from] % FLOOR_ROWS[j].every == 0)) give(j);
}

double process_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// ---- raw host threads --------------------------------------------------------------------------
std::atomic<uint32_t> g_count[FLOOR_N];
std::atomic<uint32_t> g_sleepers[FLOOR_N];

void raw_give(int i) {
  g_count[i].fetch_add(1);
  if (g_sleepers[i].load() != 0) syscall(SYS_futex, &g_count[i], FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void raw_take(int i) {
  for (;;) {
    uint32_t v = g_count[i].load();
    if (v > 0) {
      if (g_count[i].compare_exchange_weak(v, v - 1)) return;
      continue;
    }
    g_sleepers[i].fetch_add(1);
    syscall(SYS_futex, &g_count[i], FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    g_sleepers[i].fetch_sub(1);
  }
}

// As the layer places a task of this priority (prio < 0: the tick).
void raw_place(int prio) {
  if (!rtos::host_rt_wanted()) return;
  const int core = rtos::host_core_of_rt();
  if (core >= 0 && (prio < 0 || rtos::host_rt_core_task(prio))) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }
  const int want = prio < 0 ? rtos::HOST_RT_PRIO_TICK : rtos::host_rt_prio_of(prio);
  if (want < 0) return;
  sched_param sp{};
  sp.sched_priority = want;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // refused: see fifo_refused
}

void* raw_thread(void* arg) {
  const int i = static_cast<int>(reinterpret_cast<long>(arg));
  raw_place(FLOOR_ROWS[i].priority);
  for (;;) {
    raw_take(i);
    g_released[i]++;
    floor_release(i, raw_give);
  }
  return nullptr;
}

// In a process of its own: the threads run until it ends; the tick is the calling thread.
double raw_run(int seconds) {
  for (int i = 0; i < FLOOR_N; i++) {
    pthread_t t;
    if (pthread_create(&t, nullptr, raw_thread, reinterpret_cast<void*>(static_cast<long>(i))) != 0) {
      fprintf(stderr, "idle_floor: cannot start a thread: %s\n", strerror(errno));
      return -1;
    }
    pthread_detach(t);
  }
  raw_place(-1);
  usleep(FLOOR_SETTLE_MS * 1000);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const double c0 = process_cpu_us();
  for (int k = 0; k < seconds * 1000; k++) {
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec++;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    floor_release(-1, raw_give);
  }
  const double c1 = process_cpu_us();
  return (c1 - c0) / (seconds * 1e4);
}

// ---- the platform layer ------------------------------------------------------------------------
SEM_ID g_sem[FLOOR_N];
std::atomic<bool> g_layer_on{false};

void layer_give(int i) { semGive(g_sem[i]); }

long layer_task(long i, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    if (semTake(g_sem[i], WAIT_FOREVER) != OK) return 0;
    g_released[i]++;
    floor_release(static_cast<int>(i), layer_give);
  }
}

void layer_tick(uint64_t, void*) {
  if (g_layer_on.load(std::memory_order_relaxed)) floor_release(-1, layer_give);
}

// In a process of its own, as the raw form.
double layer_run(int seconds) {
  for (int i = 0; i < FLOOR_N; i++) {
    g_sem[i] = i == 0 ? semBCreate(SEM_Q_PRIORITY, SEM_EMPTY) : semCCreate(SEM_Q_PRIORITY, 0);
    char name[32];
    snprintf(name, sizeof name, "f_%s", FLOOR_ROWS[i].name);
    if (!g_sem[i] || taskSpawn(name, FLOOR_ROWS[i].priority, VX_FP_TASK, 16384, layer_task, i) == TASK_ID_ERROR) {
      fprintf(stderr, "idle_floor: cannot set up the layer's tasks\n");
      return -1;
    }
  }
  if (plat_clock_add_tick_hook(layer_tick, nullptr) != 0) {
    fprintf(stderr, "idle_floor: the clock's hook table is full\n");
    return -1;
  }
  plat_clock_start();
  g_layer_on.store(true);
  usleep(FLOOR_SETTLE_MS * 1000);
  const double c0 = process_cpu_us();
  usleep(seconds * 1000000);
  const double c1 = process_cpu_us();
  return (c1 - c0) / (seconds * 1e4);
}

// Each run in a child process of its own, so no run's threads or tick cost the next one anything.
// → the share, or -1 when the run failed (its reason is on stderr).
double in_child(double (*run)(int), int seconds) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    const double v = run(seconds);
    const ssize_t n = write(fds[1], &v, sizeof v);
    _exit(n == sizeof v ? 0 : 1);
  }
  close(fds[1]);
  double v = -1;
  if (read(fds[0], &v, sizeof v) != sizeof v) v = -1;
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return v;
}

// Asked of the parent: whether the host grants real-time priorities at all.
bool fifo_refused() {
  if (!rtos::host_rt_wanted()) return false;
  sched_param sp{};
  sp.sched_priority = 1;
  pthread_t me = pthread_self();
  int policy = 0;
  sched_param old{};
  pthread_getschedparam(me, &policy, &old);
  if (pthread_setschedparam(me, SCHED_FIFO, &sp) != 0) return true;
  pthread_setschedparam(me, policy, &old);
  return false;
}

double median(double* v, int n) {
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int parse(const char* text, int lo, int hi, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) {
    fprintf(stderr, "idle_floor: %s must be a whole number from %d to %d, not \"%s\"\n", what, lo, hi, text);
    exit(2);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const bool raw_only = argc > 3 && strcmp(argv[3], "raw") == 0;
  const bool layer_only = argc > 3 && strcmp(argv[3], "layer") == 0;
  if (argc > 4 || (argc > 3 && !raw_only && !layer_only)) {
    fprintf(stderr, "usage: idle_floor [SECONDS] [RUNS] [raw|layer]\n");
    return 2;
  }
  const int seconds = argc > 1 ? parse(argv[1], 1, FLOOR_SECONDS_MAX, "SECONDS") : 5;
  const int runs = argc > 2 ? parse(argv[2], 1, FLOOR_RUNS_MAX, "RUNS") : 3;
  setenv("LOGGER_RT_PRIO", "1", 0);  // the unit's host scheduling, as ./run.sh runs it

  double raw[FLOOR_RUNS_MAX], layer[FLOOR_RUNS_MAX];
  for (int r = 0; r < runs; r++) {
    raw[r] = layer_only ? 0 : in_child(raw_run, seconds);
    layer[r] = raw_only ? 0 : in_child(layer_run, seconds);
    if (raw[r] < 0 || layer[r] < 0) {
      fprintf(stderr, "idle_floor: run %d failed\n", r + 1);
      return 1;
    }
    printf("run %d:", r + 1);
    if (!layer_only) printf(" raw host threads %.2f %%", raw[r]);
    if (!raw_only) printf("%s platform layer %.2f %%", layer_only ? "" : ",", layer[r]);
    printf("\n");
    fflush(stdout);
  }
  char core[32] = "threads not moved";
  if (rtos::host_rt_wanted() && rtos::host_core_of_rt() >= 0) snprintf(core, sizeof core, "real-time core %d", rtos::host_core_of_rt());
  printf("floor of the idle default unit's wake-up pattern (%d wake-ups/s, %d s x %d runs, %s%s):\n",
         wakeups_per_second(), seconds, runs, core, fifo_refused() ? ", host real-time priorities refused" : "");
  if (!layer_only) printf("  raw host threads: %.2f %% of one core (median)\n", median(raw, runs));
  if (!raw_only) printf("  platform layer:   %.2f %% of one core (median)\n", median(layer, runs));
  return 0;
}
