// Event channels: the reader of the event configuration, the gateway lists by PID that bring the channels, the 10 ms edge test.
#include "eventchannels.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "filehelp.h"
#include "eventlogging.h"
#include "gw_client.h"
#include "meas_drives.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlfile.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

// Watches measurement channels and reports edges of their boolean value as events. A start-up task
// parses the XML into event nodes and channels, which the manager sorts into gateway lists by PID,
// and publishes the finished object once. From then on two paths run: the gateway calls readCyclic
// per list, which stores raw values and clears the computed mark, and the 10 ms call runs cyclic,
// which scales them, compares with its previous call and sends records. The two meet in the
// atomics of each channel. Lists must be complete before start, because the slot layout follows
// from them.
std::atomic<evch_sink_t> eventchannels_test_sink{nullptr};

namespace {
// The order of the groups is the byte layout of a slot: start writes the request by it and
// readCyclic reads the values by it, so enum, codes and widths have to change together.
enum evch_group_t : uint32_t { G4, G2, G1, GROUPS };
constexpr int32_t GROUP_CODE[GROUPS] = {-4, -2, -1};
constexpr uint16_t GROUP_WIDTH[GROUPS] = {4, 2, 1};
enum evch_list_state_t : uint16_t { LIST_NEW, LIST_RUNNING, LIST_STOPPING, LIST_STOPPED };
enum evch_mode_t : uint8_t { MODE_RISING, MODE_FALLING, MODE_BOTH };
constexpr uint8_t TYPE_UNKNOWN = 255;

// One watched channel.
struct EventChData {
  EventChData* next = nullptr;  // in its group
  uint32_t address = 0;         // PID in the top byte
  uint32_t mask = 0;
  uint8_t shift = 0;
  uint8_t type = TYPE_UNKNOWN;  // gateway value type
  char name[EVCH_CHAN_TEXT_SIZE] = {};
  char vtab[EVCH_CHAN_TEXT_SIZE] = {};
  std::atomic<uint8_t> update{0};    // 1 after data, 0 after a time-out
  std::atomic<uint8_t> computed{0};
  std::atomic<double> raw{0.0};      // int32 exactly, or the float
  double physical = 0.0;             // the edge test's own
  float coef[6] = {};
};

// The boolean an edge is seen on: the physical value truncated toward zero is not 0. NaN is
// false, values beyond any integer range true (no conversion that could be undefined).
bool channel_bool(EventChData* c) {
  // The mark is set before raw is loaded. A value delivered in between clears it again, so the
  // next call recomputes instead of keeping an outdated result.
  if (!c->computed.exchange(1)) {
    const double raw = c->raw.load();
    double x;
    if (c->type == 0 || c->type == 2 || c->type == 4) {
      x = static_cast<double>(static_cast<int32_t>(raw) >> (c->shift > 31 ? 31 : c->shift));
    } else if (c->type == 6) {
      x = raw;
    } else if (c->mask != 0) {
      // An int64 holds each 32-bit raw value, signed or not, so the conversion stays defined. With
      // mask 0x30 and shift 4, raw 0x25 leaves 0x20 and gives 2.
      const uint32_t v = static_cast<uint32_t>(static_cast<int64_t>(raw)) & c->mask;
      x = c->shift >= 32 ? 0.0 : static_cast<double>(v >> c->shift);
    } else {
      x = raw;
    }
    // Inverts raw = (b * physical + c) / f, where a, d and e do not enter: b = 2, c = 1 and f = 1
    // turn 7 into 3. b = 0 gives infinity or NaN, which the test below sorts into true and false.
    c->physical = (static_cast<double>(c->coef[5]) * x - c->coef[2]) / c->coef[1];
  }
  // 0.9 truncates to 0 and is false, -1.5 to -1 and is true.
  const double t = std::trunc(c->physical);
  return !std::isnan(t) && t != 0.0;
}

class EventChDataManager;

// One gateway list: the channels of one PID and raster key.
struct CEvDataList {
  uint16_t pid = 0;
  uint16_t key = 0;
  EventChData* group[GROUPS] = {};
  uint16_t count[GROUPS] = {};
  std::atomic<uint16_t> state{LIST_NEW};
  CEvDataList* next = nullptr;
  int32_t* measlist = nullptr;
  // Entries of the request without its final 0; add keeps it in step with what start will write.
  uint16_t words = 0;
  uint16_t slot_size = 0;
  uint16_t nodata = 0;
  std::atomic<uint8_t> valid{0};
  EventChDataManager* manager = nullptr;
  uint16_t bytes() const { return static_cast<uint16_t>(4 * (words + 1)); }  // with the final 0
  void lost() {
    for (EventChData* g : group)
      for (EventChData* c = g; c != nullptr; c = c->next) c->update = 0;
    valid = 0;
  }
};

int readCyclic(uint32_t code, const void* data, void* user);
int stopMeas(uint32_t code, const void* data, void* user);
int startMeas(uint32_t code, const void* data, void* user);
const gw_callbacks_t cdataman_callbacks = {{{nullptr, 0},
                                            {readCyclic, EVCH_GW_PARAM},
                                            {stopMeas, EVCH_GW_PARAM},
                                            {startMeas, EVCH_GW_PARAM},
                                            {nullptr, 0},
                                            {nullptr, 0}}};

class EventChDataManager {
 public:
  // add: the channel joins the first list of its PID and key with room, else a new one.
  void add(EventChData* c, uint16_t key) {
    uint32_t g;
    if (c->type == 0 || c->type == 1 || c->type == 7) g = G1;
    else if (c->type == 2 || c->type == 3) g = G2;
    else if (c->type == 4 || c->type == 5 || c->type == 6) g = G4;
    else return;  // an unknown type is never requested
    const uint16_t pid = static_cast<uint16_t>(c->address >> 24);
    CEvDataList* l = lists_;
    while (l != nullptr && !(l->pid == pid && l->key == key && l->bytes() < EVCH_LIST_BYTE_LIMIT)) l = l->next;
    if (l == nullptr) {
      l = new CEvDataList;
      l->pid = pid;
      l->key = key;
      l->manager = this;
      l->next = lists_;
      lists_ = l;
      count_++;
    }
    // The first channel of a width brings the group's code and its closing 0, each channel one
    // address. One FLOAT and two UINT8 make 3 + 4 = 7 words, so bytes() is 32.
    if (l->count[g] == 0) l->words = static_cast<uint16_t>(l->words + 2);
    l->words++;
    // Joining at the front reverses the order, which does no harm: start and readCyclic walk the
    // same chain. After start the chain must stay as it is, or values go to the wrong channel.
    c->next = l->group[g];
    l->group[g] = c;
    l->count[g]++;
  }
  // start: builds and registers every list of a PID other than 0, then starts them → lists registered.
  int start() {
    client_ = gw_connect(&cdataman_callbacks);
    if (client_ == nullptr) {
      syslogx(EVCH_PRIO_ERROR, "EventChDataManager::start(): no gateway client");
      return 0;
    }
    int n = 0;
    for (CEvDataList* l = lists_; l != nullptr; l = l->next) {
      // Channels of a list skipped here or refused below get no data from the gateway, so cyclic
      // sees no edge on them.
      if (l->pid == 0) continue;
      l->measlist = new int32_t[l->words + 1u];
      uint32_t w = 0;
      l->slot_size = EVCH_SLOT_HEAD;
      for (uint32_t g = 0; g < GROUPS; g++) {
        if (l->group[g] == nullptr) continue;
        l->measlist[w++] = GROUP_CODE[g];
        for (EventChData* c = l->group[g]; c != nullptr; c = c->next) {
          l->measlist[w++] = static_cast<int32_t>(c->address & 0xFFFFFF);
          l->slot_size = static_cast<uint16_t>(l->slot_size + GROUP_WIDTH[g]);
        }
        // For one FLOAT and two UINT8 the array reads {-4, adr, 0, -1, adr, adr, 0, 0} and the
        // slot has 4 + 4 + 2 = 10 bytes.
        l->measlist[w++] = 0;
      }
      l->measlist[w++] = 0;
      const uint32_t h = gw_setup_list(client_, l->measlist, l, static_cast<uint16_t>(4 * w), EVCH_RASTER_KEY, l->pid, 0,
                                       0, 1, EVCH_LIST_SLOTS, l->slot_size, EVCH_LIST_TIMEOUT);
      if (h == 0) {
        syslogx(EVCH_PRIO_ERROR, "EventChDataManager::start(): list of PID 0x%02X refused by the gateway", l->pid);
        continue;
      }
      n++;
    }
    // Started only when the loop has registered them; until startMeas has run for a list, its
    // slots are dropped.
    gw_start_all(client_);
    return n;
  }
  uint16_t count() const { return count_; }
  // Lists are freed only while the gateway has none of them (a configuration refused whole).
  ~EventChDataManager() {
    if (client_ != nullptr) return;
    while (lists_ != nullptr) {
      CEvDataList* n = lists_->next;
      delete[] lists_->measlist;
      delete lists_;
      lists_ = n;
    }
  }
  EventChDataManager() = default;
  EventChDataManager(const EventChDataManager&) = delete;
  EventChDataManager& operator=(const EventChDataManager&) = delete;

