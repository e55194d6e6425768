// Persistent variables: records planted in element 21, repair, registration as labels, a write read back by nvdecode.py.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "../frame/unit_env.h"
#include "meascalinfo.h"
#include "nvram_dbs.h"
#include "seram_layout.h"
#include "variables.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 3\n"));

constexpr const char* NAME32 = "abcdefghijklmnopqrstuvwxyz012345";  // fills its field: no NUL

// Writes a record straight into the store, past the variables code, so it must run before
// variables_ini loads the slots.
void plant(uint32_t slot, const char* name, float value, int32_t age) {
  variables_record_t r{};
  // At most 32 bytes are copied, so NAME32 leaves no terminator; shorter names are padded by the
  // zeros of r.
  std::memcpy(r.name, name, std::min<size_t>(std::strlen(name), sizeof r.name));
  r.value = value;
  r.age = age;
  // 40 bytes: 32 of name, 4 of value, 4 of age.
  ASSERT_EQ(nvram_dbs_write(nvram_Variables_Elem, slot, &r, sizeof r), 40);
}

class Variables : public ::testing::Test {
protected:
  void SetUp() override {
    // The store must be ready before plant can write to it, and the label registry must exist
    // before variables_ini adds labels.
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_TRUE(meascalinfo_init());
    plant(0, "oil_temp", 87.5f, 0);
    plant(1, "freed", 3.0f, VARIABLES_AGE_FREE);  // a name, but a free slot
    plant(2, NAME32, -2.25f, 7);
    plant(3, "", 9.0f, 1);                       // used, but nameless
    plant(31, "last", 1.0f, 2);
  }
};

// A fresh store has no readable record but the planted ones: the other 27 are repaired as free slots.
TEST_F(Variables, LoadRepairAndRegister) {
  // 32 slots less the planted 0, 1, 2, 3 and 31 leave the 27 of the message.
  variables_ini();
  EXPECT_EQ(log_count("variables_ini: repaired nv 27 entries"), 1);
  variables_record_t r{};
  ASSERT_EQ(nvram_dbs_read(nvram_Variables_Elem, 4, &r, sizeof r), 40) << "a repaired record is written back";
  EXPECT_EQ(r.age, VARIABLES_AGE_FREE);
  EXPECT_EQ(r.name[0], '\0');

  float v = 0;
  ASSERT_TRUE(variables_getValue("oil_temp", &v));
  EXPECT_EQ(v, 87.5f);
  EXPECT_EQ(variables_value[0], 87.5f) << "the value array holds the records' values";
  // Free slots are loaded into the array too; the age only decides whether a label is registered.
  EXPECT_EQ(variables_value[1], 3.0f);
  EXPECT_FALSE(variables_getValue("freed", &v)) << "age -1 is not registered";
  EXPECT_EQ(meascalinfo_getInfo("freed"), nullptr);
  ASSERT_TRUE(variables_getValue(NAME32, &v)) << "a 32-character name is keyed as a terminated copy";
  EXPECT_EQ(v, -2.25f);
  EXPECT_FALSE(variables_getValue("oil_temp", nullptr));
  EXPECT_FALSE(variables_getValue("nope", &v));

  for (uint32_t slot : {0u, 2u, 31u}) {
    const char* name = slot == 0 ? "oil_temp" : slot == 2 ? NAME32 : "last";
    const meascalinfo_t* d = meascalinfo_getInfo(name);
    ASSERT_NE(d, nullptr) << name;
    // One float per slot: slot 31 lies 124 bytes after the start of the array.
    EXPECT_EQ(d->address, 0x03000000u | (seram_addr::variables_value + 4 * slot)) << name;
    EXPECT_EQ(d->type, 6u);
    EXPECT_EQ(d->count, 1u);
    EXPECT_EQ(d->mask, 0u);
    EXPECT_EQ(d->factor, 1.0f);
    EXPECT_EQ(d->offset, 0.0f);
  }
}

TEST_F(Variables, UnknownWriteChangesNothing) {
  variables_ini();
  const std::array<float, VARIABLES_SLOTS> before = std::to_array(variables_value);
  EXPECT_FALSE(variables_write("freed", 5.0f));
  // Slot 3 is in use with an empty name; it must not be found through one.
  EXPECT_FALSE(variables_write("", 5.0f));
  EXPECT_EQ(std::to_array(variables_value), before);
  variables_record_t r{};
  // Slot 1 is read from the store again, as an unchanged array alone would not show that the
  // record was left alone.
  ASSERT_EQ(nvram_dbs_read(nvram_Variables_Elem, 1, &r, sizeof r), 40);
  EXPECT_EQ(r.value, 3.0f);
}

// The write lands in the signal page and in the stored record that an independent decoder reads.
TEST_F(Variables, WriteIsStoredWhereTheDecoderFindsIt) {
  variables_ini();
  ASSERT_TRUE(variables_write(NAME32, 12.75f));
  EXPECT_EQ(variables_value[2], 12.75f);
  float v = 0;
  ASSERT_TRUE(variables_getValue(NAME32, &v));
  EXPECT_EQ(v, 12.75f);
  // The decoder is a separate process that reads the file while the unit is still running, so
  // variables_write must have brought the record there before it returned.
  const std::string cmd = "/usr/bin/python3 " NVDECODE " '" + kernel_unit_dir() + "/nv/nvram.bin'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The output is read to its end first; pclose then gives 0 only if the script succeeded.
  ASSERT_EQ(pclose(p), 0) << out;
  variables_record_t r{};
  std::memcpy(r.name, NAME32, 32);
  r.value = 12.75f;
  // The age planted for slot 2: a write replaces the value and leaves name and age.
  r.age = 7;
  std::string hex;
  for (size_t i = 0; i < sizeof r; i++) {
    char h[3];
    // Bytes in memory order: on a little-endian machine 12.75f (0x414C0000) gives 00004c41 and age
    // 7 gives 07000000.
    std::snprintf(h, sizeof h, "%02x", reinterpret_cast<const uint8_t*>(&r)[i]);
    hex += h;
  }
  // Element 21, slot 2. The space at the end keeps slots 20 to 29 from matching.
  EXPECT_NE(out.find("rec 21 2 "), std::string::npos) << out;
  EXPECT_NE(out.find(" " + hex + "\n"), std::string::npos) << out;
}

}  // namespace
