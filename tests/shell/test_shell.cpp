// The shell server in one process: requests as the kernel-side shell sends them (and as it must not), the table, the common commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "kernel.h"
#include "kfx_shell.h"
#include "meascalinfo.h"
#include "nvram_dbs.h"
#include "variables.h"

namespace {
// Builds shell request messages by hand, feeds them to the server's parser in this process, and
// checks the result, the printed text and the arguments the command received. Arguments travel
// from request() through run() into kfxParse_rtp(), which calls echo_cmd() or a common command;
// echo_cmd() leaves what it got in g_seen for the test to compare. The command table is shared by
// the suites and keeps its entries between them, so the suite that fills it has to run after the
// others.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 3\n"));

std::vector<std::string> g_seen;
// Copies the strings, so g_seen stays valid once the message buffer is gone. The result encodes
// the argument count: four arguments give 40, and no call gives -1, the server's refusal.
int echo_cmd(int argc, char** argv) {
  g_seen.assign(argv, argv + argc);
  return 10 * argc;
}

// A request as the kernel-side shell builds it, the positions numbered from base.
std::vector<uint8_t> request(int32_t handle, const std::vector<std::string>& args, uint32_t base = 0x20000000) {
  // Layout: handle at byte 0, count at 4, one 4-byte position per argument from 8, then the
  // NUL-terminated strings. {"echo", "arg"} takes 16 + 5 + 4 = 25 bytes, with positions base and
  // base + 5.
  std::vector<uint8_t> m(8 + 4 * args.size());
  int32_t n = static_cast<int32_t>(args.size());
  memcpy(m.data(), &handle, 4);
  memcpy(m.data() + 4, &n, 4);
  for (size_t i = 0; i < args.size(); i++) {
    memcpy(m.data() + 8 + 4 * i, &base, 4);
    m.insert(m.end(), args[i].begin(), args[i].end());
    m.push_back(0);
    base += static_cast<uint32_t>(args[i].size() + 1);
  }
  return m;
}
// Overwrites four bytes in place, in host byte order; at + 4 must not exceed the message size.
void put32(std::vector<uint8_t>& m, size_t at, uint32_t v) { memcpy(m.data() + at, &v, 4); }

class Shell : public ::testing::Test {
protected:
  static int echo;
  // Runs once for each suite derived from Shell, so it registers echo only when the lookup finds
  // no handle.
  static void SetUpTestSuite() {
    echo = kernel_shell_handle("echo");
    if (echo < 0) {
      ASSERT_EQ(kfx_shellAddCommand("echo", echo_cmd), 1);
      echo = kernel_shell_handle("echo");
    }
  }
  // Runs m through the server → (result, what the command printed).
  static std::pair<int, std::string> run(std::vector<uint8_t> m) {
    // m is a by-value copy, because the parser gets a writable pointer and the caller may reuse
    // its request.
    testing::internal::CaptureStdout();
    int r = kfxParse_rtp(m.data(), m.size());
    return {r, testing::internal::GetCapturedStdout()};
  }
  static std::pair<int, std::string> line(const std::vector<std::string>& args) {
    return run(request(kernel_shell_handle(args[0].c_str()), args));
  }
};
int Shell::echo = -1;

TEST_F(Shell, AWholeRequestRunsItsCommandWithTheArgumentsRelocated) {
  g_seen.clear();
  // From this base the last string starts at 0x7FFFFFFA and runs past 0x80000000, so positions
  // must not be treated as signed numbers.
  EXPECT_EQ(run(request(echo, {"echo", "one", "", "two words"}, 0x7FFFFFF0)).first, 40);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"echo", "one", "", "two words"}));
  // A position may name any string inside the message, even the middle of one.
  auto m = request(echo, {"echo", "abcdef"});
  // Byte 12 holds the second position. "echo" and its NUL fill string bytes 0 to 4, so byte 8 is
  // the "d" of "abcdef".
  put32(m, 12, 0x20000000 + 8);
  g_seen.clear();
  EXPECT_EQ(run(m).first, 20);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"echo", "def"}));
}