 private:
  CEvDataList* lists_ = nullptr;
  uint16_t count_ = 0;
  gw_client_t* client_ = nullptr;
};

int readCyclic(uint32_t code, const void* data, void* user) {
  auto* l = static_cast<CEvDataList*>(user);
  if (l == nullptr || l->manager == nullptr) return 0;
  if (l->state.load() != LIST_RUNNING) return 1;
  if (code == GW_CODE_OK && data != nullptr) {
    l->nodata = 0;
    l->valid = 1;
    const auto* v = static_cast<const uint8_t*>(data) + EVCH_SLOT_HEAD;
    for (uint32_t g = 0; g < GROUPS; g++)
      for (EventChData* c = l->group[g]; c != nullptr; c = c->next) {
        uint32_t be = 0;
        // Big-endian bytes 12 34 become 0x1234; the cast by type then sets the sign, so 0xFE is -2
        // for type 0 and 254 for type 1.
        for (uint16_t i = 0; i < GROUP_WIDTH[g]; i++) be = be << 8 | v[i];
        v += GROUP_WIDTH[g];
        double raw;
        switch (c->type) {
          case 0: raw = static_cast<int8_t>(be); break;
          case 2: raw = static_cast<int16_t>(be); break;
          case 4: raw = static_cast<int32_t>(be); break;
          case 6: raw = std::bit_cast<float>(be); break;
          default: raw = be; break;  // uint8, bool, uint16, uint32
        }
        // The order matters to cyclic, which may run meanwhile: raw before computed, so that a
        // cleared mark means the new value is there, and update last, so that the channel does not
        // count as supplied earlier.
        c->raw = raw;
        c->computed = 0;
        c->update = 1;
      }
  } else if (code == GW_CODE_NO_DATA) {
    // Up to four no-data calls in a row are bridged: update stays 1 and the last values still
    // count. The fifth declares them lost, and the counter then stays at the limit so that it
    // cannot wrap.
    if (++l->nodata >= EVCH_NODATA_LIMIT) {
      l->nodata = EVCH_NODATA_LIMIT;
      l->lost();
    }
  } else {
    l->lost();
  }
  return 1;
}

int startMeas(uint32_t code, const void*, void* user) {
  auto* l = static_cast<CEvDataList*>(user);
  if (l != nullptr && code == GW_CODE_OK) l->state = LIST_RUNNING;
  return 1;
}

// Lists are never taken down by the system; a stopping list is freed with its channels.
int stopMeas(uint32_t code, const void*, void* user) {
  auto* l = static_cast<CEvDataList*>(user);
  if (l == nullptr || code != GW_CODE_OK || l->state.load() != LIST_STOPPING) return 1;
  l->state = LIST_STOPPED;
  return 1;
}

struct EventNode {
  EventNode* next = nullptr;
  // Time of the last rising edge of a "both" event, from which its falling edge takes start and
  // duration.
  tsyn_timestamp_t start = 0;
  uint32_t id = 0;
  uint8_t severity = 0;
  uint8_t mode = 0;
  uint8_t prev_bool = 0;
  uint8_t prev_update = 0;
  uint8_t idx = 0;
  // Calls without an edge for which the entry in Cfg_events_arr is kept at 1; hold counts them
  // down.
  uint8_t hold_ticks = 0;
  uint8_t hold = 0;
  char name[EVCH_NAME_SIZE] = {};
  char text[EVCH_TEXT_SIZE] = {};
  EventChData* channel = nullptr;
};

struct SeverityRow {
  const char* text;
  uint8_t code;
};
constexpr SeverityRow SEVERITIES[] = {{"Alert", 1}, {"Error", 3}, {"Warning", 4}, {"Info", 6}};
struct ModeRow {
  const char* text;
  uint8_t mode;
};
constexpr ModeRow MODES[] = {{"rising", MODE_RISING}, {"falling", MODE_FALLING}, {"both", MODE_BOTH}};
struct TypeRow {
  const char* text;
  int32_t code;
  uint8_t type;
};
// The file's code and the gateway type are different numberings: FLOAT is code 7 here but type 6
// in the switch of readCyclic.
constexpr TypeRow TYPES[] = {{"UINT8", 1, 1},  {"SINT8", 2, 0},  {"UINT16", 3, 3}, {"SINT16", 4, 2},
                             {"UINT32", 5, 5}, {"SINT32", 6, 4}, {"FLOAT", 7, 6},  {"BOOL", 8, 7}};

class eventchannels {
 public:
  // Reads the configuration; throws the XML reader's text, nothing kept then. Never deleted: its
  // lists stay with the gateway to the end of the process.
  explicit eventchannels(const char* path);
  eventchannels(const eventchannels&) = delete;
  eventchannels& operator=(const eventchannels&) = delete;
  void cyclic();
  uint32_t count() const { return count_; }
  uint16_t lists() const { return manager_.count(); }
  EventChData* channel_of(uint8_t idx) const {
    for (EventNode* e = events_; e != nullptr; e = e->next)
      if (e->idx == idx) return e->channel;
    return nullptr;
  }
  void start() {
    (void)manager_.start();
    syslogx(EVCH_PRIO_INFO, "Eventlogging channel setup with %d/%d events", static_cast<int>(count_),
            static_cast<int>(EVCH_EVENTS));
  }

