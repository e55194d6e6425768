// Parse throughput of measurement configurations of 10 KB, 1 MB and 20 MB, beside libxml2
// parsing the same bytes in the same process (its tree builder and its pull reader).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <map>
#include <string>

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

void BM_ReaderLoop(benchmark::State& state) {
  const std::string& text = configText(state.range(0));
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
  if (channels != channelsIn(state.range(0))) state.SkipWithError("reader lost channels");
  setRate(state, text);
}
BENCHMARK(BM_ReaderLoop)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// libxml2's tree of the same bytes, built and freed.
void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& text = configText(state.range(0));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (doc == nullptr) {
      state.SkipWithError("libxml2 refused the configuration");
      return;
    }
    xmlFreeDoc(doc);
  }
  setRate(state, text);
}
BENCHMARK(BM_Libxml2ReadMemory)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// libxml2's pull reader over the same bytes, every element's attributes visited as ours reads them.
void BM_Libxml2Reader(benchmark::State& state) {
  const std::string& text = configText(state.range(0));
  long channels = 0;
  for (auto _ : state) {
    xmlTextReaderPtr r = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr,
                                            XML_PARSE_NONET);
    if (r == nullptr) {
      state.SkipWithError("libxml2 reader not made");
      return;
    }
    channels = 0;
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
      if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) continue;
      const xmlChar* name = xmlTextReaderConstLocalName(r);
      if (name != nullptr && name[0] == 'C') ++channels;
      while (xmlTextReaderMoveToNextAttribute(r) == 1) benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
    }
    xmlFreeTextReader(r);
    if (ret != 0) {
      state.SkipWithError("libxml2 reader failed");
      return;
    }
  }
  if (channels != channelsIn(state.range(0))) state.SkipWithError("libxml2 reader lost channels");
  setRate(state, text);
}
BENCHMARK(BM_Libxml2Reader)->Apply(sizes)->Unit(benchmark::kMicrosecond);

} // namespace
