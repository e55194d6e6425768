// Prints the CAN input and output tables a unit directory configures, read by the logger's own code, as JSON.
//
//   cancfg_check DIR
// DIR is a unit directory: its data set nv/dataset.bin (the built-in one when there is none)
// decides the source as start-up does: CfgMat_CanVersion below 5 takes the data set's tables,
// 5 or more DIR/cfg/CAN.xml. Only entries in use are printed. A file that does not parse is
// reported with the reader's message and status 1 (the tables read before the error are not
// printed), and so is a missing file or a data set of the wrong size.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "can_vkt.h"
#include "canin.h"
#include "canout_conf.h"
#include "fs.h"
#include "seram_layout.h"

namespace {

int fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "cancfg_check: %s%s\n", what, detail.c_str());
  return 1;
}

// The data set into the reference page, as the calibration memory loads it.
bool load_dataset(const std::string& path, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;  // none stored: the built-in data set
  static uint8_t buf[SERAM_DATASET_SIZE + 1];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (n != SERAM_DATASET_SIZE) {
    *why = path + ": " + std::to_string(n) + " bytes, a data set has " + std::to_string(SERAM_DATASET_SIZE);
    return false;
  }
  std::memcpy(seram_area.ref.raw, buf, SERAM_DATASET_SIZE);
  return true;
}

void print_tables(const char* source) {
  std::printf("{\"source\": \"%s\",\n \"canin\": {\"mailboxes\": [", source);
  const char* sep = "";
  for (uint32_t k = 0; k < CANIN_MAILBOXES; k++) {
    const CanInMailBoxConf_t& m = CanInMailBoxConf[k];
    if (m.intf == CAN_INTF_FREE) continue;
    std::printf("%s\n  {\"idx\": %u, \"intf\": %u, \"can_id\": %u, \"fdf\": %u}", sep, k, m.intf, m.can_id, m.fdf);
    sep = ",";
  }
  std::printf("],\n \"signals\": [");
  sep = "";
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    const CanInSignalConf_t& s = CanInSignalConf[i];
    if (s.mailbox == CANIN_MAILBOX_FREE) continue;
    std::printf("%s\n  {\"idx\": %u, \"mailbox\": %u, \"start_bit\": %u, \"length\": %u, \"format\": %u, "
                "\"big_endian\": %u, \"rc_type\": %u, \"row_value\": %u, \"timeout_ms\": %u, \"substitute\": %u}",
                sep, i, s.mailbox, s.start_bit, s.length, s.format, s.byte_order ? 1u : 0u, s.rc_type, s.row_value,
                s.timeout_ms, s.substitute);
    sep = ",";
  }
  std::printf("]},\n \"canout\": {\"interfaces\": [");
  for (uint32_t j = 0; j < CANOUT_INTERFACES; j++)
    std::printf("%s{\"rate_limit\": %.9g, \"start_delay\": %u}", j ? ", " : "", CanOutIntfConf[j].rate_limit,
                CanOutIntfConf[j].start_delay);
  std::printf("],\n \"mailboxes\": [");
  sep = "";
  for (uint32_t k = 0; k < CANOUT_MAILBOXES; k++) {
    const CanOutMailBoxConf_t& m = CanOutMailBoxConf[k];
    if (m.intf == CAN_INTF_FREE) continue;
    std::printf("%s\n  {\"idx\": %u, \"intf\": %u, \"can_id\": %u, \"dlc\": %u, \"length\": %u, \"fdf\": %u, "
                "\"brs\": %u, \"raster\": %d, \"edge\": %u, \"ev_address\": %u, \"ev_mask\": %u, \"ev_type\": %u, "
                "\"ev_coef\": [%d, %d, %d, %d, %d, %d]}",
                sep, k, m.intf, m.can_id, m.dlc, m.length, m.fdf, m.brs, m.raster, m.edge, m.ev_address, m.ev_mask,
                m.ev_type, m.ev_coef[0], m.ev_coef[1], m.ev_coef[2], m.ev_coef[3], m.ev_coef[4], m.ev_coef[5]);
    sep = ",";
  }
  std::printf("],\n \"signals\": [");
  sep = "";
  for (uint32_t i = 0; i < CANOUT_SIGNALS; i++) {
    const CanOutSignalConf_t& s = CanOutSignalConf[i];
    if (s.mailbox == CANOUT_MAILBOX_FREE) continue;
    std::printf("%s\n  {\"idx\": %u, \"kind\": %u, \"mailbox\": %u, \"address\": %u, \"data_type\": %u, "
                "\"start_bit\": %u, \"length\": %u, \"big_endian\": %u, \"signed\": %u, \"float\": %u, \"mask\": %u, "
                "\"factor\": %.9g, \"offset\": %.9g, \"row_value\": %u, \"right_shift\": %u, \"constant\": %u, "
                "\"chksum_type\": %u, \"chksum_mask\": %" PRIu64 ", \"counter_start\": %u, \"counter_end\": %u}",
                sep, i, s.kind, s.mailbox, s.address, s.data_type, s.start_bit, s.length, s.byte_order ? 1u : 0u,
                s.is_signed, s.is_float, s.mask, s.factor, s.offset, s.row_value, s.right_shift, s.constant,
                s.chksum_type, s.chksum_mask, s.counter_start, s.counter_end);
    sep = ",";
  }
  std::printf("]}}\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: cancfg_check DIR", "");
  const std::string dir = argv[1];
  std::string why;
  if (!load_dataset(dir + "/nv/dataset.bin", &why)) return fail("", why);
  CanIn_initConfig();
  CanOut_initConfig();
  if (CfgMat_CanVersion < CAN_CFG_XML_VERSION) {
    CanIn_CfgMat_configure();
    CanOut_CfgMat_configure();
    print_tables("dataset");
    return 0;
  }
  if (fs_set_drive("cfg:", (dir + "/cfg").c_str()) != 0) return fail("cannot use as cfg: ", dir + "/cfg");
  char* text = Can_Xml_Load(CAN_CFG_FILE);
  if (text == nullptr) return fail("not found: ", dir + "/cfg/CAN.xml");
  char error[512] = {};
  const int r = XmlCanIOParse(text, error, sizeof error);
  std::free(text);
  if (r != 0) return fail("CAN.xml: ", error);
  print_tables("file");
  return 0;
}