 private:
  void document(XmlScan* scan);
  void event_list(XmlScan* scan, const XmlTok_t& open);
  void event(XmlScan* scan);
  EventChData* trigger_input(XmlScan* scan, const XmlTok_t& tok);
  void send(EventNode* e, tsyn_timestamp_t start, uint32_t duration);
  void release();

  SEM_ID mutex_ = nullptr;
  EventNode* events_ = nullptr;  // the last configured first
  uint32_t count_ = 0;
  EventChDataManager manager_;
  std::vector<EventChData*> made_;  // every channel made, freed with the object
};

std::atomic<eventchannels*> g_channels{nullptr};
std::atomic<bool> g_init_called{false};

eventchannels::eventchannels(const char* path) {
  mutex_ = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (mutex_ == nullptr) throw XmlError("eventchannels: could not create semaphore");
  try {
    XmlFile file(path);
    document(file.getScanner());
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so its pointers are freed here.
    // Members are still destroyed afterwards, and manager_ then deletes its lists without touching
    // the channels they point at.
    release();
    throw;
  }
}

void eventchannels::release() {
  while (events_ != nullptr) {
    EventNode* n = events_->next;
    delete events_;
    events_ = n;
  }
  // Events only point at channels. Freeing through made_ also reaches a channel that a later
  // triggerInput of the same Event has replaced, and frees each once.
  for (EventChData* c : made_) delete c;
  made_.clear();
  if (mutex_ != nullptr) (void)semDelete(mutex_);
  mutex_ = nullptr;
}

void eventchannels::document(XmlScan* scan) {
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan->getTok(&tok);
    if (t == XML_TOK_EOF) return;
    if (t == XML_TOK_END) throw XmlError("unexpected tag close", scan);
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (std::strcmp(tok.name, "EventList") == 0) event_list(scan, tok);
    else if (scan->scanOverTag(&tok) != 0) throw XmlError("unexpected EOF", scan);
  }
}

