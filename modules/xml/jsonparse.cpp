// The flat JSON object reader of the telemetry modem's status messages.
#include "jsonparse.h"

JsonParse json;

void json_setBuff(const char* text, uint32_t length) { json.setBuff(text, length); }

bool json_getNext(char* key, size_t keySize, char* value, size_t valueSize) {
  return json.getNext(key, keySize, value, valueSize);
}

void JsonParse::setBuff(const char* text, uint32_t length) {
  text_ = text;
  pos_ = text;
  length_ = text != nullptr ? length : 0;
  consumed_ = 0;
  putBack_ = 0;
  state_ = 0;
}

bool JsonParse::getNextChar(char* c) {
  if (putBack_ != 0) {
    *c = putBack_;
    putBack_ = 0;
    return true;
  }
  if (consumed_ >= length_) return false;
  *c = *pos_++;
  consumed_++;
  return true;
}

void JsonParse::putBackChar(char c) { putBack_ = c; }

bool JsonParse::parseString(char* out, size_t size) {
  size_t n = 0;
  char c = 0;
  bool ok = false;
  if (getNextChar(&c)) {
    if (c == '"') {
      while ((ok = getNextChar(&c)) && c != '"') {
        if (n + 1 < size) out[n++] = c;
      }
    } else {
      putBackChar(c);
      while ((ok = getNextChar(&c)) && numberChar(c)) {
        if (n + 1 < size) out[n++] = c;
      }
      if (ok) putBackChar(c);
    }
  }
  out[n] = '\0';
  return ok;
}

// Passes over an object or array value up to its matching close. Quoted texts are passed
// whole, so a bracket inside one does not count.
void JsonParse::skipNested(char open) {
  char stack[32];
  unsigned depth = 0;
  stack[depth++] = open == '{' ? '}' : ']';
  char c = 0;
  bool quoted = false;
  while (depth > 0 && getNextChar(&c)) {
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      // Deeper than the stack: the rest is passed as one level; the reading ends anyway.
      if (depth < sizeof stack) stack[depth++] = c == '{' ? '}' : ']';
    } else if (c == stack[depth - 1]) {
      depth--;
    }
  }
}

bool JsonParse::getNext(char* key, size_t keySize, char* value, size_t valueSize) {
  key[0] = '\0';
  value[0] = '\0';
  char c = 0;
  while (state_ < 5 && getNextChar(&c)) {
    switch (state_) {
    case 0:
      if (c == '{') state_ = 1;
      break;
    case 1:
      putBackChar(c);
      if (!parseString(key, keySize)) return false;
      state_ = 2;
      break;
    case 2:
      if (c == ':') state_ = 3;
      break;
    case 3:
      if (c == '{' || c == '[') {
        skipNested(c);
        state_ = 5;
        return true;
      }
      putBackChar(c);
      if (!parseString(value, valueSize)) return false;
      state_ = 4;
      return true;
    default:  // 4
      if (c == '}') state_ = 5;
      else if (c == ',') state_ = 1;
      break;
    }
  }
  return false;
}
