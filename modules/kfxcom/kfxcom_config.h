// Table sizes, layout constants and codes of the handle tables, data FIFOs and the command interface.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- PIDs and routes ----------------------------------------------------------
constexpr int PID_COUNT = 64;                  // valid PIDs are 0..63
constexpr uint16_t PID_BROADCAST = 0xFFFE;     // all units
constexpr uint32_t ROUTE_TYPE_UNREACHABLE = 0; // any type other than the three below is unreachable
constexpr uint32_t ROUTE_TYPE_LOCAL = 1;       // this process
constexpr uint32_t ROUTE_TYPE_ETHERNET = 2;    // the peer's command channel found by discovery
constexpr uint32_t ROUTE_TYPE_LOCAL_SOCKET = 3;// a command channel to another process of the unit

// ---- command messages ---------------------------------------------------------
constexpr size_t CI_HEADER_SIZE = 20;
constexpr size_t CI_MSG_SIZE = 512;            // one queue element's message
constexpr size_t CI_MAX_PAYLOAD = CI_MSG_SIZE - CI_HEADER_SIZE;
static_assert(CI_MAX_PAYLOAD == 492);
// Header offsets, big-endian fields.
constexpr size_t CI_OFF_LENGTH = 2;
constexpr size_t CI_OFF_SRC = 4;
constexpr size_t CI_OFF_DST = 6;
constexpr size_t CI_OFF_REQ_HANDLE = 8;
constexpr size_t CI_OFF_REPLY_HANDLE = 12;
constexpr size_t CI_OFF_CMD = 16;
static_assert(CI_OFF_CMD + 4 == CI_HEADER_SIZE);

// ---- command queue and task -------------------------------------------------
constexpr int COMINT_QUEUE_MSGS = 512;
constexpr int COMINT_TASK_PRIORITY = 73;
constexpr size_t COMINT_TASK_STACK = 50000;
constexpr int COMINT_FILL_LOG_ABOVE = 100;     // queue depth above which a new maximum is logged
constexpr int COMINT_GATE_POLLS_PER_S = 10;    // the task looks for the transport every 1/10 s
constexpr int COMINT_ERR_MEM_SIZE = 16;        // ring chosen by the low bits of the counter
static_assert((COMINT_ERR_MEM_SIZE & (COMINT_ERR_MEM_SIZE - 1)) == 0);

// Error codes of the command error memory.
constexpr uint16_t CI_ERR_SEND = 100;          // not queued or not sent
constexpr uint16_t CI_ERR_NO_ROUTE = 101;
constexpr uint16_t CI_ERR_UNKNOWN = 102;       // unknown command, or a reply naming nothing known
constexpr uint16_t CI_ERR_FORWARD = 103;       // the command task could not forward a message

// Command codes handled by the command interface itself.
constexpr uint16_t CI_CMD_ROUTE_RANGE = 0x0100;
constexpr uint16_t CI_CMD_ROUTE_LIST = 0x0101;
constexpr uint16_t CI_CMD_ROUTE_RESET = 0x0102;
constexpr uint16_t CI_CMD_RETURN_TRUE = 0x0103;
constexpr uint16_t CI_CMD_RETURN_FALSE = 0x0104;
constexpr uint16_t CI_CMD_BOUNCE = 0x0105;
constexpr uint16_t CI_CMD_BOUNCE_RETURN = 0x0106;
constexpr uint16_t CI_CMD_RETURN_FUNC = 0x0107;
// Payload layouts of the routing commands (offsets from the message start).
constexpr size_t CI_ROUTE_RANGE_PAYLOAD = 12;  // first PID u16, last PID u16, type u32, IPv4 u32
constexpr size_t CI_ROUTE_LIST_ENTRY = 12;     // PID u32, type u32, IPv4 u32

// Reply operations that a reply handle can name: the requester's choice of values, non-zero and
// distinct; tagged so that they stand apart from small counters and handle indexes.
constexpr uint32_t CI_REPLY_OP_OPEN_PATH = 0xC1A00001;   // open-path reply
constexpr uint32_t CI_REPLY_OP_SERVED_LIST = 0xC1A00002; // served-list reply
constexpr uint32_t CI_REPLY_OP_PING = 0xC1A00003;        // ping reply
constexpr uint32_t CI_REPLY_OP_FIRST = CI_REPLY_OP_OPEN_PATH;
constexpr int CI_REPLY_OP_COUNT = 3;
static_assert(CI_REPLY_OP_FIRST + CI_REPLY_OP_COUNT - 1 == CI_REPLY_OP_PING);

