// Writes a data-set file from the built-in defaults with virtual-channel records added.
//
//   vc_dataset_writer --out FILE [--channel TYPE,LENGTH,BOARDCODE]...
//     each --channel adds one record (numbers in C notation) of a zero body as the next channel
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "seram_layout.h"
#include "vc_dataset.h"

int main(int argc, char** argv) {
  std::string out;
  std::vector<vc_record_spec_t> records;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!strcmp(argv[i], "--channel") && i + 1 < argc) {
      int type = 0, length = 0, code = 0;
      if (sscanf(argv[++i], "%i,%i,%i", &type, &length, &code) != 3 || type < 0 || type > 0xFFFF || length < 0 ||
          length > 0xFFFF || code < 0 || code > 0xFFFF) {
        fprintf(stderr, "vc_dataset_writer: bad --channel %s\n", argv[i]);
        return 2;
      }
      vc_record_spec_t r;
      r.type = static_cast<uint16_t>(type);
      r.length = static_cast<uint16_t>(length);
      r.board_channel = static_cast<uint16_t>(code);
      records.push_back(r);
    } else {
      fprintf(stderr, "usage: vc_dataset_writer --out FILE [--channel TYPE,LENGTH,BOARDCODE]...\n");
      return 2;
    }
  }
  if (out.empty()) return 2;
  std::vector<uint8_t> ds(SERAM_DATASET_SIZE);
  seram_default_dataset(ds.data());
  if (!vc_place_records(ds.data(), records)) {
    fprintf(stderr, "vc_dataset_writer: the records do not fit the array\n");
    return 1;
  }
  seram_dataset_seal(ds.data());
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(ds.data()), static_cast<std::streamsize>(ds.size()));
  return f.flush() ? 0 : 1;
}
