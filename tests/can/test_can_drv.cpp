// The CAN driver interface over the kernel side's simulated driver: set-up, registrations, the receive poll, sending.
#include <vector>

#include "can_env.h"
#include "clock.h"
#include "kfx_can.h"
#include "msgq.h"
#include "seram_layout.h"

using namespace cantest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

struct Rx {
  int context;
  uint32_t id;
  uint8_t format;
  uint32_t dlc;
  uint8_t data[KFX_CAN_PAYLOAD_MAX];
};
std::vector<Rx> g_rx;

int record_rx(void* ctx, uint32_t id, uint8_t format, uint32_t dlc, const uint8_t* data) {
  Rx r{static_cast<int>(reinterpret_cast<intptr_t>(ctx)), id, format, dlc, {}};
  memcpy(r.data, data, sizeof r.data);
  g_rx.push_back(r);
  return 0;
}
void* ctx(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

TEST(CanDrv, DlcCodesGiveTheirPayloadLengths) {
  const uint32_t want[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64, 0};
  for (uint32_t code = 0; code <= 16; code++) EXPECT_EQ(canDLC2length(code), want[code]) << code;
}

TEST(CanDrv, SetUpAppliesTheDataSetTimingAndActivates) {
  ASSERT_EQ(RtpManUsrCan_Init(), 1);
  CAN_SAMPLEPOINT[1] = 81.25f;
  CAN_SJW[1] = 3;
  CAN_BAUDRATES[1] = 500;
  EXPECT_EQ(can_CtrlInit(), 1);
  EXPECT_FLOAT_EQ(can_samplepoint[0], 75.0f);
  EXPECT_EQ(can_sjw[0], 1);
  EXPECT_FLOAT_EQ(can_samplepoint[1], 81.25f);
  EXPECT_EQ(can_sjw[1], 3);
  EXPECT_EQ(kernel_can_bitrate(0), 1000u);
  EXPECT_EQ(kernel_can_bitrate(1), 500u);
}

// A refused controller is logged and does not stop the other one, and CAN is activated all the same.
TEST(CanDrv, RefusedBitRateFailsOnlyItsController) {
  ASSERT_EQ(RtpManUsrCan_Init(), 1);
  CAN_BAUDRATES[0] = 333;
  CAN_BAUDRATES[1] = 125;
  EXPECT_EQ(can_CtrlInit(), 0);
  EXPECT_EQ(log_count("can_setBaudrate: could not initialize node 0 with baudrate 333 samplepoint: 75.000000 swj: 1"), 1);
  EXPECT_EQ(kernel_can_bitrate(1), 125u);
  EXPECT_FLOAT_EQ(can_samplepoint[1], 75.0f);
  int h = canRegisterTxFunc(1, CAN_FORMAT_STD, 0x10, 0, 0);
  ASSERT_EQ(h, 0);
  const uint8_t d[1] = {7};
  canTxMsg(static_cast<uint32_t>(h), 1, d);
  EXPECT_EQ(kernel_can_take(1).size(), 1u);  // activated
  kernel_fail_call(KFX_CAN_ACTIVATE, 1);
  EXPECT_EQ(canInitialize(), 0);
  EXPECT_EQ(log_count("can_activate: could not activate can"), 1);
}

TEST(CanDrv, MissingReceiveQueueIsLoggedAndReceivesNothing) {
  ASSERT_EQ(msgQUnlink("/msgQ_RX_Can_1"), OK);
  EXPECT_EQ(RtpManUsrCan_Init(), 0);
  EXPECT_EQ(log_count("can_rtp_init: could not open queue /msgQ_RX_Can_1"), 1);
  ASSERT_EQ(can_CtrlInit(), 1);
  ASSERT_EQ(canRegisterRxFunc(0, 0, 0x100, record_rx, ctx(1)), 0);
  ASSERT_EQ(kernel_can_inject(0, frame(0x100, {1})), 0);
  canPoll_1ms();
  EXPECT_TRUE(g_rx.empty());
}

// Records come out in queue order, one per matching registration, with the payload zero beyond
// the DLC; an entry without callback still counts, and formats and interfaces are kept apart.
TEST(CanDrv, PollDeliversEveryQueuedRecordInOrder) {
  can_up();
  canPoll_1ms();  // empty queue
  EXPECT_TRUE(g_rx.empty());
  ASSERT_EQ(canRegisterRxFunc(0, CAN_FORMAT_STD, 0x123, record_rx, ctx(1)), 0);
  ASSERT_EQ(canRegisterRxFunc(0, CAN_FORMAT_EXT_RX, 0x123, record_rx, ctx(2)), 0);
  ASSERT_EQ(canRegisterRxFunc(0, CAN_FORMAT_STD, 0x123, record_rx, ctx(3)), 0);
  ASSERT_EQ(canRegisterRxFunc(1, CAN_FORMAT_STD, 0x123, nullptr, nullptr), 0);
  ASSERT_EQ(kernel_can_inject(0, frame(0x123, {0xAA, 0xBB})), 0);
  ASSERT_EQ(kernel_can_inject(0, frame(0x123, {0x11}, true)), 0);
  ASSERT_EQ(kernel_can_inject(1, frame(0x123, {1, 2, 3})), 0);
  ASSERT_EQ(kernel_can_inject(0, frame(0x124, {9})), 0);  // nobody registered it
  canPoll_1ms();
  ASSERT_EQ(g_rx.size(), 3u);
  EXPECT_EQ(g_rx[0].context, 1);
  EXPECT_EQ(g_rx[1].context, 3);
  EXPECT_EQ(g_rx[2].context, 2);
  EXPECT_EQ(g_rx[2].format, CAN_FORMAT_EXT_RX);
  EXPECT_EQ(g_rx[0].dlc, 2u);
  EXPECT_EQ(g_rx[0].data[1], 0xBB);
  for (int i = 2; i < KFX_CAN_PAYLOAD_MAX; i++) ASSERT_EQ(g_rx[0].data[i], 0) << i;
  EXPECT_EQ(can_ReceiveCnt[0], 3u);
  EXPECT_EQ(can_ReceiveCnt[1], 1u);  // no callback, counted all the same
}

// A full queue loses the record and the driver counts an overrun; the poll takes all 32.
TEST(CanDrv, FullQueueLosesRecordsAndCountsOverruns) {
  can_up();
  ASSERT_EQ(canRegisterRxFunc(0, 0, 0x55, record_rx, ctx(1)), 0);
  for (uint8_t i = 0; i < 34; i++) ASSERT_EQ(kernel_can_inject(0, frame(0x55, {i})), 0);
  canPoll_1ms();
  ASSERT_EQ(g_rx.size(), 32u);
  EXPECT_EQ(g_rx[31].data[0], 31);
  EXPECT_EQ(kernel_can_overruns(0), 2u);
}

TEST(CanDrv, RegistrationLimitsAndRefusals) {
  can_up();
  EXPECT_EQ(canRegisterRxFunc(2, 0, 0x1, record_rx, nullptr), 1);
  EXPECT_EQ(log_count("canRegisterRxFunc: interface number too big 2"), 1);
  EXPECT_EQ(canRegisterTxFunc(2, 0, 0x1, 0, 0), -1);
  EXPECT_EQ(log_count("canRegisterTxFunc: interface number too big 2"), 1);

  // A refusal of the driver leaves the count, so the next registration takes the same index.
  kernel_fail_call(KFX_CAN_REGISTER, 1);
  EXPECT_EQ(canRegisterRxFunc(0, 0, 0x7FF, record_rx, ctx(1)), 1);
  EXPECT_EQ(log_count("canRegisterRxFunc: could not register rxfunc for 0x7FF"), 1);
  EXPECT_EQ(canRxReqCnt.load(), 0u);
  ASSERT_EQ(canRegisterRxFunc(0, 0, 0x10, record_rx, ctx(2)), 0);
  EXPECT_EQ(rxReqMem[0].can_id, 0x10u);
  ASSERT_EQ(kernel_can_inject(0, frame(0x7FF, {1})), 0);
  ASSERT_EQ(kernel_can_inject(0, frame(0x10, {2})), 0);
  canPoll_1ms();
  ASSERT_EQ(g_rx.size(), 1u);
  EXPECT_EQ(g_rx[0].context, 2);

  for (uint32_t i = 1; i < CAN_RX_REQ_MAX; i++) ASSERT_EQ(canRegisterRxFunc(1, 0, i & 0x7FF, nullptr, nullptr), 0);
  EXPECT_EQ(canRegisterRxFunc(1, 0, 0x20, nullptr, nullptr), 1);
  EXPECT_EQ(log_count("canRegisterRxFunc: too many requests"), 1);
  for (uint32_t i = 0; i < CAN_TX_REQ_MAX; i++) ASSERT_EQ(canRegisterTxFunc(0, 0, i & 0x7FF, 0, 0), static_cast<int>(i));
  EXPECT_EQ(canRegisterTxFunc(0, 0, 0x20, 0, 0), -1);
}

TEST(CanDrv, TransmitByHandle) {
  can_up();
  int std_h = canRegisterTxFunc(0, CAN_FORMAT_STD, 0x321, 0, 0);
  int fd_h = canRegisterTxFunc(1, CAN_FORMAT_EXT_TX, 0x1ABCDEF0, 1, 1);
  ASSERT_EQ(std_h, 0);
  ASSERT_EQ(fd_h, 1);
  uint8_t d[64];
  for (int i = 0; i < 64; i++) d[i] = static_cast<uint8_t>(i + 1);
  canTxMsg(0, 3, d);
  canTxMsg(1, 15, d);
  canTxMsg(2, 1, d);  // the handle equal to the count names nothing
  EXPECT_EQ(log_count("CanTxMsg: Sending unregistered message: 2"), 1);
  std::vector<KernelCanFrame> bus0 = kernel_can_take(0), bus1 = kernel_can_take(1);
  ASSERT_EQ(bus0.size(), 1u);
  EXPECT_EQ(bus0[0].id, 0x321u);
  EXPECT_FALSE(bus0[0].extended);
  EXPECT_EQ(bus0[0].dlc, 3);
  EXPECT_EQ(bus0[0].data[2], 3);
  EXPECT_EQ(bus0[0].data[3], 0);
  EXPECT_EQ(bus0[0].source, 0);
  ASSERT_EQ(bus1.size(), 1u);
  EXPECT_TRUE(bus1[0].extended && bus1[0].fd && bus1[0].brs);
  EXPECT_EQ(bus1[0].data[63], 64);
}

// Bus off: transmits fail (logged, not repeated) and nothing is received; error passive still carries frames.
TEST(CanDrv, BusStatesOfTheController) {
  can_up();
  ASSERT_EQ(canRegisterTxFunc(0, 0, 0x42, 0, 0), 0);
  ASSERT_EQ(canRegisterRxFunc(0, 0, 0x43, record_rx, ctx(1)), 0);
  const uint8_t d[1] = {5};
  kernel_can_set_state(0, KERNEL_CAN_BUSOFF);
  canTxMsg(0, 1, d);
  EXPECT_EQ(log_count("CanTxMsg: Send Error 0"), 1);
  ASSERT_EQ(kernel_can_inject(0, frame(0x43, {1})), 0);
  canPoll_1ms();
  EXPECT_TRUE(g_rx.empty());
  EXPECT_EQ(kernel_can_take(0).size(), 1u);  // only the injected frame was on the bus
  kernel_can_set_state(0, KERNEL_CAN_PASSIVE);
  canTxMsg(0, 1, d);
  ASSERT_EQ(kernel_can_inject(0, frame(0x43, {2})), 0);
  canPoll_1ms();
  EXPECT_EQ(g_rx.size(), 1u);
  EXPECT_EQ(kernel_can_take(0).size(), 2u);
}

// The controller's transmit FIFO fills when the unit sends faster than the bus carries
// frames, and empties at the bus's bit rate.
TEST(CanDrv, TransmitsAreCarriedAtTheBitRate) {
  CAN_BAUDRATES[0] = 125;
  can_up();
  ASSERT_EQ(canRegisterTxFunc(0, 0, 0x42, 0, 0), 0);
  const uint8_t d[8] = {};
  for (int i = 0; i < 40; i++) canTxMsg(0, 8, d);
  EXPECT_EQ(kernel_can_take(0).size(), 33u);  // the frame on the wire and 32 waiting
  // 111 bits at 125 kbit/s take 888 us: ten milliseconds free room for 11 frames.
  ASSERT_EQ(plat_clock_step(10), 0);
  for (int i = 0; i < 20; i++) canTxMsg(0, 8, d);
  EXPECT_EQ(kernel_can_take(0).size(), 11u);
}

TEST(CanDrv, NodeStatusOfBothInterfaces) {
  RtpManUsrCan_ReportNodeStatus(0, 3);
  RtpManUsrCan_ReportNodeStatus(1, 2);
  RtpManUsrCan_ReportNodeStatus(2, 5);
  EXPECT_EQ(can_NodeState[0], 3);
  EXPECT_EQ(can_NodeState[1], 2);
}

}  // namespace