// ---- handle tables ------------------------------------------------------------
constexpr uint32_t MAGIC_TABLE_SIZE = 65536;   // entries of every table; index 0 is never issued
constexpr uint32_t MAGIC_HOLD = 240;           // collection steps a deleted handle stays held
constexpr uint32_t MAGIC_INDEX_MASK = 0xFFFF;  // bits 15..0 of a handle
constexpr uint32_t MAGIC_SEQ_MASK = 0xFFFFFF;  // bits 23..0: the sequence number's part
constexpr int MAGIC_BOOT_SHIFT = 24;
constexpr int MAGIC_SEQ_BYTE_SHIFT = 16;
static_assert(MAGIC_TABLE_SIZE - 1 == MAGIC_INDEX_MASK, "the index is the handle's low 16 bits");
static_assert(MAGIC_HOLD <= 255, "the hold countdown is one byte");

// ---- data FIFOs ---------------------------------------------------------------
constexpr uint16_t DYNKOMM_TAG_ALIVE = 0xA710;
constexpr uint16_t DYNKOMM_TAG_FREED = 0xDEAD;
constexpr uint8_t DYNKOMM_ROUTE_LOCAL = 0;
constexpr uint8_t DYNKOMM_ROUTE_ETHERNET = 240;
constexpr uint8_t DYNKOMM_ROUTE_LOCAL_SOCKET = 241;
constexpr uint16_t DYNKOMM_FLAG_OFFLINE = 0x0001;
// FIFO table side states.
constexpr uint32_t DYNKOMM_STATE_RESERVED = 0;
constexpr uint32_t DYNKOMM_STATE_PREPARED = 1;
constexpr uint32_t DYNKOMM_STATE_ACTIVE = 2;
// Slot geometry accepted from other units: the largest slot is what one data record can carry
// in a 1472-byte datagram beside its 8-byte header; the slot area bound sits well above the
// largest FIFO any consumer asks for (512 slots of the largest slot).
constexpr uint16_t DYNKOMM_SLOT_SIZE_MIN = 4;
constexpr uint16_t DYNKOMM_SLOT_SIZE_MAX = 1464;
constexpr uint32_t DYNKOMM_SLOT_COUNT_MAX = 32768;
constexpr size_t DYNKOMM_SLOT_AREA_MAX = 4u << 20;
static_assert(DYNKOMM_SLOT_SIZE_MAX % 4 == 0 && DYNKOMM_SLOT_SIZE_MAX + 8 == 1472);
static_assert(512u * DYNKOMM_SLOT_SIZE_MAX < DYNKOMM_SLOT_AREA_MAX);
static_assert((DYNKOMM_SLOT_COUNT_MAX & (DYNKOMM_SLOT_COUNT_MAX - 1)) == 0 && DYNKOMM_SLOT_COUNT_MAX <= 0xFFFF);
constexpr int DYNKOMM_ERR_MEM_SIZE = 8;
constexpr int DYNKOMM_ERR_HEADER_WORDS = 10;
constexpr uint16_t DYNKOMM_ERR_LOCAL_FOREIGN_SERVER = 0xE000;
static_assert((DYNKOMM_ERR_MEM_SIZE & (DYNKOMM_ERR_MEM_SIZE - 1)) == 0);

// ---- system log priorities (facility 18) ----------------------------------------
constexpr int KFX_LOG_CRIT = 146;
constexpr int KFX_LOG_ERR = 147;
constexpr int KFX_LOG_WARN = 148;
constexpr int KFX_LOG_INFO = 150;
constexpr int KFX_LOG_DEBUG = 151;

