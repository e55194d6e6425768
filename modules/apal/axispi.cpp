// AXI SPI driver: starts the core, serialises transfers with a mutex and waits for each completion, which the kernel side
// forwards as interrupt messages to the module's interrupt task.
#include <atomic>
#include <cstdio>

#include "apal_config.h"
#include "board.h"
#include "clock.h"
#include "errno_text.h"
#include "rtos.h"
#include "rtpman.h"
#include "spi.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_WARNING = 148, PRIO_ERROR_19 = 155;
constexpr uint32_t SRR_RESET = 0x0A;
constexpr uint32_t CR_IDLE = 0x1E6, CR_LOADING = 0x1E0, CR_RUNNING = 0x080;
constexpr uint32_t CR_MODE = 0x006, CR_CPOL = 0x008, CR_CPHA = 0x010;
constexpr uint32_t IRQ_ENABLES = 0x0C, DGIER_ENABLE = 0x80000000u;
constexpr uint32_t SR_RX_EMPTY = 1u << 0, SS_NONE = 0xFFFF;
constexpr int QUEUE_MSGS = 10, QUEUE_MSG_BYTES = 4;
constexpr int TASK_PRIORITY = 28;
constexpr size_t TASK_STACK = 10000;
constexpr int WAIT_TICKS = (AXISPI_COMPLETION_WAIT_MS * PLAT_TICK_RATE_HZ + 999) / 1000;
static_assert(WAIT_TICKS >= 2, "at least one whole tick of waiting");

// Mode bits by phase/polarity setting (settings 1 and 2 are the same).
constexpr uint32_t MODE_BITS[AXISPI_SETTINGS] = {CR_MODE, CR_MODE | CR_CPHA, CR_MODE | CR_CPHA,
                                                 CR_MODE | CR_CPHA | CR_CPOL};

struct AxiSpi_State {
  bool ready = false;
  SEM_ID SPI_SemM = nullptr;
  // Read by the interrupt task at every completion, so a new start's semaphore is the one given.
  std::atomic<SEM_ID> SPI_IRQSemB{nullptr};
  TASK_ID task = TASK_ID{0};
  MSG_Q_ID queue = nullptr;
  char task_name[24] = {};
  char queue_name[24] = {};
};
AxiSpi_State g_state[AXISPI_MODULES];

struct AxiSpi_ConfigEntry {
  uint64_t base;
  uint32_t chip_selects;
  int irq;
};
constexpr AxiSpi_ConfigEntry AxiSpi_Config[AXISPI_MODULES] = {{AXISPI_BASE, AXISPI_CHIP_SELECTS, AXISPI_IRQ}};

void wr(uint32_t m, uint32_t off, uint32_t v) { board_write32(AxiSpi_Config[m].base + off, v); }
uint32_t rd(uint32_t m, uint32_t off) { return board_read32(AxiSpi_Config[m].base + off); }

// One transfer of frames of type T; who names the function in its messages.
template <typename T>
bool write_read(const char* who, spi_device_t dev, uint32_t setting, const T* tx, T* rx, uint32_t n) {
  if (spi_driver_of(dev) != SPI_DRIVER_AXI) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): Driver mismatch get: %u expected: %u)", who, dev, spi_driver_of(dev),
            static_cast<unsigned>(SPI_DRIVER_AXI));
    return false;
  }
  const uint32_t m = spi_module_of(dev), cs = spi_cs_of(dev);
  if (m >= AXISPI_MODULES) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): Module invalid (%u >= %u)", who, dev, m, AXISPI_MODULES);
    return false;
  }
  if (cs >= AxiSpi_Config[m].chip_selects) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): ChipSelect invalid (%u >= %u)", who, dev, cs,
            AxiSpi_Config[m].chip_selects);
    return false;
  }
  if (n > AXISPI_FRAMES_MAX) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): Buffer size exceeded (%u > %u)", who, dev, n, AXISPI_FRAMES_MAX);
    return false;
  }
  if (n == 0) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): Buffer cannot be 0", who, dev);
    return false;
  }
  if (setting >= AXISPI_SETTINGS) {
    syslogx(PRIO_ERROR, "%s (Device = 0x%04x): Invalid phase/polarity setting #%u", who, dev, setting);
    return false;
  }
  AxiSpi_State& s = g_state[m];
  if (!s.SPI_SemM || semTake(s.SPI_SemM, WAIT_FOREVER) != OK) {
    syslogx(PRIO_WARNING, "%s (Device = 0x%04x): reentrant call and timeout?", who, dev);
    return false;
  }
  const uint32_t mode = MODE_BITS[setting];
  SEM_ID done = s.SPI_IRQSemB.load();
  (void)semTake(done, NO_WAIT); // a completion left from an earlier transfer is not ours
  wr(m, AXISPI_R_SPISSR, SS_NONE);
  wr(m, AXISPI_R_SPICR, CR_LOADING | mode);
  for (uint32_t i = 0; i < n; i++) wr(m, AXISPI_R_DTR, tx ? tx[i] : 0);
  wr(m, AXISPI_R_SPISSR, SS_NONE & ~(1u << cs));
  wr(m, AXISPI_R_SPICR, CR_RUNNING | mode);
  bool ok = false;
  // Bounded: a lost interrupt or a dead interrupt task fails this transfer, not every later one.
  if (semTake(done, WAIT_TICKS) != OK) {
    syslogx(PRIO_WARNING, "%s (Device = 0x%04x): Unexpected internal with ISR Semaphore", who, dev);
  } else if ((rd(m, AXISPI_R_SPISR) & SR_RX_EMPTY) || rd(m, AXISPI_R_RX_OCCUPANCY) + 1 != n) {
    syslogx(PRIO_WARNING, "%s (Device = 0x%04x): Did not receive the expected number of bytes", who, dev);
  } else {
    for (uint32_t i = 0; i < n; i++) {
      uint32_t v = rd(m, AXISPI_R_DRR);
      if (rx) rx[i] = static_cast<T>(v);
    }
    ok = true;
  }
  wr(m, AXISPI_R_SPISSR, SS_NONE);
  wr(m, AXISPI_R_SPICR, CR_IDLE);
  (void)semGive(s.SPI_SemM);
  return ok;
}