void eventchannels::event_list(XmlScan* scan, const XmlTok_t& open) {
  XmlTok_t tok;
  if (open.type == XML_TOK_START_ATTR && scan->getTok(&tok) != XML_TOK_TAG_CONTENT) return;
  for (;;) {
    const int32_t t = scan->getTok(&tok);
    if (t == XML_TOK_END) return;
    if (t == XML_TOK_EOF) throw XmlError("unexpected EOF", scan);
    // An Event without attributes lacks the mandatory ones and fails the whole file, while
    // elements of other names are skipped with their content.
    if (t == XML_TOK_START_ATTR && std::strcmp(tok.name, "Event") == 0) event(scan);
    else if (t == XML_TOK_START && std::strcmp(tok.name, "Event") == 0)
      throw XmlError("mandatory attribute not found", "name", scan);
    else if ((t == XML_TOK_START || t == XML_TOK_START_ATTR) && scan->scanOverTag(&tok) != 0)
      throw XmlError("unexpected EOF", scan);
  }
}

void eventchannels::event(XmlScan* scan) {
  struct {
    char name[EVCH_NAME_SIZE];
    char text[EVCH_TEXT_SIZE];
    uint32_t delay, event_id, idx;
    char severity[16], edge[16];
  } a{};
  XmlTagParser p(7);
  p.addAttribute("name", a.name, sizeof a.name, XML_TYPE_STRING, false);
  p.addAttribute("text", a.text, sizeof a.text, XML_TYPE_STRING, false);
  p.addAttribute("evMeasChDelayTime", &a.delay, sizeof a.delay, XML_TYPE_UINT, false);
  p.addAttribute("severity", a.severity, sizeof a.severity, XML_TYPE_STRING, false);
  p.addAttribute("triggerEdge", a.edge, sizeof a.edge, XML_TYPE_STRING, false);
  p.addAttribute("eventId", &a.event_id, sizeof a.event_id, XML_TYPE_UINT, false);
  p.addAttribute("idx", &a.idx, sizeof a.idx, XML_TYPE_UINT, false);
  if (p.parse(scan) != XML_TOK_TAG_CONTENT) return;  // an empty Event watches nothing
  if (a.idx >= EVCH_EVENTS) throw XmlError("illegal index", "idx", scan);
  int mode = -1;
  for (const ModeRow& m : MODES)
    if (std::strcmp(a.edge, m.text) == 0) mode = m.mode;
  if (mode < 0) throw XmlError("illegal trigger mode", "triggerEdge", scan);
  int severity = -1;
  for (const SeverityRow& s : SEVERITIES)
    if (std::strcmp(a.severity, s.text) == 0) severity = s.code;
  if (severity < 0) throw XmlError("unsupported severity", "severity", scan);
  if (count_ >= EVCH_EVENTS) throw XmlError("events exceed supported number", scan);
  // Without a triggerInput this stays null and cyclic passes over the event; of several, the last
  // one counts.
  EventChData* channel = nullptr;
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan->getTok(&tok);
    if (t == XML_TOK_END) break;
    if (t == XML_TOK_EOF) throw XmlError("unexpected EOF", scan);
    if (t == XML_TOK_START_ATTR && std::strcmp(tok.name, "triggerInput") == 0) channel = trigger_input(scan, tok);
    else if ((t == XML_TOK_START || t == XML_TOK_START_ATTR) && scan->scanOverTag(&tok) != 0)
      throw XmlError("unexpected EOF", scan);
  }
  uint32_t delay = a.delay;
  if (delay > EVCH_DELAY_MAX_MS) {
    syslogx(EVCH_PRIO_ERROR, "eventchannels::eventchannels(): illegal delay time %d ms, using %d ms instead",
            static_cast<int>(delay), static_cast<int>(EVCH_DELAY_MAX_MS));
    delay = EVCH_DELAY_MAX_MS;
  }
  // cyclic clears the entry one call after hold has run out, and that call is taken off here. 50
  // ms become 40, so 4 ticks: sent in call n, hold reaches 0 in call n + 4, and the entry goes to
  // 0 in call n + 5, 50 ms later. 250 gives 24 ticks.
  if (delay > EVCH_TICK_MS) delay -= EVCH_TICK_MS;
  auto* e = new EventNode;
  e->id = EVCH_ID_BASE + a.idx;
  e->severity = static_cast<uint8_t>(severity);
  e->mode = static_cast<uint8_t>(mode);
  e->idx = static_cast<uint8_t>(a.idx);
  e->hold_ticks = static_cast<uint8_t>(delay / EVCH_TICK_MS);
  // A "both" event that sees a falling edge first measures its duration from here.
  e->start = time_getTimestamp();
  memcpy(e->name, a.name, sizeof e->name);
  memcpy(e->text, a.text, sizeof e->text);
  e->name[EVCH_NAME_SIZE - 1] = e->text[EVCH_TEXT_SIZE - 1] = '\0';
  e->channel = channel;
  e->next = events_;
  events_ = e;
  count_++;
}

