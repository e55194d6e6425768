// Shell round trips of one unit: a command line through the process's shell queue, and through
// shell.sock as a user's client sends it, each with a short and with a full (4091-byte) reply.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "../bench_unit.h"
#include "kfx_shell.h"

namespace {
// More than one reply holds, so the reply is always cut to its full size.
constexpr size_t BIG_PRINT = KFX_SHELL_MSG_MAX;

int bench_short(int, char**) {
  std::fputs("ok\n", stdout);
  return 0;
}
int bench_big(int, char**) {
  static const std::string text(BIG_PRINT, 'x');
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 1;
}

bool g_ready = false;
bool start() {
  return bench_unit_start() && kfx_shellAddCommand("bench_short", bench_short) == 1 &&
         kfx_shellAddCommand("bench_big", bench_big) == 1 && kfx_shell_spawn() == 1;
}

const char* line_of(const benchmark::State& state) { return state.range(0) != 0 ? "bench_big" : "bench_short"; }

void BM_ShellQueue(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("no unit");
  const char* line = line_of(state);
  std::string out;
  int result = 0;
  for (auto _ : state) {
    if (kernel_shell_run(line, &result, &out, 10000) != 0) return state.SkipWithError(out.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["printed_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ShellQueue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ShellSocket(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("no unit");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = kernel_unit_dir() + "/shell.sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return state.SkipWithError("shell.sock refused the connection");
  }
  const std::string line = std::string(line_of(state)) + "\n";
  std::string reply;
  char buf[8192];
  for (auto _ : state) {
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("send failed");
      break;
    }
    reply.clear();
    // A reply ends with its end mark.
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\x04\n") != 0) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    if (reply.size() < 2) {
      state.SkipWithError("the front closed the connection");
      break;
    }
  }
  close(fd);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());  // with the result line and end mark
}
BENCHMARK(BM_ShellSocket)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace

// The shell task takes the process's standard output for what commands print: the results go
// to the output as it was before.
int main(int argc, char** argv) {
  const int console = dup(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_ready = start();
  __gnu_cxx::stdio_filebuf<char> buf(console, std::ios::out);
  std::ostream out(&buf);
  benchmark::ConsoleReporter reporter(isatty(console) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  out.flush();
  return 0;
}
