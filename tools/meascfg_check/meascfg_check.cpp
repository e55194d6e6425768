// Checks the measurement configurations of a cfg folder with the logger's own loader and prints them as JSON.
//
//   meascfg_check DIR
// DIR stands for the drive "cfg:". Each of m01.xml, m02.xml, m03.xml that exists is loaded
// (with no_check.xml), else its binary form m01.dat ..., and printed with its blocks and conditions; the first refusal is printed
// with element, attribute, line and column, and the status is 1. A block that loads but could
// never be recorded (its list longer than one gateway list, its record longer than a FIFO
// slot) is reported as a warning on standard error.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "chandata.h"
#include "filehelp.h"
#include "fs.h"
#include "meas_cfg_load.h"
#include "meas_drives.h"
#include "meas_xml_load.h"

namespace {
// For buffers from fload, which are released with free rather than delete.
struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;
// Releases a configuration through the loader's own free function. unique_ptr skips the deleter
// for a null pointer, so an empty holder never reaches it.
struct FreeCfg {
  void operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }
};

std::string quoted(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// Writes one member with its leading comma, so it must follow another member of an object that is
// still open. An absent channel appears as null, which keeps the key in the output.
void print_channel(const char* key, const ChanData* ch) {
  if (ch == nullptr) {
    std::printf(", %s: null", quoted(key).c_str());
    return;
  }
  std::printf(", %s: {\"address\": %u, \"type\": %u, \"mask\": %u, \"shift\": %d, \"name\": %s}", quoted(key).c_str(),
              ch->getAddress(), ch->getType(), ch->getMask(), ch->getShift(), quoted(ch->getName()).c_str());
}

// words is the number of list entries to print. The caller passes it because blocks derive it from
// list_bytes while conditions use a fixed count.
void print_block(const BlkInfo& b, uint32_t words) {
  std::printf("{\"name\": %s, \"block_number\": %u, \"raster\": %u, \"pid\": %u, \"cond_mask\": %" PRIu64
              ", \"block_mode\": %u, \"true_div\": %u, \"false_div\": %u, \"tele_blk\": %d, \"pretrigger\": %u"
              ", \"list_bytes\": %u, \"record_length\": %u, \"channels\": %u, \"count4\": %u, \"count2\": %u"
              ", \"count1\": %u, \"sub_samples\": %u, \"list\": [",
              quoted(b.name).c_str(), b.block_number, b.raster, b.pid, b.cond_mask, b.block_mode, b.true_div,
              b.false_div, b.tele_blk, b.pretrigger, b.list_bytes, b.record_length, b.channels, b.count4, b.count2,
              b.count1, b.sub_samples);
  // The second bound keeps the loop inside the list array when list_bytes claims more than it
  // holds.
  for (uint32_t i = 0; i < words && i < MEAS_LIST_WORDS; i++) std::printf("%s%d", i ? ", " : "", b.list[i]);
  std::printf("], \"sizes\": [");
  for (uint32_t i = 0; i < b.channels && i < MEAS_LIST_CHANNELS; i++) std::printf("%s%u", i ? ", " : "", b.sizes[i]);
  std::printf("]}");
}

// warn_unrecordable: a block the loader takes but no gateway list or FIFO slot could carry.
void warn_unrecordable(const char* file, const BlkInfo& b) {
  // Both checks are independent, so one block can give two warnings. They go to standard error to
  // keep the JSON on standard output intact, and they leave the exit status alone.
  if (b.list_bytes > MEAS_GW_LIST_BYTES)
    std::fprintf(stderr, "%s: warning: block %u '%s': list of %u bytes is longer than the %u bytes of one gateway list\n",
                 file, b.block_number, b.name, b.list_bytes, MEAS_GW_LIST_BYTES);
  if (b.record_length > MEAS_FIFO_RECORD_BYTES)
    std::fprintf(stderr, "%s: warning: block %u '%s': record of %u bytes is longer than the %u-byte FIFO slot\n", file,
                 b.block_number, b.name, b.record_length, MEAS_FIFO_RECORD_BYTES);
}

// Writes one "file": {...} member. The caller supplies the outer braces and the separator between
// members.
void print_config(const char* file, const MEASConfiguration& c) {
  std::printf("%s: {\"ident\": %s, \"project\": %s, \"AsapName\": %s, \"PstName\": %s, \"UserInfo\": %s",
              quoted(file).c_str(), quoted(c.ident).c_str(), quoted(c.projectFileName).c_str(),
              quoted(c.AsapName).c_str(), quoted(c.PstName).c_str(), quoted(c.UserInfo).c_str());
  // Nine significant digits are enough to get the same float back from the printed text.
  std::printf(", \"protocol\": %u, \"num_blocks\": %u, \"num_conditions\": %u, \"start_mask\": %" PRIu64
              ", \"start_cond_flag\": %u, \"pretrigger_time\": %.9g",
              c.protocol, c.num_blocks, c.num_conditions, c.startMask, c.startCondFlag,
              static_cast<double>(c.PreTriggerTime));
  if (c.teleInfo == nullptr) {
    std::printf(", \"tele\": null");
  } else {
    const TeleInfo& t = *c.teleInfo;
    // The address is printed byte by byte in memory order, so the first stored byte is the first
    // number whatever the byte order of the host.
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&t.TeleIp);
    std::printf(", \"tele\": {\"size\": %u, \"baudrate\": %u, \"DataRate\": %u, \"projectCode\": %u, \"TeleIp\": "
                "\"%u.%u.%u.%u\", \"TelePort\": %u, \"TelemetrieMode\": %u, \"pause\": %u, \"SoftwareID\": %u",
                c.teleInfoSize, t.baudrate, t.DataRate, t.projectCode, ip[0], ip[1], ip[2], ip[3], t.TelePort,
                t.TelemetrieMode, t.pause, t.SoftwareID);
    print_channel("lapdist", t.lapdist);
    print_channel("GPSLat", t.GPSLat);
    print_channel("GPSLong", t.GPSLong);
    print_channel("StartCond", t.StartCond);
    std::printf("}");
  }
  std::printf(", \"blocks\": [");
  for (uint16_t i = 0; i < c.num_blocks; i++) {
    std::printf("%s", i ? ", " : "");
    // list_bytes counts bytes and the list holds four-byte words: 12 bytes print 3 entries.
    print_block(c.blocks[i], c.blocks[i].list_bytes / 4);
    warn_unrecordable(file, c.blocks[i]);
  }
  std::printf("], \"conditions\": [");
  // A condition list holds four words although it counts as three.
  for (uint16_t i = 0; i < c.num_conditions; i++) {
    std::printf("%s", i ? ", " : "");
    print_block(c.conditions[i], 4);
  }
  std::printf("]}");
}
} // namespace