EventChData* eventchannels::trigger_input(XmlScan* scan, const XmlTok_t& tok) {
  XmlVTabParser types(static_cast<int>(std::size(TYPES)));
  for (const TypeRow& r : TYPES) types.addPair(r.text, r.code);
  struct {
    int32_t type;
    uint32_t adr, mask;
    float coef[6];
    char name[EVCH_CHAN_TEXT_SIZE], vtab[EVCH_CHAN_TEXT_SIZE];
  } a{};
  XmlTagParser p(11);
  p.addAttributeVTab("type", &types, &a.type, sizeof a.type, false);
  p.addAttribute("adr", &a.adr, sizeof a.adr, XML_TYPE_HEX, false);
  p.addAttribute("mask", &a.mask, sizeof a.mask, XML_TYPE_HEX, false);
  static const char* const COEF[6] = {"a", "b", "c", "d", "e", "f"};
  for (int i = 0; i < 6; i++) p.addAttribute(COEF[i], &a.coef[i], sizeof(float), XML_TYPE_FLOAT, false);
  p.addAttribute("name", a.name, sizeof a.name, XML_TYPE_STRING, true);
  p.addAttribute("vtab", a.vtab, sizeof a.vtab, XML_TYPE_STRING, true);
  XmlTok_t t = tok;
  if (p.parse(scan) == XML_TOK_TAG_CONTENT && scan->scanOverTag(&t) != 0) throw XmlError("unexpected EOF", scan);
  auto* c = new EventChData;
  // Recorded before the copying and the list, so release finds it when something later in the file
  // throws.
  made_.push_back(c);
  c->address = a.adr;
  c->mask = a.mask;
  c->shift = static_cast<uint8_t>(a.mask == 0 || (a.mask & 1) ? 0 : std::countr_zero(a.mask));
  for (const TypeRow& r : TYPES)
    if (r.code == a.type) c->type = r.type;
  memcpy(c->name, a.name, sizeof c->name);
  memcpy(c->vtab, a.vtab, sizeof c->vtab);
  memcpy(c->coef, a.coef, sizeof c->coef);
  manager_.add(c, EVCH_RASTER_KEY);
  return c;
}

