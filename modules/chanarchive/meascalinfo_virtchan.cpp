// Task "r_meascalinfo": the channel list of the archive read in two passes and entered into the label registry.
#include "meascalinfo_virtchan.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "appman.h"
#include "chanarchive_config.h"
#include "clock.h"
#include "drive.h"
#include "meas_man.h"
#include "meascalinfo.h"
#include "syslog.h"
#include "task.h"
#include "unzip_decr.h"
#include "xmlerror.h"
#include "xmlscan.h"
#include "xmltagparser.h"
#include "xmlvtab.h"

namespace {

constexpr syslog_priority_t LOG_ERR = 147;
constexpr syslog_priority_t LOG_INFO = 150;
// Without the NUL. The counting pass clamps name lengths to this and ChannelReader::name is sized
// from it, so the two change together.
constexpr size_t NAME_MAX_CHARS = 255;

struct TypeName {
  const char* text;
  int32_t code;
};
// BOOL shares code 0 with UINT8, so the type code in a channel's info does not tell the two apart.
constexpr TypeName kTypes[] = {{"UINT8", 0}, {"SINT8", 1}, {"UINT16", 2}, {"SINT16", 3},
                               {"UINT32", 4}, {"SINT32", 5}, {"FLOAT", 6}, {"BOOL", 0}};
constexpr int kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr int kChannelAttributes = 10;

enum class Group { None, Vkt, Master };

// One allocation for every channel: elements, descriptions, then the names. Kept for the life of
// the process, as the registry links into it.
struct Block {
  kfxhash_element_t* elements;
  meascalinfo_t* infos;
  // Next free byte of the name area; enter() moves it on and lowers names_left by the same amount.
  char* names;
  size_t names_left;
  uint32_t capacity;
  // Slots handed out, including those whose entry the registry refused, so linked is never above
  // it.
  uint32_t used;
  uint32_t linked;  // entered into the registry: the block is referenced from then on
};

// Sized from the counting pass: for channels "a", "bc" and "def" the name area is 2 + 3 + 4 = 9
// bytes. The memory comes raw from operator new, so the elements are constructed in place here,
// while the infos are filled one by one in enter().
Block* make_block(uint32_t channels, size_t name_bytes) {
  const size_t bytes = sizeof(Block) + channels * (sizeof(kfxhash_element_t) + sizeof(meascalinfo_t)) + name_bytes;
  void* raw = ::operator new(bytes, std::nothrow);
  if (raw == nullptr) throw static_cast<const char*>("out of memory");
  auto* b = static_cast<Block*>(raw);
  auto* elements = reinterpret_cast<kfxhash_element_t*>(b + 1);
  for (uint32_t i = 0; i < channels; ++i) new (elements + i) kfxhash_element_t{};
  auto* infos = reinterpret_cast<meascalinfo_t*>(elements + channels);
  *b = Block{elements, infos, reinterpret_cast<char*>(infos + channels), name_bytes, channels, 0, 0};
  return b;
}

// A block the registry never linked to is nobody's: released.
void release_unlinked(Block* b) {
  // A single linked element keeps the whole block, as its parts cannot be freed separately.
  if (b == nullptr || b->linked != 0) return;
  // make_block constructed capacity elements, however many enter() used, so that many are
  // destroyed.
  for (uint32_t i = 0; i < b->capacity; ++i) b->elements[i].~kfxhash_element_t();
  ::operator delete(b);
}

// The parsers of one "Channel" element, and where they write.
struct ChannelReader {
  int32_t type = 0;
  uint32_t adr = 0;
  uint32_t mask = 0;
  // Coefficients a to f in that order; enter() relies on b being coef[1] and f being coef[5].
  float coef[6] = {};
  char name[NAME_MAX_CHARS + 1] = {};
  XmlVTabParser types{kTypeCount};
  XmlTagParser tags{kChannelAttributes};
  // The parsers are given the addresses of this object's own members and write there on each
  // parse, so a reader must stay where it was built. Pass therefore holds a pointer to it, not a
  // copy.
  ChannelReader() {
    for (const TypeName& t : kTypes) types.addPair(t.text, t.code);
    tags.addAttributeVTab("type", &types, &type, sizeof type, false);
    tags.addAttribute("adr", &adr, sizeof adr, XML_TYPE_HEX, false);
    tags.addAttribute("mask", &mask, sizeof mask, XML_TYPE_HEX, false);
    static const char* const kCoef[6] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; ++i) tags.addAttribute(kCoef[i], &coef[i], sizeof(float), XML_TYPE_FLOAT, false);
    tags.addAttribute("name", name, sizeof name, XML_TYPE_STRING, false);
  }
};