// ---- discovery (the network transport's own record of every unit) -----------------------------
constexpr uint16_t BC2_PROTOCOL_VERSION = 0x0205;
constexpr uint32_t BC2_DISCOVERY_GROUP = 0xEFEFEFC8;   // 239.239.239.200
constexpr uint16_t BC2_DISCOVERY_PORT = 9850;
constexpr uint16_t BC2_DISCOVERY_TX_PORT = 9851;       // + own port offset
constexpr uint32_t BC2_TIMEOUT_MS = 1000;              // announced: offline after this silence
constexpr uint32_t BC2_PERIOD_MS = 200;                // announced: one record per period
constexpr size_t BC2_RECV_MAX = 1000;                  // bytes read per datagram
// The announced time-out is kept below this, so the countdown (time-out + one period, signed
// 32 bits) cannot overflow.
constexpr uint32_t BC2_TIMEOUT_CAP_MS = 0x7FFFFFFFu - BC2_PERIOD_MS;
constexpr int BC2_HOSTS = 66;                          // 0..63 PIDs, 64 unused, 65 command multicast
constexpr int BC2_HOST_MC = 65;
// Record layout (big-endian fields).
constexpr size_t BC2_RECORD_SIZE = 60;
constexpr size_t BC2_RECORD_MIN = 56;                  // the shortest record of an old sender
constexpr size_t BC2_RECORD_V0202_MIN = 57;            // shorter: a sender of version 0x0200
constexpr size_t BC2_OFF_ADDR = 0, BC2_OFF_PID = 10, BC2_OFF_TIMEOUT = 12, BC2_OFF_DETECT = 24,
                 BC2_OFF_CI_MASK = 32, BC2_OFF_DK_MASK = 40, BC2_OFF_PERIOD = 48, BC2_OFF_COUNTER = 52,
                 BC2_OFF_VERSION = 56, BC2_OFF_PORT_OFFSET = 58;
static_assert(BC2_OFF_PORT_OFFSET + 2 == BC2_RECORD_SIZE && BC2_OFF_VERSION == BC2_RECORD_MIN);
static_assert(BC2_RECV_MAX >= BC2_RECORD_SIZE && BC2_HOST_MC < BC2_HOSTS && PID_COUNT < BC2_HOST_MC);
// Protocol features by version (BC2_getRemoteCapabilty), and the channels' own thresholds.
constexpr uint16_t BC2_FEATURE_FROM[] = {0x0202, 0x0203, 0x0204};
constexpr uint16_t BC2_VERSION_OLDEST = 0x0200;        // what a short record announces
constexpr uint16_t BC2_VERSION_PORT_OFFSET = 0x0202;   // the record carries the port offset
constexpr uint16_t BC2_VERSION_SLOT_PORTS = 0x0205;    // connect to the listener of one's slot

// ---- channels between units -------------------------------------------------------------------
constexpr int BC2_CH_CI = 0, BC2_CH_DK = 1, BC2_CH_TYPES = 2;
constexpr uint16_t BC2_CI_PORT = 9860, BC2_DK_PORT = 9861;          // + offset + slot x 20
constexpr uint16_t BC2_CI_LOCAL_PORT = 9862, BC2_DK_LOCAL_PORT = 9863; // to peers below 0x0205
constexpr uint16_t BC2_ONLINE_UDP_PORT = 9852;                     // + the peer's offset
constexpr int BC2_LISTENERS = 5, BC2_SLOT_PORT_STEP = 20, BC2_SLOT_OFFSET_STEP = 100;
constexpr int BC2_BACKLOG = 10;
constexpr int BC2_CONNECT_TIMEOUT_MS = 1000;                        // a refused or lost connect
constexpr int BC2_SOCK_TOS = 16;                                    // low delay
constexpr int BC2_SOCK_BUFFER = 23360;
constexpr uint32_t BC2_CI_MC_GROUP = 0xEFEFEFC9;                    // 239.239.239.201
constexpr uint16_t BC2_CI_MC_PORT = 9870;
// Channel states.
constexpr uint16_t BC2_STATE_FAILED = 0, BC2_STATE_DISCONNECTED = 2, BC2_STATE_CONNECTED = 3,
                   BC2_STATE_CONNECTING = 4;
constexpr int BC2_SOCKETS_MAX = 200;                                // the socket registry
constexpr int BC2_ERRNO_NO_SLOT = 35, BC2_ERRNO_BAD_FD = 9;         // the registry's refusals

