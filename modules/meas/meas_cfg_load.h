// Finding, loading and freeing the configuration of one measurement, and its channel description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meas_cfg.h"

// meas_app_get_MEASConfiguration → the configuration of measType (XML preferred), or nullptr
// (no file, or a refused file: logged). *file_size gets the loaded file's size (0 none).
[[nodiscard]] MEASConfiguration* meas_app_get_MEASConfiguration(int measType, uint32_t* file_size);
// meas_app_free_MEASConfiguration: frees the record with its TeleInfo, channels and blocks
// → 1, or 0 for nullptr.
int meas_app_free_MEASConfiguration(MEASConfiguration* cfg);
// meas_app_get_QMVConfiguration → the whole channel-description file as a new NUL-terminated
// buffer owned by the caller (delete[]), or nullptr; *size gets its length (0 none).
[[nodiscard]] char* meas_app_get_QMVConfiguration(int measType, uint32_t* size);
// meas_app_xml_load → the configuration read from xml (and the project file name from
// no_check, which may be nullptr), or nullptr after logging why.
[[nodiscard]] MEASConfiguration* meas_app_xml_load(int measType, const char* xml, const char* no_check);
// meas_app_load → the configuration read from the binary file image buffer of length bytes
// (malloc'd), or nullptr after logging why. A refused buffer is freed here; after success the
// caller frees it.
[[nodiscard]] MEASConfiguration* meas_app_load(int measType, char* buffer, uint32_t length);