// State of both passes over the same text: the first fills counted and name_bytes, the second
// needs block and reader set before it starts.
struct Pass {
  bool second = false;
  uint32_t counted = 0;
  size_t name_bytes = 0;
  Block* block = nullptr;
  ChannelReader* reader = nullptr;
};

void skip(XmlScan& scan, XmlTok_t& tok) {
  if (scan.scanOverTag(&tok) != 0) throw XmlError("end tag missing", &scan);
}

// After a start token: true when content follows (the start tag ended with ">").
bool opens_content(XmlScan& scan, const XmlTok_t& tok) {
  // Without attributes the start token itself counts as opened content. With them the next token
  // decides, and anything but content makes the caller treat the element as empty.
  if (tok.type == XML_TOK_START) return true;
  XmlTok_t end;
  return scan.getTok(&end) == XML_TOK_TAG_CONTENT;
}

// Turns the values just parsed into one registry entry. All checks come before a slot or a name
// byte is taken, so a channel turned away by them leaves the block unchanged.
void enter(Pass& p, Group g) {
  ChannelReader& r = *p.reader;
  Block& b = *p.block;
  if (b.used == b.capacity) return;  // the list changed between the passes: never beyond the block
  // For VKT channels the top address byte must equal the low byte of app_pid: with app_pid 0x12A,
  // 0x2A001000 passes and 0x2B001000 is logged and left out. Master channels skip this check.
  if (g == Group::Vkt && (r.adr >> 24) != (app_pid & 0xFFu)) {
    syslogx(LOG_ERR, "meascalinfo_virtchan_task(): virtual channel (%s)has external address (0x%08X), ignored...",
            r.name, r.adr);
    return;
  }
  const size_t len = std::strlen(r.name) + 1;
  if (len > b.names_left) return;
  char* name = b.names;
  // The registry gets the copy in the block, because the next channel overwrites r.name and the
  // task frees the list text afterwards.
  std::memcpy(name, r.name, len);
  b.names += len;
  b.names_left -= len;
  // The info takes b and c divided by f: b = 10, c = 5 and f = 2 give 5 and 2.5.
  meascalinfo_t* info = &b.infos[b.used];
  *info = meascalinfo_t{r.adr, static_cast<uint32_t>(r.type), 1, r.mask, r.coef[1] / r.coef[5], r.coef[2] / r.coef[5]};
  kfxhash_element_t* element = &b.elements[b.used];
  // Counted before the registry is asked, so a refused channel keeps its slot and the next one
  // starts on a fresh element.
  ++b.used;
  if (meascalinfo_addInfoPreAlloc(element, name, info) == nullptr)
    SYSLOGX_LIMITED(LOG_ERR, "measCalInfo::addInfo(): could not add info %s", name);
  else
    ++b.linked;
}

void channel(XmlScan& scan, XmlTok_t& tok, Pass& p, Group g) {
  if (!p.second) {
    XmlTok_t name{};
    name.name = "name";
    // A channel without a name still counts one byte for the NUL; a name of 300 characters counts
    // 255 + 1 = 256.
    const size_t len = scan.getAttribute(&name) == 0 ? strnlen(name.value, NAME_MAX_CHARS) : 0;
    ++p.counted;
    p.name_bytes += len + 1;
    skip(scan, tok);
    return;
  }
  if (tok.type != XML_TOK_START_ATTR) throw XmlError("Channel without attributes", &scan);
  // Content inside a Channel has to be passed over here, or group() would take the Channel's end
  // tag for its own.
  if (p.reader->tags.parse(&scan) == XML_TOK_TAG_CONTENT) skip(scan, tok);
  enter(p, g);
}

void group(XmlScan& scan, XmlTok_t& tok, Pass& p, Group g) {
  // An empty group has no content to loop over; reading on would consume tokens that belong to
  // list().
  if (!opens_content(scan, tok)) return;
  XmlTok_t child;
  for (;;) {
    const int32_t t = scan.getTok(&child);
    if (t == XML_TOK_END) return;
    if (t == XML_TOK_EOF) throw XmlError("unexpected end of document", &scan);
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (std::strcmp(child.name, "Channel") == 0)
      channel(scan, child, p, g);
    else
      skip(scan, child);
  }
}