// Nothing runs for a request that is not whole: the answer is -1 with an empty text.
TEST_F(Shell, BrokenRequestsAreAnsweredMinusOneWithoutRunningAnything) {
  struct Case {
    const char* what;
    std::vector<uint8_t> m;
  };
  auto good = request(echo, {"echo", "arg"});
  auto with = [&](size_t at, uint32_t v) {
    auto m = good;
    put32(m, at, v);
    return m;
  };
  auto cut = good;
  cut.pop_back();  // the last string's NUL
  // The strings of good fill 9 bytes, so base + 9 is the first position outside. A count of
  // 0x40000000 times 4 wraps to 0 in 32 bits. The last table slot must still be empty here.
  std::vector<Case> cases = {
      {"argument count 0", with(4, 0)},
      {"argument count -1", with(4, 0xFFFFFFFF)},
      {"argument count beyond the message", with(4, 3)},
      {"argument count huge", with(4, 0x40000000)},
      {"handle -1", with(0, 0xFFFFFFFF)},
      {"handle beyond the table", with(0, KFX_SHELL_CMDS_MAX)},
      {"handle of no command yet", with(0, KFX_SHELL_CMDS_MAX - 1)},
      {"position before the first", with(12, 0x20000000 - 1)},
      {"position beyond the message", with(12, 0x20000000 + 9)},
      {"first position far away", with(8, 0xF0000000)},
      {"last string without its NUL", cut},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"short of a header", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
  };
  for (auto& c : cases) {
    g_seen.clear();
    auto [r, out] = run(c.m);
    EXPECT_EQ(r, -1) << c.what;
    EXPECT_TRUE(g_seen.empty()) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
}

class CommonCommands : public Shell {
protected:
  static void SetUpTestSuite() {
    Shell::SetUpTestSuite();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_TRUE(meascalinfo_init());
    variables_record_t r{};
    strcpy(r.name, "oil_temp");
    r.value = 87.5f;
    r.age = 0;
    // Stored before variables_ini(), as nothing else in this setup supplies oil_temp; the first
    // getvar expects this 87.5.
    ASSERT_EQ(nvram_dbs_write(nvram_Variables_Elem, 0, &r, sizeof r), 40);
    variables_ini();
    ASSERT_EQ(KfxShell_AddCommonCmd(), 1);
  }
  static float oil() {
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    float v = -1;
    EXPECT_TRUE(variables_getValue("oil_temp", &v));
    return v;
  }
};

TEST_F(CommonCommands, MeasPrintsItsUsageForAWrongArgumentCount) {
  const std::string usage =
      "usage meas <commands>\n"
      "    <start> and <stop> starts and stops measurement respectively;\n"
      "    <state> shows current measurement state;\n"
      "    <create> and <destroy> creates or detroys measurement;\n"
      "    <pidstate> prints pid specific status and error information.\n";
  // {"meas", "go"} has a valid count but an unknown word, and gets the same usage text.
  for (auto args : std::vector<std::vector<std::string>>{{"meas"}, {"meas", "start", "now"}, {"meas", "go"}}) {
    auto [r, out] = line(args);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, usage) << args.size();
  }
}

TEST_F(CommonCommands, GetvarAndSetvar) {
  EXPECT_EQ(line({"getvar", "oil_temp"}), std::make_pair(0, std::string("value:    87.500000\n")));
  EXPECT_EQ(line({"getvar", "nosuch"}).second, "variable nosuch not found\n");
  EXPECT_EQ(line({"getvar"}).second, "usage: getvar <variable>\n");
  EXPECT_EQ(line({"setvar", "oil_temp"}).second, "usage: setvar <variable> <value>\n");
  EXPECT_EQ(line({"setvar", "nosuch", "1"}).second, "variable nosuch not found\n");
  // The refused setvar must not have created the variable.
  EXPECT_FALSE(variables_getValue("nosuch", nullptr));

  struct Case {
    const char* text;
    bool written;
    float value;
  };
  // 1e39 fits a double but exceeds the float range. The accepted values are exact in binary, so
  // they can be compared for equality.
  for (const Case& c : {Case{"abc", false, 0}, Case{"", false, 0}, Case{"12.5x", false, 0}, Case{" 3", false, 0},
                        Case{"0x10", false, 0}, Case{"inf", false, 0}, Case{"nan", false, 0},
                        Case{"1e39", false, 0}, Case{"-", false, 0}, Case{"1e3", true, 1000.0f},
                        Case{"-2.25", true, -2.25f}, Case{".5", true, 0.5f}, Case{"+7", true, 7.0f}}) {
    // Read afresh for each case, because an accepted value stays in place for the next one.
    float before = oil();
    auto [r, out] = line({"setvar", "oil_temp", c.text});
    EXPECT_EQ(r, 0);
    if (c.written) {
      EXPECT_EQ(out, "ok\n") << c.text;
      EXPECT_EQ(oil(), c.value) << c.text;
    } else {
      EXPECT_EQ(out, std::string("error: '") + c.text + "' is not a finite decimal number, oil_temp unchanged\n");
      EXPECT_EQ(oil(), before) << c.text;
    }
  }
}
// Last in the file: it fills the table.
class ShellTable : public Shell {};
TEST_F(ShellTable, RegistrationRefusalsSayWhyAndTheTableEndsAtItsSize) {
  EXPECT_EQ(kfx_shellAddCommand(nullptr, echo_cmd), 0);
  EXPECT_EQ(kfx_shellAddCommand("nofn", nullptr), 0);
  EXPECT_EQ(log_count("kfx_shellAddCommand(): received NULL as cmdName"), 1);
  EXPECT_EQ(log_count("kfx_shellAddCommand(): Command 'nofn' shall be connected to a callBack!"), 1);
  EXPECT_EQ(kernel_shell_handle("nofn"), -1);
  // The handle is the position in the table, and the kernel side has it.
  ASSERT_EQ(kfx_shellAddCommand("echo2", echo_cmd), 1);
  int h = kernel_shell_handle("echo2");
  ASSERT_GE(h, 0);
  g_seen.clear();
  EXPECT_EQ(run(request(h, {"echo2", "x"})).first, 20);
  EXPECT_EQ(g_seen[0], "echo2");
  // Handles count from 0, so h + 1 slots are taken once echo2 is in: with h = 1, 30 fills succeed
  // and 1 + 1 + 30 = 32. The refused call does not raise more, so the log line names fill30.
  int more = 0;
  while (kfx_shellAddCommand(("fill" + std::to_string(more)).c_str(), echo_cmd) == 1) more++;
  EXPECT_EQ(h + 1 + more, KFX_SHELL_CMDS_MAX);
  EXPECT_EQ(log_count("kfx_shellAddCommand(): table of 32 commands full, 'fill" + std::to_string(more) +
                      "' not registered"),
            1);
}

}  // namespace