void eventchannels::send(EventNode* e, tsyn_timestamp_t start, uint32_t duration) {
  const evch_record_t rec{e->id, start, duration, EVCH_KIND, e->severity};
  const event_record_t ev{rec.id, rec.start, rec.duration, rec.kind, rec.severity, {0, 0}};
  eventlogging_send(&ev, e->name, e->text);
  if (evch_sink_t sink = eventchannels_test_sink.load()) sink(rec, e->name, e->text);
  Cfg_events_arr[e->idx] = 1;
  e->hold = e->hold_ticks;
}

void eventchannels::cyclic() {
  if (semTake(mutex_, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(EVCH_PRIO_ERROR, "eventchannels::cyclic(): could not take semaphore (%s)", strerror(errno));
    return;
  }
  const tsyn_timestamp_t now = time_getTimestamp();
  for (EventNode* e = events_; e != nullptr; e = e->next) {
    EventChData* c = e->channel;
    if (c == nullptr) continue;
    const uint8_t upd = c->update.load();
    const uint8_t b = channel_bool(c) ? 1 : 0;
    // An edge needs data in this call and the one before. The first value after the start or after
    // a loss is only the reference: with update 1, 0, 1 and values 0, 0, 1 nothing is sent.
    bool sent = false, edge = upd && e->prev_update && b != e->prev_bool;
    if (edge) {
      if ((e->mode == MODE_RISING && b) || (e->mode == MODE_FALLING && !b)) {
        send(e, now, 0);
        sent = true;
      } else if (e->mode == MODE_BOTH) {
        if (b) {
          // The rising edge sends a record with an open duration; the falling one repeats id and
          // start with the real length. Edges at 1000 and 1500 send (1000, open), then (1000,
          // 500).
          e->start = now;
          send(e, now, EVCH_DURATION_OPEN);
        } else {
          send(e, e->start, now - e->start);
        }
        sent = true;
      }
    }
    // Hold runs only in calls without an edge. An edge in the direction the event does not watch
    // sends nothing and leaves entry and countdown as they are for this call.
    if (!edge) {
      if (e->hold == 0) Cfg_events_arr[e->idx] = 0;
      else e->hold--;
    }
    (void)sent;
    e->prev_bool = b;
    e->prev_update = upd;
  }
  (void)semGive(mutex_);
}

// Waits for the drive one tick at a time, in a task of its own so that the caller of
// eventChannelsInit goes on. Having no file is a normal case: g_channels stays null and the 10 ms
// call does nothing.
long init_task(long, long, long, long, long, long, long, long, long, long) {
  while (meas_app_driveAvDebounce("cfg:") != 0) (void)taskDelay(1);
  if (!fexist(EVCH_FILE)) {
    syslogx(EVCH_PRIO_INFO, "eventChannelsInitTask(): could not find %s, no event config!", EVCH_FILE);
    return 0;
  }
  (void)eventchannels_build(EVCH_FILE);
  return 0;
}
}  // namespace

