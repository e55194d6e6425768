// Parse throughput of measurement configurations of 10 KB, 1 MB and 20 MB, beside libxml2
// parsing the same bytes in the same process: its pull reader (the like of ours) and its tree
// builder with a walk of the tree; tools/xml_cost.sh counts their instructions under callgrind.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "xmlhelper.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

constexpr int CHANNELS_PER_BLOCK = 250;
constexpr long CHANNEL_BYTES = 128; // about, with the block and note lines around it

// A configuration of about `bytes` as the desktop tools write it: blocks of channels, each with
// a handful of typed attributes and a comment now and then (20 MB is more than a full car).
const std::string& configText(long bytes) {
  static std::map<long, std::string> texts;
  auto found = texts.find(bytes);
  if (found != texts.end()) return found->second;
  const long channels = bytes / CHANNEL_BYTES;
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MeasConfiguration version=\"3\">\n";
  char line[256];
  for (long b = 0; b * CHANNELS_PER_BLOCK < channels; ++b) {
    std::snprintf(line, sizeof line, "  <Block id=\"%ld\" raster=\"R10ms\" active=\"on\">\n", b);
    s += line;
    for (long c = 0; c < CHANNELS_PER_BLOCK && b * CHANNELS_PER_BLOCK + c < channels; ++c) {
      std::snprintf(line, sizeof line,
                    "    <Channel name=\"ch_%ld_%ld\" adr=\"%06lX\" type=\"f32\" mask=\"FFFFFFFF\" "
                    "factor=\"%ld.25\" offset=\"-%ld\" pid=\"%ld\"/>\n",
                    b, c, ((b * CHANNELS_PER_BLOCK + c) * 4) & 0xFFFFFF, c % 100, c % 7, b % 64);
      s += line;
      if (c % 50 == 0) s += "    <!-- group -->\n    <Note>text between channels</Note>\n";
    }
    s += "  </Block>\n";
  }
  s += "</MeasConfiguration>\n";
  return texts.emplace(bytes, std::move(s)).first->second;
}

long channelsIn(long bytes) { return bytes / CHANNEL_BYTES; }

// The same configuration with a DEL character in a comment just before its end: our own scanner
// reads up to there and leaves the whole text to expat, the worst case for our reader.
const std::string& lateText(long bytes) {
  static std::map<long, std::string> texts;
  auto found = texts.find(bytes);
  if (found != texts.end()) return found->second;
  std::string s = configText(bytes);
  s.insert(s.rfind("</MeasConfiguration>"), "  <!-- \x7F -->\n");
  return texts.emplace(bytes, std::move(s)).first->second;
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10 * 1000)->Arg(1000 * 1000)->Arg(20 * 1000 * 1000); }

void setRate(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                  static_cast<double>(text.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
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

// Every anchor converts the same seven attributes of each channel with the same conversions
// (hex, float, decimal and the value table), so the comparison is of reading, not of work left
// out: our attribute parser does them in the reader's loop, the libxml2 loops through this.
struct ChannelReader {
  XmlVTabParser types{3};
  Channel ch{};
  ChannelReader() {
    types.addPair("u8", 1);
    types.addPair("u16", 3);
    types.addPair("f32", 7);
  }
  // One attribute of a Channel element by name → false when its text is refused.
  bool take(const char* name, const char* value) {
    uint32_t u;
    switch (name[0]) {
    case 'n':
      std::snprintf(ch.name, sizeof ch.name, "%s", value);
      return true;
    case 'a':
      return XmlHelper::getHex(value, &ch.adr, 0, UINT32_MAX) == 0;
    case 't':
      return types.parse(value, &ch.type) == 0;
    case 'm':
      return XmlHelper::getHex(value, &ch.mask, 0, UINT32_MAX) == 0;
    case 'f':
      return XmlHelper::getFloat(value, &ch.factor) == 0;
    case 'o':
      return XmlHelper::getFloat(value, &ch.offset) == 0;
    case 'p':
      if (XmlHelper::getUInt(value, &u, 0, 0xFF) != 0) return false;
      ch.pid = static_cast<uint8_t>(u);
      return true;
    }
    return true;
  }
};

// Our reader: the scanner and the attribute parser over the text → channels read, -1 on a fault.
__attribute__((noinline)) long oursOnce(const std::string& text) {
  static ChannelReader r;
  static XmlTagParser channel(7);
  static bool declared = false;
  if (!declared) {
    channel.addAttribute("name", r.ch.name, sizeof r.ch.name, XML_TYPE_STRING, false);
    channel.addAttribute("adr", &r.ch.adr, sizeof r.ch.adr, XML_TYPE_HEX, false);
    channel.addAttributeVTab("type", &r.types, &r.ch.type, sizeof r.ch.type, false);
    channel.addAttribute("mask", &r.ch.mask, sizeof r.ch.mask, XML_TYPE_HEX, true);
    channel.addAttribute("factor", &r.ch.factor, sizeof r.ch.factor, XML_TYPE_FLOAT, true);
    channel.addAttribute("offset", &r.ch.offset, sizeof r.ch.offset, XML_TYPE_FLOAT, true);
    channel.addAttribute("pid", &r.ch.pid, sizeof r.ch.pid, XML_TYPE_UINT, true);
    declared = true;
  }
  XmlScan scan(text.c_str());
  XmlTok_t tok;
  long channels = 0;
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
  benchmark::DoNotOptimize(r.ch);
  return channels;
}

// libxml2's pull reader: every Channel's attributes visited in place and converted.
__attribute__((noinline)) long readerOnce(const std::string& text) {
  static ChannelReader r;
  xmlTextReaderPtr reader =
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr, XML_PARSE_NONET);
  if (reader == nullptr) return -1;
  long channels = 0;
  int ret;
  while ((ret = xmlTextReaderRead(reader)) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* name = xmlTextReaderConstLocalName(reader);
    if (name == nullptr || name[0] != 'C') continue;
    ++channels;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const auto* an = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
      const auto* av = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
      if (an == nullptr || av == nullptr || !r.take(an, av)) channels = -1;
    }
  }
  xmlFreeTextReader(reader);
  benchmark::DoNotOptimize(r.ch);
  return ret == 0 ? channels : -1;
}

