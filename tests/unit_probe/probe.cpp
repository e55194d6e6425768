// A consumer for whole-unit tests: subscribes the lists of probe.lists and writes every callback to log/probe.csv;
// a shell command that prints as much as it is asked to; one that sets up, starts, stops and takes down
// the recording's measurements, as its state machine will.
//
// One list per line: PID raster kind divisor width address... (numbers in C notation, raster by its
// configuration name), for example "2 R1ms offline 1 -4 0x100 0x104". The kind: "online", the latest
// value (a late delivery skips older slots); "offline", every slot, sampled only in synchronised time;
// "every", every slot in order whatever the time base does, for tests that count steps.
// Every callback is one line: milliseconds since start, service, code, list number, slot bytes,
// the unit's timestamp (100 us) at the callback.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gateway_config.h"
#include "gw_client.h"
#include "kernel.h"
#include "kfx_shell.h"
#include "meas_app.h"
#include "meas_fifo_data.h"
#include "raster.h"
#include "task.h"
#include "tsyn.h"

namespace {
constexpr int PROBE_LISTS = 128, PROBE_WORDS = 64;
constexpr long long FLUSH_EVERY_MS = 10; // slots are written in bursts; readers poll the file

struct probe_list_t {
  int32_t words[PROBE_WORDS];
  uint16_t len_bytes, slot_size;
};
probe_list_t g_lists[PROBE_LISTS];
int g_count = 0;
std::mutex g_lock;
FILE* g_csv = nullptr;
const auto g_start = std::chrono::steady_clock::now();
long long g_flushed_ms = 0;

void write_line(int service, uint32_t code, const void* data, void* user) {
  const int k = static_cast<int>(reinterpret_cast<intptr_t>(user));
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count();
  std::lock_guard<std::mutex> l(g_lock);
  if (g_csv == nullptr) return;
  fprintf(g_csv, "%lld,%d,%u,%d,", ms, service, code, k);
  const bool slot = service == GW_SERVICE_DATA && code == GW_CODE_OK && data != nullptr && k >= 0 && k < g_count;
  if (slot)
    for (uint16_t i = 0; i < g_lists[k].slot_size; i++) fprintf(g_csv, "%02x", static_cast<const uint8_t*>(data)[i]);
  fprintf(g_csv, ",%u\n", time_getTimestamp());
  if (!slot || ms - g_flushed_ms >= FLUSH_EVERY_MS) {
    fflush(g_csv);
    g_flushed_ms = ms;
  }
}

template <int S>
int on(uint32_t code, const void* data, void* user) {
  write_line(S, code, data, user);
  return 1;
}

const gw_callbacks_t CALLBACKS = {{{nullptr, 0},
                                   {on<GW_SERVICE_DATA>, 0},
                                   {on<GW_SERVICE_STOP>, 0},
                                   {on<GW_SERVICE_CREATE>, 0},
                                   {on<GW_SERVICE_SPEED>, 0},
                                   {on<GW_SERVICE_DATA_STATE>, 0}}};

// Slot count 0 takes the gateway's default for the raster; a counted list holds seconds of slots, so
// that a delivery held up by a loaded host catches up instead of refusing samples.
struct probe_kind_t {
  const char* word;
  uint16_t type, slot_count;
};
constexpr probe_kind_t PROBE_KINDS[] = {{"online", 0, 0},
                                        {"offline", MM_TYPE_OFFLINE_FIFO | MM_TYPE_OFFLINE_DATA, 0},
                                        {"every", MM_TYPE_OFFLINE_FIFO, 512}};

// parse → true for a whole line of a known kind; the list's words and the request's fields are filled.
bool parse(char* line, probe_list_t& l, uint16_t& pid, uint16_t& raster, const probe_kind_t*& kind,
           uint16_t& divisor) {
  char* save = nullptr;
  const char* t[4];
  for (int i = 0; i < 4; i++)
    if ((t[i] = strtok_r(i == 0 ? line : nullptr, " \t\r\n", &save)) == nullptr) return false;
  const int r = raster_name2idx(t[1]);
  if (r < 0) return false;
  pid = static_cast<uint16_t>(strtoul(t[0], nullptr, 0));
  raster = static_cast<uint16_t>(r);
  kind = nullptr;
  for (const probe_kind_t& k : PROBE_KINDS)
    if (strcmp(t[2], k.word) == 0) kind = &k;
  if (kind == nullptr) return false;
  divisor = static_cast<uint16_t>(strtoul(t[3], nullptr, 0));
  const char* w = strtok_r(nullptr, " \t\r\n", &save);
  if (w == nullptr) return false;
  const int32_t width = static_cast<int32_t>(strtol(w, nullptr, 0));
  int n = 0;
  l.words[n++] = width;
  for (const char* a; (a = strtok_r(nullptr, " \t\r\n", &save)) != nullptr && n < PROBE_WORDS - 2;)
    l.words[n++] = static_cast<int32_t>(strtol(a, nullptr, 0));
  if (n < 2) return false;
  l.slot_size = static_cast<uint16_t>(4 + (n - 1) * -width);
  l.words[n++] = 0;
  l.words[n++] = 0;
  l.len_bytes = static_cast<uint16_t>(4 * n);
  return true;
}

// "probe_print N [c]": N bytes of the letter c (default 'x') on standard output → N.
int probe_print(int argc, char** argv) {
  long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
  char c = argc > 2 && argv[2][0] ? argv[2][0] : 'x';
  for (long i = 0; i < n; i++) putchar(c);
  return static_cast<int>(n);
}
// The FIFOs' notion of now, every tick, as the recording's state machine hands it over.
long probe_fifo_clock(long, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    const tsyn_timestamp_t now = time_getTimestamp();
    fifo_data_set_curr_ts(now);
    fifo_cond_set_curr_ts(now);
    taskDelay(1);
  }
}

