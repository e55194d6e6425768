// Loader of the binary form of a measurement configuration: header checksum, blocks, conditions, telemetry record.
//
// The file comes from outside, so every offset, count and text is checked against the buffer's
// length before it is read, and each refusal names the field. What is built belongs to one
// owner until it is handed out, so a refused file leaves nothing allocated.
#include "meas_bin_load.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "crc.h"
#include "meas_cfg_load.h"
#include "raster.h"
#include "syslog.h"

namespace {

// A refusal: the text is logged once by meas_app_load.
struct Refused {
  char text[160];
};

// Declared separately because the format attribute is not accepted at this place on a definition;
// it lets the compiler check the arguments against the text.
[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
  Refused r;
  va_list ap;
  va_start(ap, format);
  // Longer messages are cut to the array, terminator included. The text is thrown by value, so it
  // outlives this frame.
  std::vsnprintf(r.text, sizeof r.text, format, ap);
  va_end(ap);
  throw r;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit. Reading byte by byte also works at odd offsets.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// The file as read: bounds of every access.
struct Image {
  const uint8_t* data;
  uint32_t length;

  // at → data + offset when bytes bytes from offset lie inside the file; refuses naming field.
  const uint8_t* at(uint64_t offset, uint64_t bytes, const char* field) const {
    // Comparing by subtraction avoids the sum offset + bytes, which could overflow; the first test
    // keeps length - offset from going below zero. In a 100-byte file, offset 90 passes with 10
    // bytes and fails with 11. Offset 100 with 0 bytes passes and gives a pointer that must not be
    // read.
    if (offset > length || bytes > length - offset)
      refuse("meas_app_load: %s at offset %llu (%llu bytes) lies outside the file of %u bytes", field,
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(bytes), length);
    return data + offset;
  }
  // text: copies the NUL-terminated text at offset (at most MEAS_TEXT_SIZE - 1 kept).
  void text(uint32_t offset, char* out, const char* field) const {
    // Asking for one byte proves offset < length, so the search for the terminator has a non-empty
    // range.
    const uint8_t* p = at(offset, 1, field);
    const void* nul = std::memchr(p, 0, length - offset);
    if (nul == nullptr) refuse("meas_app_load: %s at offset %u has no end inside the file", field, offset);
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    // An overlong text is shortened, not refused; out must have room for MEAS_TEXT_SIZE bytes.
    if (n > MEAS_TEXT_SIZE - 1) n = MEAS_TEXT_SIZE - 1;
    std::memcpy(out, p, n);
    out[n] = 0;
  }
};

// Header and block widths vary independently: version 2 has a 66-byte header and 24-byte blocks,
// version 3 has 72 and 30, the mixed layout 72 and 24. Tests for version == 2 are therefore false
// for a mixed file.
struct Layout {
  int version;            // 2, 3 or MEASBIN_LAYOUT_MIXED
  bool wide_header() const { return version != 2; }
  bool wide_blocks() const { return version == 3; }
};

// Runs when a refusal unwinds through the owner, so it has to cope with a configuration filled
// only in part.
struct FreeCfg {
  void operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }
};
using Cfg = std::unique_ptr<MEASConfiguration, FreeCfg>;

// Skips bytes 18 and 19, where the checksum itself is stored: for covered = 66 it sums 18 bytes,
// then 46. covered must be at least 20, or the second length underflows.
uint16_t header_crc(const uint8_t* d, uint32_t covered) {
  uint16_t crc = crc16_ccitt_lsb_accu(d, 18, 0xFFFF);
  return crc16_ccitt_lsb_accu(d + 20, covered - 20, crc);
}

// check_header → the layout whose checksum matches; refuses a wrong version or checksum.
Layout check_header(const Image& f) {
  const uint8_t* d = f.data;
  // Reads up to byte 19 before the full header is checked; meas_app_load has already proved that
  // the first 20 bytes exist.
  const int version = be16(d + 16);
  if (version != 2 && version != 3) {
    syslogx(MEASBIN_LOG_ERR, "Measurement configuration has invalid version, %d", version);
    refuse("meas_app_load: version %d is neither 2 nor 3", version);
  }
  const uint32_t covered = version == 2 ? MEASBIN_HEADER_V2 : MEASBIN_HEADER_V3;
  (void)f.at(0, covered, "header");
  const uint16_t stored = be16(d + 18);
  const uint16_t crc = header_crc(d, covered);
  Layout layout{version};
  if (crc != stored) {
    // A version-2 file whose sum covers the longer header carries version-2 blocks under it.
    if (version == 2 && f.length >= MEASBIN_HEADER_V3 && header_crc(d, MEASBIN_HEADER_V3) == stored) {
      layout.version = MEASBIN_LAYOUT_MIXED;
    } else {
      syslogx(MEASBIN_LOG_ERR, "Measurement configuration invalid! Checksum is: %X expected: %X ", crc, stored);
      refuse("meas_app_load: header checksum %X, expected %X", crc, stored);
    }
  }
  syslogx(MEASBIN_LOG_INFO, "Measurement configuration is valid, version %d", layout.version);
  return layout;
}

void read_block(const Image& f, const Layout& lay, const uint8_t* r, BlkInfo& b, bool* seen) {
  f.text(be32(r + 4), b.name, "block name");
  // The raster must be set before the copy sequences are converted, since the conversion derives
  // the sub-samples from it.
  b.raster = meas_app_convraster(be16(r + 8));
  // Points just behind the mask, whose width alone separates the two record forms. The 12 bytes
  // from here end the record at 12 + 12 = 24 or 18 + 12 = 30.
  const uint8_t* rest;
  if (lay.wide_blocks()) {
    b.cond_mask = be64(r + 10);
    rest = r + 18;
  } else {
    const uint64_t mask16 = be16(r + 10);
    // The mixed layout places its 16 mask bits at the top of the 64: 0x0001 becomes bit 48.
    b.cond_mask = lay.version == MEASBIN_LAYOUT_MIXED ? mask16 << 48 : mask16;
    rest = r + 12;
  }
  b.block_mode = be16(rest);
  b.true_div = be16(rest + 2);
  b.false_div = be16(rest + 4);
  const uint16_t number = be16(rest + 6);
  // Block 255 would begin its frames like a metadata record.
  if (number == 0 || number > MEAS_MAX_BLOCKS)
    refuse("meas_app_load: block number %u outside 1..%d", number, MEAS_MAX_BLOCKS);
  if (seen[number]) refuse("meas_app_load: block number %u given twice", number);
  seen[number] = true;
  b.block_number = number;
  b.reserved = be16(rest + 8);
  const uint16_t nseq = be16(rest + 10);
  b.pretrigger = 0;
  b.tele_blk = lay.version == 2 ? -1 : 0;
  const uint32_t seq_off = be32(r);
  // A block without sequences never reads the pointer, so its offset is not checked. Otherwise
  // only the start is checked here; the conversion tests each sequence against the end of the
  // file.
  const uint8_t* seqs = nseq == 0 ? f.data : f.at(seq_off, 0, "copy sequences");
  if (meas_app_convert_seq2MeasList(number, seqs, f.data + f.length, nseq, &b) != 0)
    refuse("meas_app_load: copy sequences of block %u refused", number);
}

void read_condition(const Image& f, const Layout& lay, uint64_t* pos, int j, BlkInfo& b) {
  const uint8_t* r = f.at(*pos, MEASBIN_COND_HEAD, "condition record");
  // The two factors of the size swap places between version 2 and the other layouts. The product
  // must fit the 8-bit sizes entry set below.
  const uint32_t size = lay.version == 2 ? r[5] * (r[4] & 0x3Fu) : r[4] * (r[5] & 0x3Fu);
  if (size == 0 || size > UINT8_MAX) refuse("meas_app_load: condition %d: value size %u outside 1..255", j, size);
  const uint8_t* c = f.at(*pos + MEASBIN_COND_HEAD, 2 * uint64_t{size}, "condition constants");
  uint32_t unused;
  // Records vary in length, so the position behind the second constant is where the next one
  // starts: with size 2 a record takes 8 + 2 + 2 = 12 bytes.
  c = parsePackedConst(parsePackedConst(c, size, &unused), size, &unused);
  *pos = static_cast<uint64_t>(c - f.data);

  const uint32_t adr = be32(r);
  std::snprintf(b.name, sizeof b.name, "CondBlk #%d", j);
  b.block_number = 0;
  b.tele_blk = -1;
  b.true_div = 1;
  b.false_div = 1;
  b.reserved = 0;
  b.block_mode = 0;
  b.raster = MEAS_RASTER_CONDITION;
  b.pid = static_cast<uint16_t>(adr >> 24);
  // Same list form as a block's: negative size, address, closing 0, final 0. Size 2 with address
  // word 0x01001234 gives pid 1 and the list -2, 0x1234, 0, 0.
  b.list[0] = -static_cast<int32_t>(size);
  b.list[1] = static_cast<int32_t>(adr & 0xFFFFFFu);
  b.list[2] = 0;
  b.list[3] = 0;
  b.list_bytes = MEAS_CONDITION_LIST_BYTES;
  b.record_length = size + MEAS_TIMESTAMP_BYTES;
  b.channels = 1;
  // Condition j owns bit j, so j = 3 gives 8. The shift is defined only for j below 64.
  b.cond_mask = uint64_t{1} << j;
  b.sizes[0] = static_cast<uint8_t>(size);
  b.sub_samples = 1;
  b.pretrigger = 0;
}

void read_tele(const Image& f, uint32_t offset, MEASConfiguration& c) {
  const uint8_t* t = f.at(offset, MEASBIN_TELE_BYTES, "telemetry record");
  // Attached to the configuration at once, so it has an owner if a later step refuses the file.
  c.teleInfo = new (std::nothrow) TeleInfo();
  if (c.teleInfo == nullptr) refuse("meas_app_load: out of memory");
  c.teleInfoSize = sizeof(TeleInfo);
  c.teleInfo->baudrate = be32(t);
  c.teleInfo->projectCode = be32(t + 4);
  c.teleInfo->pause = t[14];
  c.teleInfo->SoftwareID = t[15];
}

// records_of → n zeroed records; refuses after logging message (with n) when memory is short.
BlkInfo* records_of(uint16_t n, const char* message) {
  // The trailing parentheses zero the records; meas_app_convert_seq2MeasList relies on that, as it
  // adds to the channel counts without clearing them.
  BlkInfo* r = new (std::nothrow) BlkInfo[n]();
  if (r == nullptr) {
    // message is itself the format and must take exactly one int.
    syslogx(MEASBIN_LOG_ERR, message, n);
    refuse("meas_app_load: out of memory");
  }
  return r;
}

// Takes ownership by value: a refusal thrown at any depth destroys cfg, and only the release at
// the end lets the result out. The header check comes first because the fixed offsets below depend
// on the layout and on a header proved to be inside the file.
MEASConfiguration* load(const Image& f, Cfg cfg) {
  MEASConfiguration& c = *cfg;
  const uint8_t* d = f.data;
  const Layout lay = check_header(f);
  f.text(be32(d + 20), c.projectFileName, "project file name");
  f.text(be32(d + 24), c.AsapName, "AsapName");
  f.text(be32(d + 28), c.PstName, "PstName");
  f.text(be32(d + 32), c.UserInfo, "UserInfo");
  c.protocol = be16(d + 38);
  const uint16_t num_blocks = be16(d + 52);
  const uint16_t num_conditions = be16(d + 54);
  // Both counts are limited before they size an allocation.
  if (num_blocks > MEAS_MAX_BLOCKS) refuse("meas_app_load: num_blocks %u above %d", num_blocks, MEAS_MAX_BLOCKS);
  if (num_conditions > MEAS_MAX_CONDITIONS)
    refuse("meas_app_load: num_conditions %u above %d", num_conditions, MEAS_MAX_CONDITIONS);
  c.num_blocks = num_blocks;
  c.num_conditions = num_conditions;
  // Up to offset 55 the fields sit alike in all layouts. From 56 on a wide header has an 8-byte
  // mask and its flag at 64, a narrow one a 2-byte mask and its flag at 58.
  if (lay.wide_header()) {
    c.startMask = be64(d + 56);
    c.startCondFlag = be16(d + 64);
  } else {
    c.startMask = be16(d + 56);
    c.startCondFlag = be16(d + 58);
  }
  c.teleInfo = nullptr;
  c.teleInfoSize = 0;
  c.PreTriggerTime = 0;

  if (num_blocks > 0)
    c.blocks = records_of(num_blocks, lay.version == 2 ? "out of memory, cannot allocate memory for BlkInfo #%d"
                                                       : "out of memory, cannot allocate memor for BlkInfo #%d");
  const uint32_t rec = lay.wide_blocks() ? MEASBIN_BLOCK_V3 : MEASBIN_BLOCK_V2;
  // The whole table is checked once, so read_block may read its record without further tests. With
  // no blocks the offset still must not exceed the file's length.
  const uint8_t* records = f.at(be32(d + 44), uint64_t{rec} * num_blocks, "block records");
  // Indexed by block number, which starts at 1, hence the extra element.
  bool seen[MEAS_MAX_BLOCKS + 1] = {};
  for (uint16_t i = 0; i < num_blocks; i++) read_block(f, lay, records + uint64_t{rec} * i, c.blocks[i], seen);

  if (num_conditions > 0) {
    c.conditions = records_of(num_conditions, lay.version == 2
                                                  ? "out of memory, cannot allocate memor for Conds_ptr #%d"
                                                  : "out of memory, cannot allocate memory for Conds_ptr #%d");
    // Unlike blocks, conditions have no fixed size; read_condition checks each one and moves pos
    // to the next.
    uint64_t pos = be32(d + 48);
    for (int j = 0; j < num_conditions; j++) read_condition(f, lay, &pos, j, c.conditions[j]);
  }
  // Offset 0 means that the file has no telemetry record.
  if (const uint32_t tele = be32(d + 40); tele != 0) read_tele(f, tele, c);
  syslogx(MEASBIN_LOG_INFO, "Configuration based on: %s", c.projectFileName);
  return cfg.release();
}

} // namespace

