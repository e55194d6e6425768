// Parse throughput of a large measurement configuration, beside xmllint on the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

constexpr int BLOCKS = 200;
constexpr int CHANNELS_PER_BLOCK = 250;

// A configuration of the size the desktop tools write for a full car: blocks of
// channels, each with a handful of typed attributes and a comment now and then.
const std::string& configText() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MeasConfiguration version=\"3\">\n";
    char line[256];
    for (int b = 0; b < BLOCKS; ++b) {
      std::snprintf(line, sizeof line, "  <Block id=\"%d\" raster=\"R10ms\" active=\"on\">\n", b);
      s += line;
      for (int c = 0; c < CHANNELS_PER_BLOCK; ++c) {
        std::snprintf(line, sizeof line,
                      "    <Channel name=\"ch_%d_%d\" adr=\"%06X\" type=\"f32\" mask=\"FFFFFFFF\" "
                      "factor=\"%d.25\" offset=\"-%d\" pid=\"%d\"/>\n",
                      b, c, (b * CHANNELS_PER_BLOCK + c) * 4, c % 100, c % 7, b % 64);
        s += line;
        if (c % 50 == 0)
          s += "    <!-- group -->\n    <Note>text between channels</Note>\n";
      }
      s += "  </Block>\n";
    }
    s += "</MeasConfiguration>\n";
    return s;
  }();
  return text;
}

struct Channel {
  char name[32];
  uint32_t adr;
  int32_t type;
  uint32_t mask;
  float factor;
  float offset;
  uint8_t pid;
};

void BM_ReaderLoop(benchmark::State& state) {
  const std::string& text = configText();
  XmlVTabParser types(3);
  types.addPair("u8", 1);
  types.addPair("u16", 3);
  types.addPair("f32", 7);
  Channel ch{};
  XmlTagParser channel(7);
  channel.addAttribute("name", ch.name, sizeof ch.name, XML_TYPE_STRING, false);
  channel.addAttribute("adr", &ch.adr, sizeof ch.adr, XML_TYPE_HEX, false);
  channel.addAttributeVTab("type", &types, &ch.type, sizeof ch.type, false);
  channel.addAttribute("mask", &ch.mask, sizeof ch.mask, XML_TYPE_HEX, true);
  channel.addAttribute("factor", &ch.factor, sizeof ch.factor, XML_TYPE_FLOAT, true);
  channel.addAttribute("offset", &ch.offset, sizeof ch.offset, XML_TYPE_FLOAT, true);
  channel.addAttribute("pid", &ch.pid, sizeof ch.pid, XML_TYPE_UINT, true);
  long channels = 0;
  for (auto _ : state) {
    XmlScan scan(text.c_str());
    XmlTok_t tok;
    channels = 0;
    while (!scan.isEof()) {
      scan.getTok(&tok);
      if (tok.type == XML_TOK_START_ATTR && tok.name[0] == 'C') {
        if (channel.parse(&scan) == XML_TOK_TAG_CONTENT)
          (void)scan.scanOverTag(&tok);
        ++channels;
      } else if (tok.type == XML_TOK_START && tok.name[0] == 'N') {
        (void)scan.scanOverTag(&tok);
      }
    }
    benchmark::DoNotOptimize(ch);
  }
  if (channels != static_cast<long>(BLOCKS) * CHANNELS_PER_BLOCK)
    state.SkipWithError("reader lost channels");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReaderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through xmllint, an independent parser, for scale.
void BM_XmllintNoout(benchmark::State& state) {
  const std::string& text = configText();
  char path[] = "/tmp/xml_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the configuration");
    return;
  }
  close(fd);
  std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("cannot run xmllint");
      break;
    }
    char buf[256];
    bool said = std::fgets(buf, sizeof buf, p) != nullptr;
    if (pclose(p) != 0 || said) {
      state.SkipWithError("xmllint failed (is libxml2-utils installed?)");
      break;
    }
  }
  std::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