// "probe_meas init|start|stop|destroy" → 0, or -1 for another word.
int probe_meas(int argc, char** argv) {
  const char* w = argc > 1 ? argv[1] : "";
  static bool clock = false;
  if (!clock && strcmp(w, "start") == 0)
    clock = taskSpawn("r_probeFifoTs", 130, 0, 16384, probe_fifo_clock) != TASK_ID_ERROR;
  if (strcmp(w, "init") == 0) meas_app_measinit();
  else if (strcmp(w, "start") == 0) meas_app_measstart();
  else if (strcmp(w, "stop") == 0) meas_app_measstop(0);
  else if (strcmp(w, "destroy") == 0) meas_app_measdestroy();
  else return -1;
  return 0;
}
// "probe_fifo T J": the records now due in the data FIFO of block J of measurement T, one hex line each
// → their count, or -1 for a block without a data FIFO.
int probe_fifo(int argc, char** argv) {
  const long t = argc > 1 ? strtol(argv[1], nullptr, 10) : -1;
  const long j = argc > 2 ? strtol(argv[2], nullptr, 10) : -1;
  if (t < 0 || t >= MEAS_TYPES || meas[t].configuration == nullptr || j < 0 || j >= meas[t].configuration->num_blocks)
    return -1;
  const Mblk& b = meas[t].blocks[j];
  if (b.data_fifo == MBLK_NO_DATA_FIFO) return -1;
  static uint8_t record[MEAS_FIFO_RECORD_BYTES];
  tsyn_timestamp_t head = 0;
  int n = 0, len = 0;
  while ((len = fifo_data_get(b.data_fifo, record, true, &head)) > 0 && n < 100) {
    for (int i = 0; i < len; i++) printf("%02x", record[i]);
    printf("\n");
    n++;
  }
  return n;
}
} // namespace

void probe_ini() {
  (void)kfx_shellAddCommand("probe_print", probe_print);
  (void)kfx_shellAddCommand("probe_meas", probe_meas);
  (void)kfx_shellAddCommand("probe_fifo", probe_fifo);
  const std::string dir = kernel_unit_dir();
  FILE* in = fopen((dir + "/probe.lists").c_str(), "r");
  if (in == nullptr) return;
  g_csv = fopen((dir + "/log/probe.csv").c_str(), "a");
  gw_client_t* client = gw_connect(&CALLBACKS);
  char line[512];
  for (int lineno = 1; client != nullptr && g_count < PROBE_LISTS && fgets(line, sizeof line, in) != nullptr;
       lineno++) {
    probe_list_t& l = g_lists[g_count];
    uint16_t pid = 0, raster = 0, divisor = 1;
    const probe_kind_t* kind = nullptr;
    if (line[strspn(line, " \t\r\n")] == '\0' || line[0] == '#') continue;
    if (!parse(line, l, pid, raster, kind, divisor)) {
      fprintf(stderr, "probe.lists: line %d not taken: PID, raster, online|offline|every, divisor, width, address\n",
              lineno);
      continue;
    }
    uint32_t h = gw_setup_list(client, l.words, reinterpret_cast<void*>(static_cast<intptr_t>(g_count)), l.len_bytes,
                               raster, pid, 1, kind->type, divisor, kind->slot_count, l.slot_size, 0);
    std::lock_guard<std::mutex> g(g_lock);
    if (g_csv != nullptr) fprintf(g_csv, "0,0,%u,%d,list\n", h, g_count);
    g_count++;
  }
  fclose(in);
  if (client != nullptr) gw_start_all(client);
}