int eventchannels_build(const char* path) {
  if (g_channels.load() != nullptr) {
    syslogx(EVCH_PRIO_ERROR, "eventchannels::eventchannels(): init called a 2nd time?!");
    return 0;
  }
  eventchannels* ev = nullptr;
  // XML failures arrive as the message text itself, hence the catch of const char*. The
  // constructor has released its parts by then, and the 10 ms call finds no object.
  try {
    ev = new eventchannels(path);
  } catch (const char* e) {
    syslogx(EVCH_PRIO_ERROR, "eventchannels::eventchannels(): %s", e);
    return 0;
  } catch (const std::bad_alloc&) {
    syslogx(EVCH_PRIO_ERROR, "eventchannels::eventchannels(): out of memory");
    return 0;
  }
  // Published last, so cyclic runs only on an object whose start has returned. Refused lists do
  // not change the result, which is 1 once the file is read.
  ev->start();
  g_channels = ev;
  return 1;
}

void eventChannelsInit() {
  // The flag is set even if the task cannot be spawned, so there is one attempt per process.
  if (g_init_called.exchange(true)) {
    syslogx(EVCH_PRIO_ERROR, "eventChannelsInit(): called a 2nd time?!");
    return;
  }
  if (taskSpawn(EVCH_TASK_NAME, EVCH_TASK_PRIORITY, VX_FP_TASK, EVCH_TASK_STACK, init_task) == TASK_ID_ERROR)
    syslogx(EVCH_PRIO_ERROR, "eventChannelsInit: could not spawn task errno %s", strerror(errno));
}

void eventChannels_10ms() {
  if (eventchannels* ev = g_channels.load()) ev->cyclic();
}

uint32_t eventchannels_test_count(uint32_t* lists) {
  eventchannels* ev = g_channels.load();
  if (lists != nullptr) *lists = ev != nullptr ? ev->lists() : 0;
  return ev != nullptr ? ev->count() : 0;
}

bool eventchannels_test_deliver(uint8_t idx, double raw) {
  eventchannels* ev = g_channels.load();
  EventChData* c = ev != nullptr ? ev->channel_of(idx) : nullptr;
  if (c == nullptr) return false;
  // Same writes in the same order as readCyclic. One delivery shows no edge: deliver 0, run the 10
  // ms call, deliver 1, run it again.
  c->raw = raw;
  c->computed = 0;
  c->update = 1;
  return true;
}
