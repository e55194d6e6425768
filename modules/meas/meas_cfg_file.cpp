// Finding and loading a measurement's configuration and channel-description files, and freeing a configuration.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "error_mgr.h"
#include "filehelp.h"
#include "meas_cfg_load.h"
#include "meas_drives.h"
#include "meas_xml_load.h"
#include "meas_xml_util.h"
#include "syslog.h"

namespace {
constexpr const char* NO_CHECK_PATH = "cfg:/no_check.xml";
// Indexed by measType. The two paths match the channelFile texts of the drive table in
// meas_drives.cpp, so a change there has to be made here too; nullptr marks the telemetry, which
// has no description file.
constexpr const char* QMV_PATH[MEAS_TYPES] = {"cfg:/m01.qmv", nullptr, "cfg:/m03.qmv"};

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;
} // namespace

// The delete forms bind the loaders: the record must come from new and both block arrays from
// new[]. Arrays left at nullptr pass through delete[] without effect.
int meas_app_free_MEASConfiguration(MEASConfiguration* cfg) {
  if (cfg == nullptr) return 0;
  measxml::free_tele_info(cfg->teleInfo);
  delete[] cfg->blocks;
  delete[] cfg->conditions;
  delete cfg;
  return 1;
}

MEASConfiguration* meas_app_xml_load(int measType, const char* xml, const char* no_check) {
  try {
    // Both handled exceptions end in the common log line and nullptr; an exception of another type
    // passes on to the caller.
    measAppXmlLoad loader;
    return loader.getConfig(measType, xml, no_check);
  } catch (const char*) {
    // getConfig has logged what was wrong and freed what it had built.
  } catch (const std::bad_alloc&) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "measAppXmlLoad(%d): %s", measType + 1, "out of memory");
  }
  SYSLOGX_LIMITED(MEAS_LOG18_ERR, "meas_app_xml_load(): parsing logging configuration failed, no measurement for M0%d",
                  measType + 1);
  return nullptr;
}

MEASConfiguration* meas_app_get_MEASConfiguration(int measType, uint32_t* file_size) {
  if (file_size != nullptr) *file_size = 0;
  // This check must come before the table lookup, which returns nullptr for an index out of range.
  if (measType < 0 || measType >= MEAS_TYPES) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "meas_app_get_MEASConfiguration(): no measurement %d", measType);
    return nullptr;
  }
  // The telemetry error is cleared before the files are looked for, so a missing file clears it
  // too.
  if (measType == MEAS_TYPE_TELE) (void)error_mgr_clear(MEAS_ERR_PATH_TELEMETRY);
  const cfg_meas_t* drives = cfg_meas_getCfgPartition(measType);
  const char* xml_path = drives->xmlFile;
  const char* dat_path = drives->datFile;
  const bool xml = fexist(xml_path);
  if (!xml && !fexist(dat_path)) {
    // The second logging may be absent without a log entry.
    if (measType != MEAS_TYPE_LOG2)
      SYSLOGX_LIMITED(MEAS_LOG18_DEBUG, "meas_app_get_MEASConfiguration file '%s' not found", xml_path);
    return nullptr;
  }
  uint32_t size = 0;
  Text text(fload(xml ? xml_path : dat_path, &size));
  if (!text) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "meas_app_get_MEASConfiguration(): cannot load '%s'", xml ? xml_path : dat_path);
    return nullptr;
  }
  if (!xml) {
    // The binary loader frees a refused image itself, so ownership leaves the smart pointer first;
    // otherwise a refusal would free the buffer twice. After success the image is freed here.
    char* image = text.release();
    MEASConfiguration* cfg = meas_app_load(measType, image, size);
    if (cfg == nullptr) return nullptr; // the loader has freed the image
    std::free(image);
    if (file_size != nullptr) *file_size = size;
    return cfg;
  }
  // Optional: without the file the pointer stays null and the configuration is still loaded.
  Text no_check;
  if (fexist(NO_CHECK_PATH))
    no_check.reset(fload(NO_CHECK_PATH));
  else
    SYSLOGX_LIMITED(MEAS_LOG18_DEBUG, "meas_app_get_MEASConfiguration file '%s' not found", NO_CHECK_PATH);
  MEASConfiguration* cfg = meas_app_xml_load(measType, text.get(), no_check.get());
  if (cfg != nullptr && file_size != nullptr) *file_size = size;
  return cfg;
}

char* meas_app_get_QMVConfiguration(int measType, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (measType < 0 || measType >= MEAS_TYPES || QMV_PATH[measType] == nullptr) return nullptr;
  uint32_t n = 0;
  Text text(fload(QMV_PATH[measType], &n));
  if (!text) {
    SYSLOGX_LIMITED(MEAS_LOG18_DEBUG, "meas_app_get_QMVConfiguration file '%s' not found", QMV_PATH[measType]);
    return nullptr;
  }
  // Handed out with delete[], the way the measurement frees what it owns.
  char* out = new (std::nothrow) char[n + 1];
  if (out == nullptr) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "meas_app_get_QMVConfiguration(): out of memory for '%s'", QMV_PATH[measType]);
    return nullptr;
  }
  // The extra byte carries the terminating NUL of the loaded text, which the size handed out does
  // not count.
  std::memcpy(out, text.get(), n + 1);
  if (size != nullptr) *size = n;
  return out;
}
