// Start-up of the calibration memory: which stored data sets are accepted, and what the pages hold afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "seram_fixture.h"

namespace {

bool work_payload_is_default() {
  const bytes_t def = default_dataset();
  return memcmp(seram_area.work.raw, def.data(), SERAM_PAYLOAD_SIZE) == 0;
}

// Every refused data set: start-up fails with its critical line and the reprogram line, and
// the working page carries the built-in defaults, not the refused bytes.
TEST(SeramInit, RefusedDataSetsLeaveTheDefaultsInTheWorkingPage) {
  struct refused_t {
    const char* what;
    const char* tool_options;  // nullptr: nothing stored
    const char* critical;
  } const cases[] = {
      {"nothing stored", nullptr, "seramReadRefpageBin() cannot load RefPage. Use default data"},
      {"other identifier", "--epk Q47_BASE_0638", "SERAM: EPK does not match, use default data 'Q47_BASE_0637' vs "
                                                  "'Q47_BASE_0638'"},
      {"broken CRC", "--bad-crc", "SERAM: Refpage corrupted (Wrong CRC)"},
  };
  int reprogram = 0;
  for (const refused_t& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(dataset_path().c_str());
    if (c.tool_options) {
      ASSERT_EQ(write_with_tool(dataset_path(), c.tool_options), 0);
    }
    EXPECT_EQ(seramInitialize(), 0);
    EXPECT_EQ(log_count(c.critical), 1);
    EXPECT_EQ(log_count("SERAM: Please reprogram the dataset in order to start the ECU"), ++reprogram);
    EXPECT_TRUE(work_payload_is_default());
    EXPECT_STREQ(EPK, "Q47_BASE_0637");
  }
  EXPECT_EQ(log_count("syscall() returned an error while initializing RefPage"), 1);
}

// A stored identifier of 33 bytes without its NUL is outside input: it is refused and
// printed cut to 32 characters, never read past its field.
TEST(SeramInit, IdentifierWithoutTerminatorIsRefused) {
  bytes_t ds = default_dataset();
  memset(ds.data() + SERAM_EPK_OFFSET, 'Z', SERAM_EPK_FIELD);
  seram_dataset_seal(ds.data());
  write_bytes(dataset_path(), ds);
  EXPECT_EQ(seramInitialize(), 0);
  EXPECT_EQ(log_count("vs '" + std::string(SERAM_EPK_MAX, 'Z') + "'"), 1);
}

// A data set whose parameters differ from the defaults: both pages hold it, the reference
// page is active, and the descriptor records its CRC.
TEST(SeramInit, AcceptedDataSetFillsBothPages) {
  bytes_t ds = default_dataset();
  ds[seram_addr::ADC_DIAGNOSTIC] = 1;
  ds[seram_addr::CfgMat_VC_config + 100] = 0x5A;
  seram_dataset_seal(ds.data());
  write_bytes(dataset_path(), ds);
  seramActiveOffset = SERAM_WORKPAGE_ADDR;  // whatever was active before, start-up ends on the reference page

  ASSERT_EQ(seramInitialize(), 1);
  EXPECT_EQ(seramActiveOffset.load(), 0u);
  EXPECT_EQ(log_count("SERAM: REFPAGE ACTIVE"), 1);
  EXPECT_EQ(ADC_DIAGNOSTIC, 1);
  EXPECT_EQ(CfgMat_VC_config[100], 0x5A);
  EXPECT_EQ(memcmp(seram_area.ref.raw, ds.data(), SERAM_DATASET_SIZE), 0);
  EXPECT_EQ(memcmp(seram_area.work.raw, ds.data(), SERAM_DATASET_SIZE), 0);
  EXPECT_EQ(SeramInfo.startup_crc, ds[SERAM_CRC_OFFSET] | ds[SERAM_CRC_OFFSET + 1] << 8);
  EXPECT_EQ(SeramInfo.region[SERAM_REGION_WORK_PAYLOAD].virt_end, SERAM_WORKPAGE_ADDR + SERAM_PAYLOAD_SIZE);
  EXPECT_EQ(SeramInfo.region[SERAM_REGION_SIG].mem_start, seram_base() + SERAM_SIGPAGE_ADDR);
  EXPECT_STREQ(seramGetEPKPtr(), "Q47_BASE_0637");
}

// The process starts with the built-in data set, sealed with its CRC as a stored one is, and
// the start values of the signal page.
TEST(SeramInit, BeforeStartUpTheAreaHoldsTheBuiltInImage) {
  EXPECT_EQ(memcmp(seram_area.ref.raw, default_dataset().data(), SERAM_DATASET_SIZE), 0);
  const uint8_t* cell = seram_area.ref.raw + SERAM_CRC_OFFSET;
  EXPECT_EQ(cell[0] | cell[1] << 8, seram_dataset_crc(seram_area.ref.raw));
  const std::string image = kernel_unit_dir() + "/ref_image.bin";
  write_bytes(image, bytes_t(seram_area.ref.raw, seram_area.ref.raw + SERAM_DATASET_SIZE));
  EXPECT_EQ(arc_cell_matches(image), 1) << "an independent CRC-16/ARC accepts the built-in image";
  EXPECT_STREQ(reinterpret_cast<const char*>(seram_area.ref.raw), "SERAM_START_AREA_DUMMY");
  EXPECT_EQ(seramActiveOffset.load(), 0u);
  for (uint32_t i = 0; i < SERAM_PAGE_SIZE; i++) ASSERT_EQ(seram_area.work.raw[i], 0) << i;
  EXPECT_EQ(error_location[19], 0xFFFF);
  EXPECT_EQ(seram_area.sig.serialnum.v, -1);
  EXPECT_EQ(seramErrorToggle.load(), 0u);
}

}  // namespace