// One pass over the content of "ChannelList".
void list(XmlScan& scan, Pass& p) {
  XmlTok_t tok;
  for (;;) {
    const int32_t t = scan.getTok(&tok);
    if (t == XML_TOK_END) return;
    if (t == XML_TOK_EOF) throw XmlError("unexpected end of document", &scan);
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (std::strcmp(tok.name, "VKTChannels") == 0)
      group(scan, tok, p, Group::Vkt);
    else if (std::strcmp(tok.name, "MasterChannels") == 0)
      group(scan, tok, p, Group::Master);
    else
      skip(scan, tok);
  }
}

}  // namespace

// Uses the first ChannelList only. One run of list() counts, make_block allocates from the totals,
// and a second run over the same content fills the block. Pass is declared outside the try so that
// the handler can still reach the block. The result is the first pass's count, which includes
// channels that enter() turns away.
int meascalinfo_virtchan_enter(const char* text) {
  Pass p;
  try {
    XmlScan scan(text);
    XmlTok_t tok;
    for (;;) {
      const int32_t t = scan.getTok(&tok);
      if (t == XML_TOK_EOF) break;
      if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
      if (std::strcmp(tok.name, "ChannelList") != 0) {
        skip(scan, tok);
        continue;
      }
      if (!opens_content(scan, tok)) break;
      XmlPos_t start;
      // Taken behind the start tag, so setPos returns to the first child and list() can run again
      // unchanged.
      scan.getPos(&start);
      list(scan, p);
      if (p.counted == 0 || p.second) break;
      p.block = make_block(p.counted, p.name_bytes);
      ChannelReader reader;
      p.reader = &reader;
      p.second = true;
      scan.setPos(&start);
      list(scan, p);
      p.reader = nullptr;
      break;
    }
  } catch (const char* e) {
    syslogx(LOG_ERR, "meascalinfo_virtchan_task(): exception thrown %s", e);
    p.reader = nullptr;
    release_unlinked(p.block);
    return static_cast<int>(p.counted);
  }
  release_unlinked(p.block);
  syslogx(LOG_INFO, "meascalinfo_virtchan_task: found %d virtual channels, measurement activate",
          static_cast<int>(p.counted));
  return static_cast<int>(p.counted);
}

void meascalinfo_virtchan_task() {
  // A tenth of a second in ticks: a rate of 60 gives 6. The minimum of 1 keeps a rate below 10
  // from giving a delay of 0.
  const int tick = sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1;
  bool drive = false;
  // With 3 seconds this makes up to 31 tries with 30 delays between them; no delay follows the
  // last try.
  for (int i = 0; i <= CHANARCHIVE_DRIVE_WAIT_S * 10 && !drive; ++i) {
    drive = driveAvailable(CHANARCHIVE_DRIVE) == 0;
    if (!drive && i < CHANARCHIVE_DRIVE_WAIT_S * 10) (void)taskDelay(tick);
  }
  if (!drive) {
    syslogx(LOG_ERR, "meascalinfo_virtchan_task(): drive: cfg: not found, no virtual channel measurable");
  } else {
    char* text = nullptr;
    uint32_t length = 0;
    if (unzip_decr(CHANARCHIVE_PATH, 0, &text, &length) != 0) {
      syslogx(LOG_ERR, "meascalinfo_virtchan_task: cfg:/channels.zip not correct, no virtual channels registered");
    } else {
      (void)meascalinfo_virtchan_enter(text);
      std::free(text);
    }
  }
  meas_man_virtChan_registered();
}

namespace {
// VxWorks passes a task entry ten integer arguments; none is needed here.
long task_entry(long, long, long, long, long, long, long, long, long, long) {
  meascalinfo_virtchan_task();
  return 0;
}
}  // namespace

void meascalinfo_virtchan_ini() {
  if (taskSpawn(CHANARCHIVE_TASK_NAME, CHANARCHIVE_TASK_PRIORITY, VX_FP_TASK, CHANARCHIVE_TASK_STACK, task_entry) ==
      TASK_ID_ERROR) {
    syslogx(LOG_ERR, "main(): start of meascalinfo task failed!");
    meas_man_virtChan_registered();
  }
}
