// XCP slave memory access and calibration pages: tool addresses, reads and writes with their
// refusals, the checksum against an independent CRC, the paging commands and the page switch.
#include "cal_env.h"
#include "diag_service.h"
#include "xcp_cal.h"

using namespace xcptest;

namespace {

// One unit serves all tests of this program, and googletest owns and deletes the environment.
// Pages, memory and modes carry over from test to test, so a test that switches the unit's page
// has to switch it back.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CalEnv);

// CRC-16/CCITT-FALSE, bit by bit.
uint16_t crc_ccitt_false(const Bytes& data) {
  // Each byte enters at the high end and leaves bit by bit from bit 15; the cast drops the bit
  // shifted out. For the single byte 0xFF the register goes from 0xFFFF to 0x00FF, no set bit
  // reaches the top in eight shifts, and the result is 0xFF00. Empty data gives 0xFFFF.
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; i++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The offset holds in both pages: alone it addresses the reference page, added to the working
// page's base it addresses the same parameter there.
constexpr uint32_t PARAM = 0x10510; // a parameter of the data page (CfgMat_HWTRangeMonUpper)

class XcpCal : public ::testing::Test {
protected:
  // Every test gets its own fixture and Tool and must connect first; if that fails, the test body
  // is skipped.
  void SetUp() override { ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER); }
  struct Case {
    const char* what;
    Bytes request, answer;
  };
  // The cases are one conversation, not independent checks: the MTA and the selected pages pass
  // from one to the next, so their order matters. A mismatch does not stop the run, and later
  // failures may only follow from the first.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(tool.ask(c.request), c.answer);
    }
  }
  Tool tool;
};

TEST_F(XcpCal, StartUpSelectsTheReferencePageForUnitAndTool) {
  EXPECT_EQ(seramGetActivePage(), seram_area.ref.raw);
  run({
      {"ECU page", {0xEA, 1, 0}, {0xFF, 0, 0, 0}},
      {"XCP page", {0xEA, 2, 0}, {0xFF, 0, 0, 0}},
      {"mode 3", {0xEA, 3, 0}, err(0x27)},
      {"segment 1", {0xEA, 1, 1}, err(0x28)},
  });
}

TEST_F(XcpCal, AddressesAreCheckedTranslatedAndTheMtaMovesOnlyOnSuccess) {
  // Eight bytes cover two consecutive uploads of 4, the second of which proves that the MTA
  // advanced to PARAM + 4.
  const Bytes ref = memory(PARAM, 8);
  Bytes param4(ref.begin(), ref.begin() + 4);
  // The top byte of a tool address is the PID: 7 and 10 are accepted, 9 and 1 refused. An answer
  // carries one byte before the data, so 254 bytes make 255 and a count of 255 is too many. At the
  // end, 0x5FFFC + 5 passes 0x60000 and is refused without moving the MTA, which is why the next
  // upload of 4 still fits exactly.
  run({
      {"foreign PID", set_mta(tool_addr(PARAM, 9)), err(0x22)},
      {"extension 1", set_mta(tool_addr(PARAM), 1), err(0x22)},
      {"PID 10", set_mta(tool_addr(PARAM, 10)), OK_ANSWER},
      {"UPLOAD", upload(4), ok_with(param4)},
      {"UPLOAD goes on", upload(4), ok_with(Bytes(ref.begin() + 4, ref.end()))},
      {"own PID", set_mta(tool_addr(PARAM)), OK_ANSWER},
      {"UPLOAD 255", upload(255), err(0x22)},
      {"UPLOAD after the refusal reads at the same MTA", upload(4), ok_with(param4)},
      {"SHORT_UPLOAD", short_upload(4, tool_addr(PARAM, 10)), ok_with(param4)},
      {"SHORT_UPLOAD 255", short_upload(255, tool_addr(PARAM)), err(0x22)},
      {"SHORT_UPLOAD foreign PID", short_upload(4, tool_addr(PARAM, 1)), err(0x22)},
      // the end of the area: a read may end at it, never pass it
      {"SET_MTA near the end", set_mta(tool_addr(0x5FFFC)), OK_ANSWER},
      {"UPLOAD past the end", upload(5), err(0x25)},
      {"UPLOAD to the end", upload(4), ok_with(memory(0x5FFFC, 4))},
  });
}

