// Label registry: the hash and its fold, the table's rules, the fixed rows against the layout, added labels.
#include <cmath>
#include <cstring>
#include <string>

#include "../frame/unit_env.h"
#include "kfxhash.h"
#include "meascalinfo.h"
#include "seram_layout.h"

namespace {
// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 3\n"));

TEST(KfxHash, PublicFnv1aVectorsAndTheFold) {
  EXPECT_EQ(fnv1b_hash(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1b_hash("a"), 0xE40C292Cu);
  // The expected values are the published FNV-1a ones, whatever the function's name says: XOR the
  // byte first, then multiply.
  EXPECT_EQ(fnv1b_hash("foobar"), 0xBF9CF968u);
  const uint32_t h = fnv1b_hash("EPKID");
  // With 0 bits the mask is 0, so every hash falls into bucket 0. The chain test below builds its
  // one-bucket table this way.
  EXPECT_EQ(generate_hash(h, 0), 0u);
  // The fold XORs the hash with itself shifted right by the number of bits, then keeps that many
  // low bits. Here 0xEEF ^ 0xADB gives bucket 0x434.
  EXPECT_EQ(generate_hash(0xDEADBEEF, 12), (0xDEADBEEFu ^ 0x000DEADBu) & 0xFFFu);
  EXPECT_EQ(generate_hash(0xDEADBEEF, 31), (0xDEADBEEFu ^ 1u) & 0x7FFFFFFFu);
  // The mask would drop the top bit; the shift brings it down to bit 0 first, so it still affects
  // the bucket.
  EXPECT_EQ(generate_hash(0x80000000, 31), 1u);
}

TEST(KfxHash, ChainsKeepOrderDuplicatesFindTheFirstKeysAreExact) {
  // The argument is a number of hash bits, not of buckets. 32 must be refused, since shifting a
  // 32-bit value by 32 is undefined in C++.
  EXPECT_EQ(kfxhash_createTable(32), nullptr);
  EXPECT_EQ(log_count("kfxhash_createTable: Size not supported"), 1);
  // Tables live for the process, as the unit's do: kept reachable, not leaked.
  static kfxhash_table_t* t;
  t = kfxhash_createTable(0);  // one bucket: every key in one chain
  ASSERT_NE(t, nullptr);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(kfxhash_addElement(t, "speed", &a));
  ASSERT_TRUE(kfxhash_addElement(t, "rpm", &b));
  // A duplicate key is accepted and goes behind the first in the chain, so lookups keep finding
  // &a.
  ASSERT_TRUE(kfxhash_addElement(t, "speed", &c));
  EXPECT_EQ(kfxhash_getElement(t, "speed"), &a);
  EXPECT_EQ(kfxhash_getElement(t, "rpm"), &b);
  EXPECT_EQ(kfxhash_getElement(t, "Speed"), nullptr);
  EXPECT_EQ(kfxhash_getElement(t, "spee"), nullptr);
  // The key only selects the bucket and need not be in the table. The count is 3 because the
  // duplicate "speed" is an element of its own.
  EXPECT_EQ(kfxhash_chain_length(t, "x"), 3u);
  char key[] = "gear";
  ASSERT_TRUE(kfxhash_addElement(t, key, &a));
  key[0] = 'b';  // the table holds its own copy
  EXPECT_EQ(kfxhash_getElement(t, "gear"), &a);
  EXPECT_EQ(kfxhash_getElement(nullptr, "gear"), nullptr);
  EXPECT_EQ(kfxhash_getElement(t, nullptr), nullptr);
  // The message is expected once for the two calls above.
  EXPECT_EQ(log_count("kfxhash_getElement: Nullpointer Argument"), 1);
}

// The registry is global to the process and has no teardown here, so this test must run before the
// first Registry test. GoogleTest's default order does that, because the Labels suite is defined
// first; shuffling would break it.
TEST(Labels, NothingIsFoundBeforeTheRegistryExists) {
  EXPECT_EQ(meascalinfo_getInfo("EPKID"), nullptr);
  const meascalinfo_t d{};
  EXPECT_EQ(meascalinfo_addInfo("x", &d), nullptr);
  EXPECT_EQ(log_count("meascalinfo_addInfo: Failed to add Element"), 1);
}

class Registry : public ::testing::Test {
protected:
  // Runs before every Registry test in the same process. This works because a repeated call
  // succeeds and keeps the labels already there.
  void SetUp() override { ASSERT_TRUE(meascalinfo_init()); }
};

// The rows the registry's description gives as they stand.
TEST_F(Registry, TellingRowsAsGiven) {
  struct Row {
    const char* name;
    uint32_t address, type, count, mask;
    float factor, offset;
  };
  // Addresses count bytes: usb_serial has 20 one-byte elements from 0x22050000, so
  // adjust_data_nv_copy follows at 0x22050014. EPKID and epkid_vkt_info share one address and
  // differ in count.
  const Row rows[] = {
      {"EPKID", 0x22000020, 0, 13, 0, 1.0f, 0.0f},
      {"epkid_vkt_info", 0x22000020, 0, 32, 0, 1.0f, 0.0f},
      {"ADC_DIAGNOSTIC", 0x22000044, 0, 1, 0, 1.0f, 0.0f},
      {"CfgMat_VC_config", 0x22000048, 0, 32767, 0, 1.0f, 0.0f},
      {"CARID_VKT_WRITE", 0x2201A304, 0, 1, 0x1, 1.0f, 0.0f},
      {"RtpIndex", 0x22040000, 5, 1, 0, 1.0f, 0.0f},
      {"ana01", 0x22040010, 6, 1, 0, 1.0f, 0.0f},
      {"sb_laptime_vkt", 0x22040108, 4, 1, 0, 100.0f, 0.0f},
      {"b_pwr_good", 0x2204154C, 0, 1, 0x1, 1.0f, 0.0f},
      {"tecu_core", 0x22041555, 0, 1, 0, 1.0f, 40.0f},
      {"ub", 0x22041558, 0, 1, 0, 10.0f, 0.0f},
      {"meas_write_rate_intern", 0x220415D0, 6, 2, 0, 1024.0f, 0.0f},
      {"usb_serial", 0x22050000, 0, 20, 0, 1.0f, 0.0f},
      {"adjust_data_nv_copy", 0x22050014, 6, 1792, 0, 1.0f, 0.0f},
  };
  for (const Row& r : rows) {
    const meascalinfo_t* i = meascalinfo_getInfo(r.name);
    ASSERT_NE(i, nullptr) << r.name;
    EXPECT_EQ(i->address, r.address) << r.name;
    EXPECT_EQ(i->type, r.type) << r.name;
    EXPECT_EQ(i->count, r.count) << r.name;
    EXPECT_EQ(i->mask, r.mask) << r.name;
    EXPECT_EQ(i->factor, r.factor) << r.name;
    EXPECT_EQ(i->offset, r.offset) << r.name;
  }
  EXPECT_EQ(meascalinfo_getInfo("epkid"), nullptr) << "names differ in case";
  EXPECT_EQ(log_count("meascalinfo_init: Initialisation of " + std::to_string(meascalinfo_fixed_count) +
                      " values done in"),
            1);
}

// Every fixed label other than the three given ones is its layout row: address, type, count.
TEST_F(Registry, EachGeneratedRowIsItsLayoutRow) {
  uint32_t matched = 0;
  for (uint32_t k = 0; k < meascalinfo_fixed_count; k++) {
    const std::string name = labelNames[k];
    // These three are left out because they do not have to match a layout row; TellingRowsAsGiven
    // checks them.
    if (name == "EPKID" || name == "epkid_vkt_info" || name == "CfgMat_VC_config") continue;
    const seram_row_t* row = nullptr;
    // The three tables have different lengths, so the list holds pointers to their first rows. The
    // length is lost that way, and the comparison below finds it again from the address.
    for (const auto* table : {&SERAM_REFPAGE_TABLE[0], &SERAM_SIGPAGE_TABLE[0], &SERAM_ADAPTVOL_TABLE[0]}) {
      const size_t n = table == SERAM_REFPAGE_TABLE   ? std::size(SERAM_REFPAGE_TABLE)
                       : table == SERAM_SIGPAGE_TABLE ? std::size(SERAM_SIGPAGE_TABLE)
                                                      : std::size(SERAM_ADAPTVOL_TABLE);
      for (size_t i = 0; i < n; i++)
        if (name == table[i].name) row = &table[i];
    }
    ASSERT_NE(row, nullptr) << name;
    const meascalinfo_t& d = allmeascalinfo[k];
    EXPECT_EQ(d.address, 0x22000000u | row->addr) << name;
    EXPECT_EQ(d.type, row->type) << name;
    EXPECT_EQ(d.count, row->count) << name;
    // Comparing pointers shows that the lookup returns the row in allmeascalinfo itself. It would
    // also fail for a name listed twice, since the first row would be found for both.
    EXPECT_EQ(meascalinfo_getInfo(name.c_str()), &d) << name;
    matched++;
  }
  // Guards the skip above: the sum only fits if exactly three labels were left out and the rest
  // were compared.
  EXPECT_EQ(matched + 3, meascalinfo_fixed_count);
}

// The scaled labels and the one-bit flags among the registered ones, pinned.
TEST_F(Registry, ScaledLabelsAndFlags) {
  std::string scaled, flags;
  for (uint32_t k = 0; k < meascalinfo_fixed_count; k++) {
    const meascalinfo_t& d = allmeascalinfo[k];
    // Either value makes a label scaled: tecu_core has factor 1 but offset 40. Each name is
    // followed by a space, so the expected texts end in one, and they depend on the order of
    // labelNames.
    if (d.factor != 1.0f || d.offset != 0.0f) scaled += std::string(labelNames[k]) + " ";
    if (d.mask != 0) flags += std::string(labelNames[k]) + " ";
    EXPECT_TRUE(d.mask == 0 || d.mask == 1) << labelNames[k];
  }
  EXPECT_EQ(scaled,
            "sb_laptime_vkt sb_bestlaptime_vkt sb_lastlaptime_vkt sb_fuelcons_vkt sb_fuellap_vkt sb_fuellapold_vkt "
            "sb_fuelrem_vkt sb_fueltotal_vkt sb_fuel_laprem_vkt ltecu lttecu_max tecu_core ub meas_write_rate_intern "
            "meas_write_rate_usb ");
  EXPECT_EQ(flags, "CfgMat_CcpMr_ACTIVE CfgMat_CcpMr_BIGENDIAN CARID_VKT_WRITE ECU_ANNOTATION_WRITE "
                   "CfgMat_XcpMr_ACTIVE CfgMat_XcpMr_BIGENDIAN B_Laptriggerpin b_pwr_good sens_5V_1_curr sens_5V_2_curr "
                   "sens_5V_3_curr sens_5V_4_curr sens_10V_curr sens_12V_curr pwm_err_ls_out_01_SCB pwm_err_ls_out_01_SCG "
                   "pwm_err_ls_out_01_OL pwm_err_ls_out_01_OT pwm_err_ls_out_02_SCB pwm_err_ls_out_02_SCG "
                   "pwm_err_ls_out_02_OL pwm_err_ls_out_02_OT pwm_err_ls_out_03_SCB pwm_err_ls_out_03_SCG "
                   "pwm_err_ls_out_03_OL pwm_err_ls_out_03_OT pwm_err_ls_out_04_SCB pwm_err_ls_out_04_SCG "
                   "pwm_err_ls_out_04_OL pwm_err_ls_out_04_OT B_rev1 B_rev2 B_rev3 B_rev4 ");
}

TEST_F(Registry, AddedLabelsFirstAdditionWins) {
  const meascalinfo_t one{0x05000100, 4, 1, 0, 2.0f, 0.0f};
  const meascalinfo_t two{0x05000200, 4, 1, 0, 3.0f, 0.0f};
  char name[] = "vc_speed";
  const meascalinfo_t* stored = meascalinfo_addInfo(name, &one);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &one) << "the description is copied";
  // Adding a known name again does not fail, so the return value does not tell whether the new
  // description took effect. The lookup below still gives 0x05000100.
  ASSERT_NE(meascalinfo_addInfo("vc_speed", &two), nullptr);
  // Changing the caller's buffer must not rename the label, so the name has to be copied like the
  // description.
  name[0] = 'x';
  const meascalinfo_t* got = meascalinfo_getInfo("vc_speed");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->address, 0x05000100u);
  kfxhash_element_t element;
  // Unlike meascalinfo_addInfo, the pre-allocated way keeps this very object and makes no copy, so
  // the description must live as long as the registry, hence static.
  static const meascalinfo_t pre{0x1F7C0001, 6, 1, 0, 1.0f, 0.0f};
  EXPECT_EQ(meascalinfo_addInfoPreAlloc(&element, "vc_archived", &pre), &pre);
  EXPECT_EQ(meascalinfo_getInfo("vc_archived"), &pre);
  EXPECT_TRUE(meascalinfo_init()) << "a second start-up call changes nothing";
  EXPECT_EQ(meascalinfo_getInfo("vc_archived"), &pre);
}

TEST(Labels, SizeOfTypes) {
  // Bytes per element, indexed by type: meas_write_rate_intern, type 6 with count 2, takes 8
  // bytes. Types 7 and 8 and unknown numbers give 0.
  const uint32_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 0, 0};
  for (uint32_t t = 0; t < 9; t++) EXPECT_EQ(getSizeofType(t), sizes[t]) << t;
  EXPECT_EQ(getSizeofType(0xFFFFFFFF), 0u);
}

}  // namespace