// A semaphore left from an earlier start is deleted before its replacement is made.
// A give to a deleted semaphore fails harmlessly, so the interrupt task may still hold the old one.
bool remake(SEM_ID* sem, SEM_ID (*make)(), const char* name, uint32_t m) {
  if (*sem) {
    syslogx(PRIO_WARNING, "AxiSpi_Init(): %s is already created on module #%u", name, m);
    (void)semDelete(*sem);
    *sem = nullptr;
  }
  *sem = make();
  return *sem != nullptr;
}
bool remake(std::atomic<SEM_ID>* sem, SEM_ID (*make)(), const char* name, uint32_t m) {
  SEM_ID v = sem->load();
  bool ok = remake(&v, make, name, m);
  sem->store(v);
  return ok;
}
SEM_ID make_mutex() { return semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE); }
SEM_ID make_completion() { return semBCreate(SEM_Q_PRIORITY, SEM_EMPTY); }
}  // namespace

bool AxiSpi_Init(uint32_t m) {
  if (m >= AXISPI_MODULES) return false;
  AxiSpi_State& s = g_state[m];
  if (s.ready) syslogx(PRIO_WARNING, "AxiSpi_Init(): Module #%u is already ready", m);
  s.ready = false;
  wr(m, AXISPI_R_SRR, SRR_RESET);
  if (!remake(&s.SPI_SemM, make_mutex, "SPI_SemM", m)) {
    syslogx(PRIO_WARNING, "AxiSpi_Init(): SemMCreate SPI_SemM error on module #%u", m);
    return false;
  }
  if (!remake(&s.SPI_IRQSemB, make_completion, "SPI_IRQSemB", m)) {
    syslogx(PRIO_WARNING, "AxiSpi_Init(): SemBCreate SPI_IRQSemB error on module #%u", m);
    return false;
  }
  snprintf(s.queue_name, sizeof s.queue_name, "/IsrQ_AxiSpi_%u", m);
  snprintf(s.task_name, sizeof s.task_name, "AxiSpiTask_%u", m);
  if (!s.queue) s.queue = msgQOpen(s.queue_name, QUEUE_MSGS, QUEUE_MSG_BYTES, MSG_Q_FIFO, OM_CREATE, nullptr);
  if (!s.queue) {
    syslogx(PRIO_ERROR_19, "AxiSpi_Init(): msgQOpen failed : %s", errno_text(errnoGet()));
    return false;
  }
  // An interrupt task of an earlier start that still runs serves this one: a second would race it
  // for the messages.
  if (s.task == TASK_ID{0} || taskIdVerify(s.task) != OK) {
    s.task = taskSpawn(s.task_name, TASK_PRIORITY, VX_FP_TASK, TASK_STACK, AxiSpi_task, static_cast<long>(m), 0, 0,
                       0, 0, 0, 0, 0, 0, 0);
    if (s.task == TASK_ID_ERROR) {
      s.task = TASK_ID{0};
      syslogx(PRIO_ERROR_19, "AxiSpi_Init(): create %s failed", s.task_name);
      return false;
    }
  }
  wr(m, AXISPI_R_SPICR, CR_IDLE);
  wr(m, AXISPI_R_IPIER, IRQ_ENABLES);
  wr(m, AXISPI_R_DGIER, DGIER_ENABLE);
  s.ready = true;
  return true;
}

long AxiSpi_task(long module, long, long, long, long, long, long, long, long, long) {
  const uint32_t m = static_cast<uint32_t>(module);
  if (m >= AXISPI_MODULES) return -1;
  AxiSpi_State& s = g_state[m];
  const uint64_t status = AxiSpi_Config[m].base + AXISPI_R_IPISR;
  // The kernel side reads the status and writes it back, which acknowledges the core.
  if (RtpManUsrIntr_Connect(AxiSpi_Config[m].irq, s.queue_name, status, status, 0xFFFFFFFFu, 0) == -1) {
    syslogx(PRIO_ERROR_19, "AxiSpi_task[%d] Error opening queue named '%s',  exiting: %s", static_cast<int>(m),
            s.queue_name, errno_text(errnoGet()));
    return -1;
  }
  for (;;) {
    uint32_t msg = 0;
    if (msgQReceive(s.queue, &msg, sizeof msg, WAIT_FOREVER) == ERROR) {
      syslogx(PRIO_ERROR_19, "AxiSpi_task[%d] Error receiving from queue, exiting: %s", static_cast<int>(m),
              errno_text(errnoGet()));
      return -1;
    }
    (void)semGive(s.SPI_IRQSemB.load());
  }
}

bool AxiSpi_WriteReadByte(spi_device_t dev, uint32_t setting, const uint8_t* tx, uint8_t* rx, uint32_t count) {
  return write_read("AxiSpi_WriteReadByte", dev, setting, tx, rx, count);
}

bool AxiSpi_WriteReadWord(spi_device_t dev, uint32_t setting, const uint16_t* tx, uint16_t* rx, uint32_t count) {
  return write_read("AxiSpi_WriteReadWord", dev, setting, tx, rx, count);
}
