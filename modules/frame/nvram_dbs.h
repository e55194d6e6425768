// Persistent record store: fixed elements of records, each record kept twice in the unit's non-volatile memory.
#pragma once

#include <cstdint>

// The descriptor of one element: count records of size bytes each.
struct nvram_elem_t {
  int32_t id;
  uint32_t size;
  uint32_t count;
};

// Element ids, named by their descriptors; the numbers are part of the stored layout.
enum nvram_elem_id_t : int32_t {
  nvram_LapOutFra_Elem = 0,
  nvram_lapStackCnt = 1,
  nvram_lapStack = 2,
  nvram_lapfunc = 3,
  nvram_lapdist = 4,
  nvram_lapsegments = 5,
  nvram_fuelcons = 6,
  nvram_awmadj = 7,
  nvram_DispPage_Elem = 8,
  nvram_DispBright_Elem = 9,
  nvram_Annotation_Elem = 10,
  nvram_CARID_VKT_Elem = 11,
  nvram_RallyeSequence_Elem = 12,
  nvram_RallyeSwitch_Elem = 13,
  nvram_toggle_Elem = 14,
  nvram_DispBright_Duty_Elem = 15,
  nvram_DispBright_Freq_Elem = 16,
  nvram_DispPageSet_Elem = 17,
  nvram_GpsTrackDet_Elem = 18,
  nvram_GpsModule_Elem = 19,
  nvram_pin_cfg = 20,
  nvram_Variables_Elem = 21,
  nvram_laplength = 22,
  nvram_error_mgr = 256,
  nvram_error_mgr_id = 257,
  nvram_BootCnt_Elem = 258,
  nvram_hst_stream_ids = 259,
  nvram_FTest_Elem = 260,
  nvram_LapOutFra_AbsLapCnt = 261,
  nvram_AwmTime_Elem = 262,
};

// Slot: CRC-16/CCITT-FALSE of the data (2), sequence number (2), data, filling to 4 bytes.
constexpr uint32_t NVRAM_SLOT_HEAD = 4;
constexpr uint32_t NVRAM_SLOT_CRC_OFS = 0;
constexpr uint32_t NVRAM_SLOT_SEQ_OFS = 2;

// Region "clone": ids 0.., region "no clone": ids 256..; base offset and byte limit of each.
constexpr int NVRAM_CLONE_ELEMS = 23;
constexpr uint32_t NVRAM_CLONE_BASE = 0x10000;
constexpr uint32_t NVRAM_CLONE_LIMIT = 32768;
constexpr int NVRAM_NOCLONE_ELEMS = 7;
constexpr int32_t NVRAM_NOCLONE_FIRST_ID = 256;
constexpr uint32_t NVRAM_NOCLONE_BASE = 0x7EC00;
constexpr uint32_t NVRAM_NOCLONE_LIMIT = 4096;

// In id order: the position in each table is the id (id - 256 in the second).
inline constexpr nvram_elem_t nvramElemsClone[NVRAM_CLONE_ELEMS] = {
    {nvram_LapOutFra_Elem, 6, 2},       {nvram_lapStackCnt, 4, 1},
    {nvram_lapStack, 6, 256},           {nvram_lapfunc, 20, 1},
    {nvram_lapdist, 4, 1},              {nvram_lapsegments, 8, 100},
    {nvram_fuelcons, 8, 1},             {nvram_awmadj, 32, 256},
    {nvram_DispPage_Elem, 1, 1},        {nvram_DispBright_Elem, 1, 1},
    {nvram_Annotation_Elem, 256, 1},    {nvram_CARID_VKT_Elem, 32, 1},
    {nvram_RallyeSequence_Elem, 1, 1},  {nvram_RallyeSwitch_Elem, 1, 1},
    {nvram_toggle_Elem, 1, 4},          {nvram_DispBright_Duty_Elem, 4, 1},
    {nvram_DispBright_Freq_Elem, 4, 1}, {nvram_DispPageSet_Elem, 1, 16},
    {nvram_GpsTrackDet_Elem, 4, 1},     {nvram_GpsModule_Elem, 8, 10},
    {nvram_pin_cfg, 0, 0},              {nvram_Variables_Elem, 40, 32},
    {nvram_laplength, 4, 1},
};
inline constexpr nvram_elem_t nvramElemsNoClone[NVRAM_NOCLONE_ELEMS] = {
    {nvram_error_mgr, 20, 20},      {nvram_error_mgr_id, 64, 1},        {nvram_BootCnt_Elem, 4, 1},
    {nvram_hst_stream_ids, 1, 2},   {nvram_FTest_Elem, 4, 1},           {nvram_LapOutFra_AbsLapCnt, 2, 1},
    {nvram_AwmTime_Elem, 20, 10},
};

// nvram_slot_bytes → the size of one slot for records of size bytes.
constexpr uint32_t nvram_slot_bytes(uint32_t size) { return NVRAM_SLOT_HEAD + ((size + 3u) & ~3u); }
// nvram_elem_bytes → the bytes an element occupies: two slots per record.
constexpr uint32_t nvram_elem_bytes(const nvram_elem_t& e) { return 2u * e.count * nvram_slot_bytes(e.size); }

// nvram_dbs_init → 1 when the store is set up, 0 when a region or the memory is too small.
[[nodiscard]] int nvram_dbs_init();
// nvram_dbs_read → the bytes copied (len cut to the record size), 0 without dst,
// -1 when the record has no good copy or the request is refused.
[[nodiscard]] int nvram_dbs_read(int32_t id, uint32_t idx, void* dst, uint32_t len);
// nvram_dbs_write → len (cut to the record size) when the kernel side took the slot,
// 0 when it refused it or without src, -1 when the request is refused.
int nvram_dbs_write(int32_t id, uint32_t idx, const void* src, uint32_t len);
// nvram_dbs_write_lowprio → as nvram_dbs_write, handed over at low priority.
int nvram_dbs_write_lowprio(int32_t id, uint32_t idx, const void* src, uint32_t len);

// ---- test interface -------------------------------------------------------------
// nvram_dbs_elem_offset → the element's offset in the non-volatile memory once set up, or -1.
long nvram_dbs_elem_offset(int32_t id);
// nvram_dbs_test_reset: drops the images, the set-up and the one-shot flags, as at process start.
void nvram_dbs_test_reset();
