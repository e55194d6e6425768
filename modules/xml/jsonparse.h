// A minimal reader of one flat JSON object: its members one by one as key and value texts.
//
// Made for the short status messages of the telemetry modem: no tree, no escapes, no
// literals. A key must follow "{" or "," and a value ":" directly; a value is a quoted text
// (up to the next double quote) or a run of number characters. A member whose value is an
// object or an array yields an empty value and ends the reading: nothing inside it is ever
// taken for a member of the outer object.
#pragma once

#include <cstddef>
#include <cstdint>

class JsonParse {
public:
  // Starts reading text[0..length-1] (no NUL needed; the caller keeps the text alive).
  void setBuff(const char* text, uint32_t length);
  // → true with the next member's key and value as NUL-terminated texts (cut to size - 1
  // characters; sizes at least 1); false at the closing "}", at the end of the text, after a
  // nested value, and on every call after a false.
  bool getNext(char* key, size_t keySize, char* value, size_t valueSize);

  // The reading steps, public for their tests.
  bool getNextChar(char* c);  // → false when no character is left
  void putBackChar(char c);   // the next getNextChar delivers c again (0: none)
  bool parseString(char* out, size_t size);  // → false when the text ends inside the token
  static bool numberChar(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

  // Reading states: 0 before "{", 1 expecting a key, 2 expecting ":", 3 expecting a value,
  // 4 after a value, 5 ended (closing "}" or a nested value seen).
  uint8_t state() const { return state_; }

private:
  void skipNested(char open);

  const char* text_ = nullptr;
  const char* pos_ = nullptr;
  uint32_t length_ = 0;
  uint32_t consumed_ = 0;
  char putBack_ = 0;
  uint8_t state_ = 5;
};

// The process-wide instance and its plain entry points (one user: the modem-status task).
extern JsonParse json;
void json_setBuff(const char* text, uint32_t length);
bool json_getNext(char* key, size_t keySize, char* value, size_t valueSize);