// The ranges are mapped by distance, so they depend on the order of the raster enum: 257 gives 0,
// 265 gives 8, and 267 to 271 need five consecutive values from R5us. Code 266 lies between the
// ranges and falls to 1 s.
uint32_t meas_app_convraster(uint32_t code) {
  if (code >= 257 && code <= 265) return code - 257;            // 1 ms .. 500 ms
  if (code >= 267 && code <= 271) return code - 267 + R5us;     // the high-speed rasters
  if (code == 768) return RSYNC;
  if (code == 1024) return RLAP;
  if (code == 1025) return RLAP_SB;
  return R1s;
}

const uint8_t* parsePackedConst(const uint8_t* data, uint32_t size, uint32_t* out) {
  switch (size) {
  case 1: *out = data[0]; break;
  case 2: *out = be16(data); break;
  case 4: *out = be32(data); break;
  default: *out = 0; break;
  }
  // Advances by size even when the value could not be read, which keeps the caller's position
  // right for odd sizes. The caller must have checked that the bytes exist.
  return data + size;
}

// Turns each sequence (4-byte head, m address words, a zero word) into list words. Three channels
// of size 2 take 20 bytes in the file and become -2, three addresses, 0; with the final 0 that is
// 6 words, so list_bytes is 24. On -1 the record is left partly filled and must be dropped.
int meas_app_convert_seq2MeasList(int block_number, const uint8_t* seqs, const uint8_t* end, uint32_t count,
                                  BlkInfo* b) {
  if (b == nullptr) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "meas_app_convert_seq2MeasList: called with NULL pointer...");
    return -1;
  }
  const uint8_t* p = seqs;
  int w = 0;
  uint32_t ch = 0, bytes = 0, first_pid = 0;
  uint16_t pid = 0;
  for (uint32_t s = 0; s < count; s++) {
    // Compares the bytes left instead of forming p + n, which could point beyond the buffer.
    if (end - p < static_cast<ptrdiff_t>(MEASBIN_SEQ_HEAD)) {
      syslogx(MEASBIN_LOG_ERR, "meas_app_load: block %d: copy sequence %u lies outside the file", block_number, s);
      return -1;
    }
    const uint32_t m = be16(p);
    const uint32_t size = (p[2] & 0x3Fu) * p[3];
    // Width code, the addresses, a closing 0; and the final 0 after the last sequence.
    if (w + m + 2 + 1 > MEAS_LIST_WORDS || ch + m > MEAS_LIST_CHANNELS) {
      syslogx(MEASBIN_LOG_ERR, "meas_app_load: block %d: list longer than %d words or %d channels", block_number,
              MEAS_LIST_WORDS, MEAS_LIST_CHANNELS);
      return -1;
    }
    if (size != 1 && size != 2 && size != 4) {
      syslogx(MEASBIN_LOG_ERR, "meas_app_load: block %d: copy sequence %u: channel size %u is not 1, 2 or 4",
              block_number, s, size);
      return -1;
    }
    // Now that m is known, the head, all addresses and the closing word are checked together, so
    // the loop below needs no test of its own.
    if (end - p < static_cast<ptrdiff_t>(MEASBIN_SEQ_HEAD + 4 * m + 4)) {
      syslogx(MEASBIN_LOG_ERR, "meas_app_load: block %d: copy sequence %u lies outside the file", block_number, s);
      return -1;
    }
    p += MEASBIN_SEQ_HEAD;
    b->list[w++] = -static_cast<int32_t>(size);
    for (uint32_t k = 0; k < m; k++, p += 4) {
      const uint32_t entry_pid = p[0];
      // The top byte of an address word is the pid, the lower 24 bits the address. 0 counts as not
      // yet set; a differing pid is only logged, and the last one read is stored in the block.
      if (first_pid == 0) first_pid = entry_pid;
      if (entry_pid != first_pid)
        syslogx(MEAS_LOG18_ERR, "meas_app_convert_seq2MeasList(): unexpected pid id (0x%02x) measblock #%d",
                entry_pid, block_number);
      pid = static_cast<uint16_t>(entry_pid);
      b->list[w++] = static_cast<int32_t>(be32(p) & 0xFFFFFFu);
      b->sizes[ch++] = static_cast<uint8_t>(size);
    }
    // A nonzero closing word is logged but not refused: it is stepped over, and the list gets its
    // own 0.
    if (be32(p) != 0)
      syslogx(MEAS_LOG18_ERR,
              "meas_app_convert_seq2MeasList(): no expected NULL at end of copy sequence in measblock #%d",
              block_number);
    p += 4;
    b->list[w++] = 0;
    bytes += m * size;
    uint16_t* n = size == 4 ? &b->count4 : size == 2 ? &b->count2 : &b->count1;
    *n = static_cast<uint16_t>(*n + m);
  }
  // With no sequences this is the only word: list_bytes is 4 and the record length is just the
  // timestamp.
  b->list[w++] = 0;
  b->list_bytes = static_cast<uint32_t>(4 * w);
  b->channels = ch;
  b->pid = pid;
  // High-speed rasters pack several samples into one record, as the XML form does.
  b->sub_samples = meas_app_subsamples(b->raster);
  // The timestamp is counted once per record, not per sample: 6 bytes with 5 sub-samples take 30
  // bytes plus the timestamp.
  b->record_length = bytes * b->sub_samples + MEAS_TIMESTAMP_BYTES;
  return 0;
}