// Status 2 means a wrong call or an unusable folder, 1 a configuration that was refused or could
// not be read, 0 anything else. A folder with none of the files is no error and prints an empty
// object.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meascfg_check DIR\n");
    return 2;
  }
  fs_clear_drives();
  if (fs_set_drive("cfg:", argv[1]) != 0) {
    std::fprintf(stderr, "meascfg_check: cannot use '%s' as cfg:\n", argv[1]);
    return 2;
  }
  // Loaded once and kept until main ends, since each XML load below gets the same text. A missing
  // file leaves the pointer null, and the loader is then called with null.
  Text no_check(fexist("cfg:/no_check.xml") ? fload("cfg:/no_check.xml") : nullptr);
  // Counts the configurations written so far. The postfix increment yields 0 for the first one, so
  // a separator comes only before the later ones, even when a type in between was skipped.
  int printed = 0;
  std::printf("{");
  for (int t = 0; t < MEAS_TYPES; t++) {
    const cfg_meas_t* drives = cfg_meas_getCfgPartition(t);
    const char* path = drives->xmlFile;
    // The prefix has five characters, so "cfg:/m01.xml" becomes "m01.xml" for messages and JSON
    // keys.
    const char* file = path + 5; // past "cfg:/"
    // The XML file wins: the binary form is looked at only when there is no XML, and an XML file
    // that is refused does not fall back to it. With neither present the type is skipped silently.
    if (!fexist(path)) {
      if (!fexist(drives->datFile)) continue;
      const char* dat = drives->datFile + 5;
      uint32_t size = 0;
      char* image = fload(drives->datFile, &size);
      // A failed read and a refused image both leave cfg empty and so share the message below.
      std::unique_ptr<MEASConfiguration, FreeCfg> cfg(image ? meas_app_load(t, image, size) : nullptr);
      if (!cfg) {
        // Closing the object before leaving keeps standard output complete JSON holding the
        // configurations printed before the refusal.
        std::printf("}\n");
        std::fprintf(stderr, "%s: refused (the reason is in the system log)\n", dat);
        return 1;
      }
      // The image is freed before printing, which relies on the configuration holding no pointers
      // into it.
      std::free(image);
      std::printf("%s", printed++ ? ",\n " : "");
      print_config(dat, *cfg);
      continue;
    }
    Text text(fload(path));
    if (!text) {
      std::printf("}\n");
      std::fprintf(stderr, "%s: cannot be read\n", file);
      return 1;
    }
    std::unique_ptr<MEASConfiguration, FreeCfg> cfg;
    // The XML loader refuses by throwing a text, which is printed after the file name. The throw
    // comes before reset takes a pointer, so cfg is still empty in the handler.
    try {
      measAppXmlLoad loader;
      cfg.reset(loader.getConfig(t, text.get(), no_check.get()));
    } catch (const char* e) {
      std::printf("}\n");
      std::fprintf(stderr, "%s: %s\n", file, e);
      return 1;
    }
    std::printf("%s", printed++ ? ",\n " : "");
    print_config(file, *cfg);
  }
  std::printf("}\n");
  return 0;
}