// ---- transport tasks (priority, stack bytes) -----------------------------------------------------
constexpr int BC2_PRIO_CI_DAEMON = 74, BC2_PRIO_DK_DAEMON = 79, BC2_PRIO_MC_LISTEN = 75,
              BC2_PRIO_MC_SEND = 76, BC2_PRIO_CI_MC_LISTEN = 77, BC2_PRIO_DK_UDP_LISTEN = 78,
              BC2_PRIO_RECV = 77;
constexpr size_t BC2_STACK = 5000, BC2_STACK_LARGE = 10000;
constexpr unsigned BC2_DATA_CPU_MASK = 1u << 0;                     // data-channel tasks: core 0

// ---- system log priorities of the transport (facilities 17 and 19) ----------------------------
constexpr int BC2_LOG17_DEBUG = 143;
constexpr int BC2_LOG_ERR = 155, BC2_LOG_WARN = 156, BC2_LOG_INFO = 158, BC2_LOG_DEBUG = 159;

// ---- channel framing and send buffers ----------------------------------------------------------
constexpr size_t SERNET_HEADER_SIZE = 8;                // destination u16, length u16, handle u32
constexpr size_t SERNET_HALF = 1472;                    // one send; the payload of one UDP datagram
constexpr size_t SERNET_BUFFER_BYTES = 2 * SERNET_HALF;
constexpr size_t SERNET_DISCARD_MAX = 512;              // payload read and dropped for an unknown handle
constexpr size_t CI_RECV_PAYLOAD_MAX = 504;             // a longer command payload is read and dropped
constexpr size_t CI_MC_RECV_MAX = 512;                  // bytes read per command multicast datagram
constexpr int SERNET_TYPE_ONLINE = 0, SERNET_TYPE_OFFLINE = 1, SERNET_TYPES = 2;
constexpr uint16_t SERNET_VERSION_ONLINE_UDP = 0x0201;  // older peers take online data on the channel
// A command that cannot go onto its channel within this bound closes the channel: a part sent
// alone would leave the peer out of step.
constexpr int CI_SEND_BOUND_MS = 200;
// Send buffer error states (one log line per episode).
constexpr uint8_t SERNET_ERR_NONE = 0, SERNET_ERR_SEND = 1, SERNET_ERR_PARTIAL = 2;
static_assert(SERNET_HALF == DYNKOMM_SLOT_SIZE_MAX + SERNET_HEADER_SIZE, "a record of the largest slot fills a half");
static_assert(SERNET_BUFFER_BYTES <= 0xFFFF && CI_HEADER_SIZE + CI_RECV_PAYLOAD_MAX <= 1024);
// Command codes a unit may send to all units on the command multicast group; anything else
// arriving there is dropped.
constexpr uint16_t CI_MC_CODES[] = {0x0600, 0x0602, 0x0603, 0x1200, 0x1204, 0x1205, 0x1206, 0x1207,
                                    0x1208, 0x1209, 0x120A, 0x120B, 0x1500};

// ---- data paths and raster senders --------------------------------------------------------------
constexpr int SERNET_LISTS = 20;                        // one sender list per raster index
constexpr uint16_t SERNET_CMD_OPEN_PATH = 0x0300, SERNET_CMD_CLOSE_PATH = 0x0301, SERNET_CMD_TIDY = 0x1100;
// 0x0300 (offsets from the message start); payload length 20.
constexpr size_t SN_OFF_SERVER = 20, SN_OFF_REQUESTER = 22, SN_OFF_RASTER = 24, SN_OFF_SLOT_SIZE = 26,
                 SN_OFF_LIST = 28, SN_OFF_SLOT_COUNT = 32, SN_OFF_FLAGS = 34;
constexpr uint16_t SN_OPEN_PAYLOAD = 20;
// 0x0301; payload length 8.
constexpr size_t SN_OFF_CLOSE_FIFO = 20, SN_OFF_CLOSE_PID = 24, SN_OFF_CLOSE_DST = 26;
constexpr uint16_t SN_CLOSE_PAYLOAD = 8;
static_assert(SN_OFF_FLAGS + 2 + 4 == CI_HEADER_SIZE + SN_OPEN_PAYLOAD);
// Closed receiving FIFOs wait this many 1 s hooks before their memory goes, so that a delivery
// that resolved the handle before the close has ended.
constexpr int SERNET_RETIRE_TICKS = 2;
constexpr int SERNET_RETIRED_MAX = 1024;