TEST_F(XcpCal, DownloadsReachTheWorkingPageAndTheReferencePageFollowsTheEcuPage) {
  const uint32_t work = seramGetVirtualWorkpageAddr() + PARAM;
  // Taken before any page switch, while the reference address still reads the reference page; the
  // last case compares against it.
  const Bytes ref = memory(PARAM, 4);
  const Bytes value = {0x11, 0x22, 0x33, 0x44};
  // Mode bit 1 selects the page for the unit and bit 2 the page for the tool, and the two are kept
  // apart. What a reference address reaches depends on the unit's page alone. The closing mode
  // 0x83 sets both back to page 0 for the tests that follow.
  run({
      {"DOWNLOAD into the working page", set_mta(tool_addr(work)), OK_ANSWER},
      {"DOWNLOAD", download(value), OK_ANSWER},
      {"read back", short_upload(4, tool_addr(work)), ok_with(value)},
      {"the reference page is refused while it is the ECU page", short_download(tool_addr(PARAM), value), err(0x24)},
      {"DOWNLOAD 254", {0xF0, 254}, err(0x22)},
      {"DOWNLOAD with fewer bytes than announced", {0xF0, 4, 1, 2, 3}, err(0x21)},
      {"reference page address reads the reference page", short_upload(4, tool_addr(PARAM)), ok_with(ref)},
      {"working page for the unit", set_cal_page(1, 1), OK_ANSWER},
      {"reference page address reads the working page at once", short_upload(4, tool_addr(PARAM)), ok_with(value)},
      {"and is written there", short_download(tool_addr(PARAM), {0x55}), OK_ANSWER},
      {"ECU page", {0xEA, 1, 0}, {0xFF, 0, 0, 1}},
      {"XCP page untouched", {0xEA, 2, 0}, {0xFF, 0, 0, 0}},
      {"XCP page alone", set_cal_page(2, 1), OK_ANSWER},
      {"XCP page", {0xEA, 2, 0}, {0xFF, 0, 0, 1}},
      {"page 2", set_cal_page(1, 2), err(0x26)},
      {"segment 1", set_cal_page(1, 0, 1), err(0x28)},
      {"back to the reference page", set_cal_page(0x83, 0), OK_ANSWER},
      {"reference bytes again", short_upload(4, tool_addr(PARAM)), ok_with(ref)},
  });
  EXPECT_EQ(seramGetActivePage(), seram_area.ref.raw);
  // The single byte written through the reference address landed in the working page and stays
  // there after the switch back.
  EXPECT_EQ(memory(work, 1), Bytes{0x55});
}

TEST_F(XcpCal, ShortDownloadTakes247BytesAtMost) {
  const uint32_t at = tool_addr(seramGetVirtualWorkpageAddr() + 0x100);
  Bytes big(247, 0x5A);
  Bytes req = short_download(at, big);
  req.push_back(0x5A); // announced 247 with 248 carried: the bytes past n are not looked at
  // A header with no data and only the count patched: the answer 0x22, not the 0x21 for missing
  // bytes, shows that the count's range is checked first. The header takes 8 bytes, so 247 data
  // bytes fill a packet of 255.
  Bytes announced = short_download(at, {});
  announced[1] = 248;
  run({
      {"248 announced", announced, err(0x22)},
      {"247", short_download(at, big), OK_ANSWER},
  });
  EXPECT_EQ(memory(seramGetVirtualWorkpageAddr() + 0x100, 247), big);
  // The slave keeps the MTA as a virtual address without the PID byte, and a short download leaves
  // it just behind the block.
  EXPECT_EQ(xcpHandle.mta, seramGetVirtualWorkpageAddr() + 0x100 + 247);
}

TEST_F(XcpCal, ChecksumIsCrc16CcittFalseAdvancesTheMtaAndRefusesWrappingBlocks) {
  const Bytes block = memory(0x100, 64);
  const uint16_t crc = crc_ccitt_false(block);
  Bytes answer = {0xFF, 8, 0, 0};
  // The 16-bit CRC is sent as four bytes, low byte first: 0x1234 would go out as 34 12 00 00.
  le32(answer, crc);
  // From 0x100, a size of 0xFFFFFFFF would end at 0xFF in 32-bit arithmetic and seem to lie inside
  // the area, so the sum must not wrap. Both refusals leave the MTA at 0x100.
  run({
      {"SET_MTA", set_mta(tool_addr(0x100)), OK_ANSWER},
      {"BUILD_CHECKSUM 64", build_checksum(64), answer},
      {"the MTA moved by 64", upload(4), ok_with(memory(0x140, 4))},
      {"SET_MTA again", set_mta(tool_addr(0x100)), OK_ANSWER},
      {"a block that wraps 32 bits", build_checksum(0xFFFFFFFF), err(0x22)},
      {"a block past the area", build_checksum(0x60000), err(0x22)},
      {"the MTA stayed", upload(4), ok_with(memory(0x100, 4))},
  });
}