// The buffer must come from malloc, since failures release it here. On success it stays with the
// caller, and the result holds copies, not pointers into it.
MEASConfiguration* meas_app_load(int measType, char* buffer, uint32_t length) {
  if (buffer == nullptr) {
    syslogx(MEASBIN_LOG_ERR, "Loading measurement configuration failed");
    return nullptr;
  }
  Cfg cfg(new (std::nothrow) MEASConfiguration());
  if (!cfg) {
    syslogx(MEASBIN_LOG_ERR, "meas_app_load: out of memory");
    std::free(buffer);
    return nullptr;
  }
  const Image f{reinterpret_cast<const uint8_t*>(buffer), length};
  MEASConfiguration* out = nullptr;
  try {
    const uint8_t* head = f.at(0, 20, "header");
    // The file's ident need not be terminated, so one extra zero byte closes it for the log.
    char ident[MEASBIN_IDENT_BYTES + 1] = {};
    std::memcpy(ident, head, MEASBIN_IDENT_BYTES);
    std::memcpy(cfg->ident, ident, sizeof ident);
    syslogx(MEASBIN_LOG_INFO, "Loading measurement configuration %s", ident);
    // From here load owns the configuration, so the handler below has only the buffer to release.
    out = load(f, std::move(cfg));
  } catch (const Refused& r) {
    // The refusal is logged here with the file's number: measType 2 is reported as M03.
    syslogx(MEASBIN_LOG_ERR, "%s, no measurement for M0%d", r.text, measType + 1);
    std::free(buffer);
    return nullptr;
  }
  return out;
}
