// The head of a measurement file, built once per virtual file: header with its CRC, block
// descriptors and the metadata records of types 1, 4, 3 and 7.
#include <cstdlib>
#include <cstring>
#include <new>

#include "crc.h"
#include "diag_service.h"
#include "kfxcom_be.h"
#include "meas_cfg.h"
#include "meas_file.h"
#include "seram_layout.h"
#include "syslog.h"
#include "timeserv.h"
#include "virtual_file.h"

namespace measure::store {

namespace {

uint8_t* heap_copy(const void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (p != nullptr && length > 0) std::memcpy(p, data, length);
  return p;
}

// The 42 bytes; the CRC covers them while the leading two bytes and the creation time are 0.
void build_header(const MeasAppStore_FileInfo_s& info, uint8_t out[MFH_SIZE]) {
  std::memset(out, 0, MFH_SIZE);
  std::memcpy(out + MFH_OFF_MAGIC, MFH_MAGIC, MFH_MAGIC_LEN);
  be_put16(out + MFH_OFF_VERSION, MFH_VERSION);
  const uint16_t pcode = PCODE;  // reference page
  be_put16(out + MFH_OFF_PCODE_INV, static_cast<uint16_t>(~pcode));
  be_put16(out + MFH_OFF_PCODE, pcode);
  be_put16(out + MFH_OFF_LAP, info.lap);
  be_put16(out + MFH_OFF_OUTING, info.outing);
  be_put16(out + MFH_OFF_FRAGMENT, info.fragment);
  out[MFH_OFF_BLOCKS] = static_cast<uint8_t>(info.config->num_blocks);
  out[MFH_OFF_MEASTYPE] = info.measType;
  be_put16(out + MFH_OFF_ABSLAP, info.absLap);
  be_put16(out + MFH_OFF_CRC, crc16_ccitt_lsb_accu(out, MFH_SIZE, MFH_CRC_START));
  out[MFH_OFF_ZERO] = 0x00;
  out[MFH_OFF_LENGTH] = static_cast<uint8_t>(MFH_SIZE);
  std::memcpy(out + MFH_OFF_CREATED, info.creationTime, BCD_TIME_LEN);
}

void put_descriptor(uint8_t* at, const BlkInfo& block) {
  std::memset(at, 0, BLOCKDESCR_SIZE);
  at[0] = static_cast<uint8_t>(block.block_number);
  be_put32(at + 1, block.record_length);
}

// The descriptor table: one per block and condition block with a block number, in order.
// Room is made for the data blocks; a numbered condition block grows it once to all blocks.
// → the table (heap, length in *length), or nullptr when no memory at all.
uint8_t* build_descriptors(const MEASConfiguration& cfg, uint32_t* length) {
  uint32_t room = cfg.num_blocks;
  auto* table = static_cast<uint8_t*>(std::malloc(room > 0 ? room * BLOCKDESCR_SIZE : 1));
  if (table == nullptr) return nullptr;
  uint32_t n = 0;
  const uint32_t total = uint32_t{cfg.num_blocks} + cfg.num_conditions;
  for (uint32_t i = 0; i < total; i++) {
    const BlkInfo& block = i < cfg.num_blocks ? cfg.blocks[i] : cfg.conditions[i - cfg.num_blocks];
    if (block.block_number == 0) continue;
    if (n == room) {
      syslogx(LOG_CRIT, "VirtualFile::createHeader() - tried to overflow blockdescr array!");
      auto* bigger = room == total ? nullptr : static_cast<uint8_t*>(std::realloc(table, total * BLOCKDESCR_SIZE));
      if (bigger == nullptr) {
        syslogx(LOG_CRIT, "VirtualFile::createHeader() - failed to increase buffer size. Header incomplete!");
        break;
      }
      table = bigger;
      room = total;
    }
    put_descriptor(table + n * BLOCKDESCR_SIZE, block);
    n++;
  }
  *length = n * BLOCKDESCR_SIZE;
  return table;
}

uint8_t* car_id_record() {
  auto* rec = static_cast<uint8_t*>(std::calloc(1, CAR_ID_RECORD_LEN));
  if (rec == nullptr) return nullptr;
  rec[1] = 0x01;
  rec[3] = 0x01;
  char id[CAR_ID_TEXT_LEN + 1] = {};
  diagService_GetCarId(id, CAR_ID_TEXT_LEN);
  std::memcpy(rec + 4, id, CAR_ID_TEXT_LEN);  // the last byte stays 0
  return rec;
}

}  // namespace

bool VirtualFile::createHeader() {
  if (info_ == nullptr || info_->config == nullptr) return false;
  const MEASConfiguration& cfg = *info_->config;
  if ((cfg.num_blocks > 0 && cfg.blocks == nullptr) || (cfg.num_conditions > 0 && cfg.conditions == nullptr))
    return false;
  const uint32_t start = info_->startTs;
  // Each item's bytes pass to its action; whatever cannot be queued is freed with it.
  auto queue = [this](Action* action, uint8_t* bytes, uint8_t mask) {
    if (action == nullptr) {
      std::free(bytes);
      return false;
    }
    action->setWriterType(mask);
    if (head_.add(action, action->size())) return true;
    delete action;
    return false;
  };
  auto data = [&](uint8_t* bytes, uint32_t length) {
    return bytes != nullptr &&
           queue(new (std::nothrow) ActionData(start, start, index_, bytes, length), bytes, WRITERS_DRIVES);
  };
  auto meta = [&](uint8_t type, uint8_t* bytes, uint32_t length) {
    return bytes != nullptr &&
           queue(new (std::nothrow) ActionMetaData(index_, type, bytes, length), bytes, WRITERS_ALL);
  };

  uint8_t header[MFH_SIZE];
  build_header(*info_, header);
  uint8_t* bytes = heap_copy(header, MFH_SIZE);
  if (!data(bytes, MFH_SIZE)) return false;

  uint32_t table_length = 0;
  uint8_t* table = build_descriptors(cfg, &table_length);
  if (!data(table, table_length)) return false;

  const uint32_t channels = info_->channels != nullptr ? info_->channelsLength : 0;
  if (!meta(HDR_CHANNELS, heap_copy(info_->channels, channels), channels)) return false;

  uint8_t start_be[START_TS_RECORD_LEN];
  be_put32(start_be, start);
  if (!meta(HDR_START_TS, heap_copy(start_be, sizeof start_be), sizeof start_be)) return false;

  if (!meta(HDR_CAR_ID, car_id_record(), CAR_ID_RECORD_LEN)) return false;

  uint32_t master_id = 0, master_boot = 0;
  if (timeserv_getMasterIds(&master_id, &master_boot) == 1) {
    uint8_t ids[MASTER_IDS_RECORD_LEN];
    be_put32(ids, master_id);
    be_put32(ids + 4, master_boot);
    be_put32(ids + 8, meas_app_getLoggerId());
    if (!meta(HDR_MASTER_IDS, heap_copy(ids, sizeof ids), sizeof ids)) return false;
  }

  uint32_t size = 0;
  for (const Node<Action>* n = head_.head(); n != nullptr; n = n->nextNode()) size += n->action->dataSize();
  info_->fileSize = size;
  return true;
}

}  // namespace measure::store
