// Between the file layer and its power-loss bookkeeping.
#pragma once

#include <cstdint>
#include <string>

#include "fs.h"

// fs_drive_folder: the host folder of a drive, present or not. → false when unknown.
bool fs_drive_folder(const char* drive, std::string* out);

// fsd_operation → true when this write, flush, close or attribute change is the one to cut at.
bool fsd_operation();
// fsd_cut_now: ends the process at once, as a power loss does.
[[noreturn]] void fsd_cut_now();
// Around an open for writing of the file name on drive: fsd_opening before (the file existed
// with size, the open truncates it) → its record or -1, so that a file made by an open the
// power cut short is known; fsd_opened after with the descriptor (-1: the open failed).
int fsd_opening(const char* drive, const char* name, bool existed, uint64_t size, bool truncating);
void fsd_opened(int fd, int rec);
void fsd_flushed(int fd);
void fsd_closing(int fd);
void fsd_dir_synced(const char* drive);
void fsd_renamed(const char* fromDrive, const char* fromName, const char* toDrive, const char* toName,
                 uint64_t size);
void fsd_unlinked(const char* drive, const char* name);
