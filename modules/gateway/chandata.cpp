// One measurement channel described by an XML element: parsing, subscription, raw and physical value.
#include "chandata.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "gw_client.h"
#include "gw_config.h"
#include "sem.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

// Turns an XML element into a subscribed measurement value. The constructor runs a tag parser
// shared by all channels into one staging record and copies the result into the object; setup then
// asks the gateway for a cyclic list holding just this channel. The gateway calls readCyclic,
// which hands the slot to putData, and chan_meas_getValue scales the raw value on demand. Parser
// and physical values sit under one lock, whereas raw value and flags are atomics that the slot
// path writes without locking.
XmlTagParser* ChanData::parseTag = nullptr;
XmlVTabParser* ChanData::parseVTab = nullptr;
int ChanData::instance_cnt = 0;
gw_client_t* ChanData::gw_handle = nullptr;

namespace {
const gw_callbacks_t chan_meas_callbacks = {
    {{nullptr, 0}, {readCyclic, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}};

// Joins two numberings: the code a configuration text maps to and the value type the gateway side
// works with. They differ, so convDataType has to translate: SINT8 is code 2 but value type 0.
struct TypeRow {
  const char* text;
  int32_t code;
  uint32_t value_type;
  uint16_t width;
};
// One row per configuration type code 1..8.
constexpr TypeRow kTypes[CHAN_TYPES] = {
    {"UINT8", TYPE_UINT8, CHAN_VT_UINT8, 1},    {"SINT8", TYPE_SINT8, CHAN_VT_SINT8, 1},
    {"UINT16", TYPE_UINT16, CHAN_VT_UINT16, 2}, {"SINT16", TYPE_SINT16, CHAN_VT_SINT16, 2},
    {"UINT32", TYPE_UINT32, CHAN_VT_UINT32, 4}, {"SINT32", TYPE_SINT32, CHAN_VT_SINT32, 4},
    {"FLOAT", TYPE_FLOAT, CHAN_VT_FLOAT, 4},    {"BOOL", TYPE_BOOL, CHAN_VT_BOOL, 1},
};
static_assert(kTypes[0].code == 1 && kTypes[CHAN_TYPES - 1].code == CHAN_TYPES);

// width_of → the byte width of a gateway value type; unknown types are read as one byte.
uint16_t width_of(uint32_t value_type) {
  for (const TypeRow& r : kTypes)
    if (r.value_type == value_type) return r.width;
  return 1;
}

// The attributes of the element being parsed; the shared parser writes here, under the lock.
struct Staging {
  int32_t type;
  uint32_t adr;
  uint32_t mask;
  float coef[CHAN_COEFFICIENTS];
  uint32_t pid;
  char name[CHAN_TEXT_SIZE];
  char vtab[CHAN_TEXT_SIZE];
};
// Static because the shared parser is given these addresses once, by the first channel, and writes
// to them for each later one; a constructor's own locals would be gone by then.
Staging g_stage;

// The one lock of all channels: shared parser, instance count, client and physical values.
SEM_ID chan_lock() {
  static SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return m;
}
class Locked {
public:
  Locked() : ok_(chan_lock() != nullptr && semTake(chan_lock(), WAIT_FOREVER) == OK) {}
  ~Locked() {
    if (ok_) (void)semGive(chan_lock());
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool ok() const { return ok_; }

private:
  bool ok_;
};

// Joins big-endian bytes and lets the narrowing cast extend the sign: FF FE with width 2 gives
// 0xFFFE, so -2. A width other than 1 or 2 reads four bytes.
int32_t be_signed(const uint8_t* p, int width) {
  if (width == 1) return static_cast<int8_t>(p[0]);
  if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
} // namespace

int ChanData::instances() {
  Locked l;
  return instance_cnt;
}

uint32_t ChanData::convDataType(int32_t xmlType) {
  for (const TypeRow& r : kTypes)
    if (r.code == xmlType) return r.value_type;
  return CHAN_VT_UNKNOWN;
}

ChanData::ChanData(XmlScan* scan, XmlTok_t* tok) {
  Locked l;
  if (!l.ok()) throw XmlError("ChanData: lock unavailable", scan);
  if (instance_cnt == 0) {
    // Built whole before it is published, so a failure leaves nothing half made.
    auto* vt = new XmlVTabParser(CHAN_TYPES);
    auto* tp = new XmlTagParser(CHAN_ATTRIBUTES);
    static const char* const kCoefNames[CHAN_COEFFICIENTS] = {"a", "b", "c", "d", "e", "f"};
    try {
      for (const TypeRow& r : kTypes) vt->addPair(r.text, r.code);
      tp->addAttributeVTab("type", vt, &g_stage.type, sizeof g_stage.type, false);
      tp->addAttribute("adr", &g_stage.adr, sizeof g_stage.adr, XML_TYPE_HEX, false);
      tp->addAttribute("mask", &g_stage.mask, sizeof g_stage.mask, XML_TYPE_HEX, false);
      for (int i = 0; i < CHAN_COEFFICIENTS; i++)
        tp->addAttribute(kCoefNames[i], &g_stage.coef[i], sizeof(float), XML_TYPE_FLOAT, false);
      tp->addAttribute("pid", &g_stage.pid, sizeof g_stage.pid, XML_TYPE_UINT, true);
      tp->addAttribute("name", g_stage.name, sizeof g_stage.name, XML_TYPE_STRING, true);
      tp->addAttribute("vtab", g_stage.vtab, sizeof g_stage.vtab, XML_TYPE_STRING, true);
    } catch (...) {
      delete tp;
      delete vt;
      throw;
    }
    parseVTab = vt;
    parseTag = tp;
  }
  ++instance_cnt;
  // A constructor that throws runs no destructor: count this one down here.
  struct Uncount {
    bool armed = true;
    // Declared after the lock, so it runs before the lock is given back, and count and parser
    // pointers change under it.
    ~Uncount() {
      if (armed && --instance_cnt == 0) {
        delete parseTag;
        delete parseVTab;
        parseTag = nullptr;
        parseVTab = nullptr;
      }
    }
  } uncount;

  if (tok == nullptr || tok->type != XML_TOK_START_ATTR) throw XmlError("unexpected token", scan);
  // These three may be absent from the element, and the staging record still holds the previous
  // channel's values; without the reset they would carry over.
  g_stage.pid = 0;
  g_stage.name[0] = '\0';
  g_stage.vtab[0] = '\0';
  int end = parseTag->parse(scan);
  // pid becomes the top byte of the address: 63 is the highest accepted, 64 throws.
  if (g_stage.pid >= CHAN_PID_LIMIT) {
    char what[64];
    std::snprintf(what, sizeof what, "value %u out of range 0..%u", g_stage.pid, CHAN_PID_LIMIT - 1);
    throw XmlError(what, "pid", scan);
  }
  if (end == XML_TOK_TAG_CONTENT && scan->scanOverTag(tok) != 0) throw XmlError("unexpected token", scan);

  // pid 2 with adr 0x1234 gives 0x02001234; setup takes the two parts apart again.
  address = (g_stage.pid << 24) + g_stage.adr;
  mask = g_stage.mask;
  shift = static_cast<int8_t>(mask != 0 ? std::countr_zero(mask) : 0);
  type = convDataType(g_stage.type);
  std::memcpy(name, g_stage.name, sizeof name);
  std::memcpy(vtab, g_stage.vtab, sizeof vtab);
  std::memcpy(coef, g_stage.coef, sizeof coef);
  uncount.armed = false;
}

ChanData::~ChanData() {
  // The gateway calls its consumers under its list lock: once the kill returns no slot is on
  // its way to this channel.
  uint32_t h = list_handle.exchange(0);
  if (h != 0) (void)gw_kill_list(h);
  Locked l;
  if (--instance_cnt == 0) {
    delete parseTag;
    delete parseVTab;
    parseTag = nullptr;
    parseVTab = nullptr;
  }
}

int ChanData::setup(uint16_t raster, uint16_t timeout) {
  gw_client_t* client = nullptr;
  {
    Locked l;
    // A failed connect leaves gw_handle null, so the next setup, of whichever channel, tries
    // again; a client once made is shared.
    if (l.ok() && gw_handle == nullptr) gw_handle = gw_connect(&chan_meas_callbacks);
    client = gw_handle;
  }
  if (client == nullptr) {
    SYSLOGX_LIMITED(CHAN_LOG_ERR, "ChanData::setup(): no gateway client for '%s'", name);
    return 0;
  }
  const uint16_t width = width_of(type);
  // A UINT16 at 0x02001234 asks for {-2, 0x1234, 0, 0} with PID 2, and its slot has 4 + 2 = 6
  // bytes.
  const int32_t list[CHAN_LIST_BYTES / 4] = {-static_cast<int32_t>(width),
                                             static_cast<int32_t>(address & CHAN_ADDR_MASK), 0, 0};
  uint32_t h = gw_setup_list(client, list, this, CHAN_LIST_BYTES, raster, static_cast<uint16_t>(address >> 24), 0, 0,
                             1, CHAN_LIST_SLOTS, static_cast<uint16_t>(CHAN_SLOT_HEAD + width), timeout);
  if (h == 0) {
    SYSLOGX_LIMITED(CHAN_LOG_ERR, "ChanData::setup(): list of '%s' (0x%08X) on raster %u refused", name, address,
                    static_cast<unsigned>(raster));
    return 0;
  }
  // A channel is subscribed once: a second setup replaces the list it had.
  uint32_t old = list_handle.exchange(h);
  // A refused setup has returned above, leaving the former list running. The new list starts after
  // the former is killed, so they do not deliver side by side.
  if (old != 0) (void)gw_kill_list(old);
  gw_start_list(h);
  return 1;
}

void ChanData::putData(const uint8_t* value) {
  if (value == nullptr) return;
  uint64_t r;
  switch (type) {
  case CHAN_VT_SINT8:
    // The sign is spread over the low 32 bits only: byte 0xFE is kept as 0xFFFFFFFE, which
    // updateLocked reads back as -2.
    r = static_cast<uint32_t>(be_signed(value, 1));
    break;
  case CHAN_VT_SINT16:
    r = static_cast<uint32_t>(be_signed(value, 2));
    break;
  case CHAN_VT_UINT16:
    r = static_cast<uint16_t>((value[0] << 8) | value[1]);
    break;
  case CHAN_VT_SINT32:
  case CHAN_VT_UINT32:
    r = static_cast<uint32_t>(be_signed(value, 4));
    break;
  case CHAN_VT_FLOAT: {
    const uint32_t bits = static_cast<uint32_t>(be_signed(value, 4));
    r = std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(bits)));
    break;
  }
  default: // UINT8, BOOL and unknown types: one unsigned byte
    r = value[0];
    break;
  }
  // The raw value goes in before the flags change: a reader that finds phys_current cleared or
  // new_value set then loads this value, not the one before.
  raw.store(r);
  phys_current.store(0);
  new_value.store(1);
}

// Marks the value current before reading the raw value: a slot stored meanwhile clears the
// mark again, so the next read recomputes.
void ChanData::updateLocked() {
  phys_current.store(1);
  const uint64_t r = raw.load();
  const uint32_t u = static_cast<uint32_t>(r);
  double x;
  switch (type) {
  case CHAN_VT_SINT8:
  case CHAN_VT_SINT16:
  case CHAN_VT_SINT32:
    x = static_cast<double>(static_cast<int32_t>(u) >> shift);
    break;
  case CHAN_VT_FLOAT:
    x = std::bit_cast<double>(r);
    break;
  case CHAN_VT_UINT8:
  case CHAN_VT_UINT16:
  case CHAN_VT_UINT32:
  case CHAN_VT_BOOL:
    // Mask 0x0FF0 has shift 4, so raw 0x1234 gives 0x23.
    x = static_cast<double>(mask != 0 ? (u & mask) >> shift : u);
    break;
  default:
    x = 0.0;
    break;
  }
  // b = 0 gives what IEEE division gives: +-inf, or NaN for 0/0.
  physical = (static_cast<double>(coef[5]) * x - static_cast<double>(coef[2])) / static_cast<double>(coef[1]);
}

void ChanData::updateData() {
  Locked l;
  updateLocked();
}

int readCyclic(uint32_t code, const void* slot, void* channel) {
  auto* ch = static_cast<ChanData*>(channel);
  if (ch == nullptr) return 1;
  if (code == GW_CODE_OK && slot != nullptr) {
    ch->no_data.store(0);
    ch->putData(static_cast<const uint8_t*>(slot) + CHAN_SLOT_HEAD);
  } else {
    // Raw and physical value stay as they were; the flag alone tells that they are old.
    ch->no_data.store(1);
  }
  return 1;
}

int chan_meas_setup(ChanData* channel, uint16_t raster, uint16_t timeout) {
  return channel != nullptr ? channel->setup(raster, timeout) : 0;
}

int chan_meas_getValue(ChanData* channel, double* physical, uint8_t* no_data) {
  if (channel == nullptr) return 0;
  Locked l;
  // Cleared before the value is read: a slot that arrives from here on sets the flag again and is
  // reported by the next call.
  const int fresh = channel->new_value.exchange(0);
  if (channel->phys_current.load() == 0) channel->updateLocked();
  if (physical != nullptr) *physical = channel->physical;
  if (no_data != nullptr) *no_data = channel->no_data.load();
  return fresh;
}