TEST_F(XcpCal, PagingInformationAndCopies) {
  Bytes seg_addr = {0xFF, 0, 0, 0};
  // Segment addresses are given as tool addresses with the unit's own PID: 0x07000000, sent as 00
  // 00 00 07.
  le32(seg_addr, tool_addr(0));
  Bytes seg_len = {0xFF, 0, 0, 0};
  le32(seg_len, 0x20000);
  const uint32_t work = seramGetVirtualWorkpageAddr();
  // The scribble makes the pages differ just before the copy; without it the comparison below
  // could pass with nothing copied.
  run({
      {"GET_PAG_PROCESSOR_INFO", {0xE9}, {0xFF, 1, 1}},
      {"GET_SEGMENT_INFO address", {0xE8, 0, 0, 0}, seg_addr},
      {"GET_SEGMENT_INFO length", {0xE8, 0, 0, 1}, seg_len},
      {"GET_SEGMENT_INFO standard", {0xE8, 1, 0, 0}, {0xFF, 2, 0, 0, 0, 0}},
      {"GET_SEGMENT_INFO mode 2", {0xE8, 2, 0, 0}, err(0x22)},
      {"GET_SEGMENT_INFO segment 1", {0xE8, 0, 1, 0}, err(0x28)},
      {"GET_PAGE_INFO reference", {0xE7, 0, 0, 0}, {0xFF, 0x0A, 0, 0}},
      {"GET_PAGE_INFO working", {0xE7, 0, 0, 1}, {0xFF, 0x2A, 0, 0}},
      {"GET_PAGE_INFO segment 1", {0xE7, 0, 1, 0}, err(0x28)},
      {"GET_PAGE_INFO page 2", {0xE7, 0, 0, 2}, err(0x26)},
      {"SET_SEGMENT_MODE", {0xE6, 1, 0}, OK_ANSWER},
      {"GET_SEGMENT_MODE", {0xE5, 0, 0}, {0xFF, 0, 1}},
      {"GET_SEGMENT_MODE segment 1", {0xE5, 0, 1}, err(0x28)},
      {"COPY_CAL_PAGE onto the reference page", {0xE4, 0, 1, 0, 0}, err(0x23)},
      {"COPY_CAL_PAGE segment 1", {0xE4, 1, 0, 0, 1}, err(0x28)},
      {"COPY_CAL_PAGE page 2", {0xE4, 0, 2, 0, 1}, err(0x26)},
      {"scribble on the working page", short_download(tool_addr(work + PARAM), {9, 9, 9, 9}), OK_ANSWER},
      {"COPY_CAL_PAGE reference onto working", {0xE4, 0, 0, 0, 1}, OK_ANSWER},
  });
  // Address 0 has to mean the reference page here, so this relies on the unit not running on the
  // working page.
  EXPECT_EQ(memory(work, 0x20000), memory(0, 0x20000));
}

TEST_F(XcpCal, TheDiagnosticBuffersAreReachedOnlyThroughUserCmd) {
  // A snapshot of the whole area, to show that the downloads below go to the buffer and leave
  // calibration memory alone.
  const Bytes before = memory(0, 0x60000);
  // A service request points the MTA at its buffer, and the plain DOWNLOAD or UPLOAD after it
  // continues from there. After the first 4 bytes, 253 more would make 257, one past the buffer's
  // 256.
  run({
      {"prepare the clock", user_cmd(0x808C), {0xFF, 4, 0}},
      {"DOWNLOAD into the download buffer", download({1, 2, 3, 4}), OK_ANSWER},
      {"the buffer ends after 256 bytes", download(Bytes(253, 0)), err(0x24)},
      {"product name", user_cmd(0x8001), {0xFF, 5, 0}},
      {"UPLOAD it", upload(5), ok_with({'Q', 'R', 'D', '8', 0})},
      {"SET_MTA cannot name a buffer", set_mta(0x01000000), err(0x22)},
      {"nor SHORT_UPLOAD", short_upload(4, 0x01000000), err(0x22)},
  });
  EXPECT_EQ(Bytes(diagDownloadBuffer, diagDownloadBuffer + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(memory(0, 0x60000), before);
  // A range may end exactly at the buffer's end: 1020 + 4 is 1024, while 1020 + 5 is one too far.
  // In the wrap check, 8 + 0xFFFFFFFF would come out as 7 in 32 bits.
  EXPECT_TRUE(diagService_addrInUplBuf(DIAG_UPLOAD_ADDR + 1020, 4));
  EXPECT_FALSE(diagService_addrInUplBuf(DIAG_UPLOAD_ADDR + 1020, 5));
  EXPECT_FALSE(diagService_addrInUplBuf(DIAG_UPLOAD_ADDR - 1, 2));
  EXPECT_FALSE(diagService_addrInDwnBuf(DIAG_DOWNLOAD_ADDR + 8, 0xFFFFFFFF)); // no wrap in 32 bits
  EXPECT_TRUE(diagService_addrInDwnBuf(DIAG_DOWNLOAD_ADDR, 256));
}

TEST_F(XcpCal, UploadPastTheUploadBufferIsRefused) {
  run({{"interface version", user_cmd(0x8000), {0xFF, 4, 0}}});
  // Four uploads of 254 consume 1016 of the 1024 bytes and leave 8; each answer has one byte more
  // than its data.
  for (int i = 0; i < 4; i++) EXPECT_EQ(tool.ask(upload(254)).size(), 255u);
  // The refused 9 must not move the MTA, or the 8 bytes after it would not be the last ones. They
  // bring the MTA to the very end, where even one byte is refused.
  run({
      {"9 bytes past the last 8", upload(9), err(0x25)},
      {"the last 8", upload(8), ok_with(Bytes(diagUploadBuffer + 1016, diagUploadBuffer + 1024))},
      {"nothing after them", upload(1), err(0x25)},
  });
}

}  // namespace