// libxml2's tree of the same bytes, built, walked (every Channel's attributes converted) and freed.
__attribute__((noinline)) long treeOnce(const std::string& text) {
  static ChannelReader r;
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (doc == nullptr) return -1;
  long channels = 0;
  const xmlNode* root = xmlDocGetRootElement(doc);
  for (const xmlNode* block = root != nullptr ? root->children : nullptr; block != nullptr; block = block->next) {
    for (const xmlNode* n = block->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || n->name[0] != 'C') continue;
      ++channels;
      for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        // A value without references is one text node, read in place.
        const xmlNode* t = a->children;
        const char* value = t != nullptr && t->next == nullptr && t->type == XML_TEXT_NODE
                                ? reinterpret_cast<const char*>(t->content)
                                : "";
        if (!r.take(reinterpret_cast<const char*>(a->name), value)) channels = -1;
      }
    }
  }
  xmlFreeDoc(doc);
  benchmark::DoNotOptimize(r.ch);
  return channels;
}

template <long (*ONCE)(const std::string&), const std::string& (*TEXT)(long) = configText>
void BM_Parse(benchmark::State& state) {
  const std::string& text = TEXT(state.range(0));
  long channels = 0;
  for (auto _ : state) channels = ONCE(text);
  if (channels != channelsIn(state.range(0))) state.SkipWithError("channels lost or refused");
  setRate(state, text);
}

void BM_ReaderLoop(benchmark::State& state) { BM_Parse<oursOnce>(state); }
void BM_ReaderLoopLate(benchmark::State& state) { BM_Parse<oursOnce, lateText>(state); }
void BM_Libxml2Reader(benchmark::State& state) { BM_Parse<readerOnce>(state); }
void BM_Libxml2ReadMemory(benchmark::State& state) { BM_Parse<treeOnce>(state); }
BENCHMARK(BM_ReaderLoop)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderLoopLate)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Reader)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2ReadMemory)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Under callgrind: each anchor parses the text `runs` times between a zeroing and a dump of the
// counts, after one parse that warms the caches and the readers' set-up.
int callgrindRun(long bytes, int runs) {
  struct Anchor {
    const char* name;
    long (*once)(const std::string&);
    const std::string& text;
  };
  const Anchor anchors[] = {{"ours", oursOnce, configText(bytes)},
                            {"libxml2_reader", readerOnce, configText(bytes)},
                            {"libxml2_tree", treeOnce, configText(bytes)},
                            {"ours_late", oursOnce, lateText(bytes)}};
  for (const Anchor& a : anchors) {
    const std::string& text = a.text;
    if (a.once(text) != channelsIn(bytes)) {
      std::fprintf(stderr, "%s lost or refused channels\n", a.name);
      return 1;
    }
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < runs; ++i) benchmark::DoNotOptimize(a.once(text));
    CALLGRIND_DUMP_STATS_AT(a.name);
  }
  std::printf("bytes=%zu runs=%d\n", configText(bytes).size(), runs);
  return 0;
}

} // namespace

// LOGGER_XML_CALLGRIND=BYTES[:RUNS] xml_bench: the counts tools/xml_cost.sh reads; else the benchmarks.
int main(int argc, char** argv) {
  if (const char* k = std::getenv("LOGGER_XML_CALLGRIND")) {
    char* rest = nullptr;
    const long bytes = std::strtol(k, &rest, 10);
    const int runs = rest != nullptr && *rest == ':' ? std::atoi(rest + 1) : 1;
    return callgrindRun(bytes > 0 ? bytes : 10000, runs > 0 ? runs : 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
