// Reader of the known tracks: "Tracks" with the sections "BaseTracks" and "CustomTracks" of empty "track" elements.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gps_config.h"
#include "gps_trackdet.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlscan.h"
#include "xmltagparser.h"

namespace {
// Tokens can come without a name, so the pointer is tested before strcmp.
bool is(const XmlTok_t& t, const char* name) { return t.name != nullptr && strcmp(t.name, name) == 0; }
bool starts(int32_t type) { return type == XML_TOK_START || type == XML_TOK_START_ATTR; }

// Ends a start tag whose attributes are not read → true when content follows.
bool end_start_tag(XmlScan* scan, int32_t type) {
  // A start tag without attributes is already complete here; otherwise tokens are read until one
  // tells whether the element has content or was empty.
  if (type == XML_TOK_START) return true;
  XmlTok_t t;
  for (;;) {
    const int32_t k = scan->getTok(&t);
    if (k == XML_TOK_TAG_CONTENT) return true;
    if (k == XML_TOK_TAG_EMPTY) return false;
    if (k == XML_TOK_EOF || k == XML_TOK_ERROR) throw XmlError("unexpected end of the document", scan);
  }
}
}  // namespace

// The parsers are given the addresses of members, and parse() delivers its values there, so the
// object must stay where it was built. The sizes 2 and 5 match the attributes added to each
// parser.
tracksXmlLoad::tracksXmlLoad() {
  section_ = new XmlTagParser(2);
  track_ = new XmlTagParser(5);
  section_->addAttribute("version", &version_, sizeof version_, XML_TYPE_INT, false);
  section_->addAttribute("num", &num_, sizeof num_, XML_TYPE_INT, false);
  track_->addAttribute("name", name_, sizeof name_, XML_TYPE_STRING, false);
  track_->addAttribute("trackId", &stage_.trackId, sizeof stage_.trackId, XML_TYPE_INT, false);
  track_->addAttribute("latitude", &stage_.latitude, sizeof stage_.latitude, XML_TYPE_FLOAT, false);
  track_->addAttribute("longitude", &stage_.longitude, sizeof stage_.longitude, XML_TYPE_FLOAT, false);
  track_->addAttribute("tracklen", &stage_.tracklen, sizeof stage_.tracklen, XML_TYPE_FLOAT, false);
}

// list_ is not freed here, because getTracks has either handed it to its caller or freed it.
tracksXmlLoad::~tracksXmlLoad() {
  delete scan_;
  delete section_;
  delete track_;
}

// Makes room for n tracks beyond count_, not beyond cap_: with 3 held and room for 5, n = 2
// changes nothing and n = 4 grows the list to 7.
void tracksXmlLoad::extendTracks(int n) {
  const int cap = count_ + n;
  if (cap <= cap_) return;
  // The result goes into its own variable, because a failed realloc leaves the old block valid and
  // list_ must still point to it for the clean-up.
  auto* grown = static_cast<tracks_s*>(realloc(list_, static_cast<size_t>(cap) * sizeof(tracks_s)));
  if (grown == nullptr) throw XmlError("out of memory!!!");
  list_ = grown;
  cap_ = cap;
}

// Growing may move the list, so a pointer received from an earlier call must not be used after
// this one.
void tracksXmlLoad::addTrack(tracks_s** list, float latitude, float longitude, float length, int32_t id) {
  extendTracks(1);
  list_[count_++] = {longitude, latitude, length, id, 0.0f};
  *list = list_;
}

// On success the list belongs to the caller, who releases it with free(). The reader forgets it
// and starts the next call from zero.
int tracksXmlLoad::getTracks(const char* text, tracks_s** out) {
  *out = nullptr;
  try {
    read(text);
  } catch (...) {
    free(list_);  // a refused file leaves no tracks behind
    list_ = nullptr;
    count_ = cap_ = 0;
    throw;
  }
  // Sections that announced tracks but held none leave no list behind: no tracks is nullptr.
  if (count_ == 0) {
    free(list_);
    list_ = nullptr;
  }
  *out = list_;
  list_ = nullptr;
  const int n = count_;
  count_ = cap_ = 0;
  return n;
}

void tracksXmlLoad::read(const char* text) {
  delete scan_;
  // Cleared before the new scanner is made, so that an exception there does not let the destructor
  // delete the old one twice.
  scan_ = nullptr;
  scan_ = new XmlScan(text);
  XmlTok_t tok;
  int32_t type;
  do {
    type = scan_->getTok(&tok);
    // A document without "Tracks" is no error; it yields no tracks.
    if (type == XML_TOK_EOF) return;
  } while (!(starts(type) && is(tok, "Tracks")));
  if (end_start_tag(scan_, type)) {
    // Other elements are skipped whole, so the next end tag is the container's own.
    for (;;) {
      type = scan_->getTok(&tok);
      if (type == XML_TOK_EOF) throw XmlError("unexpected end of the document", scan_);
      if (type == XML_TOK_END) break;
      if (!starts(type)) continue;
      if (!is(tok, "BaseTracks") && !is(tok, "CustomTracks")) {
        if (scan_->scanOverTag(&tok) != 0) throw XmlError("unexpected token", scan_);
        continue;
      }
      const int32_t r = section_->parse(scan_);
      // The announced count sizes the list: out of range, the file is refused where it says so.
      if (num_ < 0 || num_ > TRACKDET_NUM_MAX) {
        char what[64];
        snprintf(what, sizeof what, "value %d out of range 0..%d", static_cast<int>(num_), TRACKDET_NUM_MAX);
        throw XmlError(what, "num", scan_);
      }
      if (r != XML_TOK_TAG_CONTENT) continue;  // an empty section holds no tracks
      // Room is added to what earlier sections filled: 10 base tracks followed by 3 announced
      // custom tracks give a list of 13.
      extendTracks(num_);
      for (;;) {
        type = scan_->getTok(&tok);
        if (type == XML_TOK_EOF) throw XmlError("unexpected end of the document", scan_);
        if (type == XML_TOK_END) break;
        if (!starts(type)) continue;
        if (!is(tok, "track")) {
          if (scan_->scanOverTag(&tok) != 0) throw XmlError("unexpected token", scan_);
          continue;
        }
        if (track_->parse(scan_) != XML_TOK_TAG_EMPTY) throw XmlError("/> expected", scan_);
        // The list does not grow inside this loop, so this test is what keeps the write below
        // within the allocated room.
        if (count_ >= cap_) throw XmlError("parsed more track elements than mentioned in header", scan_);
        // The values are placed by position, with longitude ahead of latitude.
        list_[count_++] = {stage_.longitude, stage_.latitude, stage_.tracklen, stage_.trackId, 0.0f};
      }
    }
  }
}

// No exception from reading gets out: any failure is logged and ends as 0 tracks with *out set to
// nullptr, so the caller cannot tell it from an empty file by the result.
int xml_load_tracks(const char* text, tracks_s** out) {
  *out = nullptr;
  tracksXmlLoad* reader = nullptr;
  try {
    reader = new tracksXmlLoad();
    const int n = reader->getTracks(text, out);
    delete reader;
    return n;
  } catch (const char* why) {
    syslogx(GPS_LOG_ERR, "xml_load_tracks(): parsing trackdetection tracks failed, no track detection");
    syslogx(GPS_LOG_ERR, "xml_load_tracks(): %s", why);
  } catch (...) {
    syslogx(GPS_LOG_ERR, "xml_load_tracks(): parsing trackdetection tracks failed, no track detection");
  }
  delete reader;
  free(*out);
  *out = nullptr;
  return 0;
}
