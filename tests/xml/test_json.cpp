// The flat JSON reader against texts of the modem's kind and the hostile ones it must survive.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jsonparse.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Reads a whole text through the process-wide entry points, plus two calls past the end
// (both must stay false).
Members readAll(const std::string& text, size_t keySize = 100, size_t valueSize = 100) {
  Members got;
  std::vector<char> key(keySize), value(valueSize);
  json_setBuff(text.data(), static_cast<uint32_t>(text.size()));
  while (json_getNext(key.data(), keySize, value.data(), valueSize)) {
    got.emplace_back(key.data(), value.data());
    if (got.size() > 64) break;  // a reader that never ends
  }
  EXPECT_FALSE(json_getNext(key.data(), keySize, value.data(), valueSize)) << text;
  EXPECT_FALSE(json_getNext(key.data(), keySize, value.data(), valueSize)) << text;
  return got;
}

struct Case {
  const char* what;
  std::string text;
  Members members;
};

TEST(JsonReader, MembersOfTexts) {
  const Case cases[] = {
      {"compact object", R"({"a":"1","b":22})", {{"a", "1"}, {"b", "22"}}},
      {"modem status", R"({"plmn":"262-01","rsrp":-95,"cpu_load":12.5})",
       {{"plmn", "262-01"}, {"rsrp", "-95"}, {"cpu_load", "12.5"}}},
      {"text before the object is skipped", R"(xx {"a":1})", {{"a", "1"}}},
      // The value must follow ":" directly: the space makes it empty, the number is skipped.
      {"space after the colon", R"({"a": 5,"b":6})", {{"a", ""}, {"b", "6"}}},
      {"literal gives an empty value", R"({"a":true,"b":1})", {{"a", ""}, {"b", "1"}}},
      {"backslash is an ordinary character", R"({"a":"x\","b":2})", {{"a", "x\\"}, {"b", "2"}}},
      {"empty object", "{}", {}},
      {"no object at all", "plain text", {}},
      {"text ends inside a quoted value", R"({"a":"12)", {}},
      {"text ends inside a key", R"({"ab)", {}},
      {"text ends inside a number", R"({"a":12)", {}},
      {"members after the closing brace are not read", R"({"a":1},"b":2})", {{"a", "1"}}},
      // A nested value yields an empty value; none of its members is taken for the outer
      // object's, however many it has, and the reading ends with it.
      {"nested object, several members", R"({"a":{"band":7,"rsrp":1,"x":{"y":2}},"b":3})", {{"a", ""}}},
      {"nested array, several members", R"({"a":[1,"band",{"band":9}],"b":3})", {{"a", ""}}},
      {"brace inside a nested quoted text", R"({"a":{"k":"}","band":4}})", {{"a", ""}}},
      {"nested object never closed", R"({"a":{"band":7,)", {{"a", ""}}},
      {"member before a nested one is kept", R"({"cid":"1A2B","n":{"band":3}})", {{"cid", "1A2B"}, {"n", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.text), c.members) << c.what;
}

TEST(JsonReader, TextsAreCutToTheBufferSize) {
  const std::string longKey(150, 'k');
  Members got = readAll("{\"" + longKey + "\":\"abcdef\"}", 100, 4);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, std::string(99, 'k'));
  EXPECT_EQ(got[0].second, "abc");
  // Size 1 leaves room for the NUL only.
  EXPECT_EQ(readAll(R"({"a":123,"b":"x"})", 1, 1), (Members{{"", ""}, {"", ""}}));
}

TEST(JsonReader, ReadsOnlyTheGivenLengthAndRestarts) {
  // The text is not NUL-terminated: what lies past the length is never read.
  const char text[] = R"({"a":1234,"b":5})";
  JsonParse p;
  char key[16], value[16];
  p.setBuff(text, 8);  // {"a":123
  EXPECT_FALSE(p.getNext(key, sizeof key, value, sizeof value));
  p.setBuff(text, sizeof text - 1);
  ASSERT_TRUE(p.getNext(key, sizeof key, value, sizeof value));
  EXPECT_STREQ(value, "1234");
  ASSERT_TRUE(p.getNext(key, sizeof key, value, sizeof value));
  EXPECT_STREQ(key, "b");
  EXPECT_FALSE(p.getNext(key, sizeof key, value, sizeof value));
  EXPECT_EQ(p.state(), 5);
  p.setBuff(nullptr, 10);
  EXPECT_FALSE(p.getNext(key, sizeof key, value, sizeof value));
}

}  // namespace
