// A process over the kernel side that logs, leaves a task running, waits for the shutdown request and returns 7.
#include <cstdio>
#include <cstring>

#include "rtos.h"

namespace {
constexpr int RECORDS = 500;

long spin(long, long, long, long, long, long, long, long, long, long) {
  for (;;) taskDelay(1);
}
}  // namespace

int main() {
  SEM_ID post = semOpen("/SemPostDrive0", SEM_TYPE_BINARY, 0, SEM_Q_FIFO, OM_CREATE, nullptr);
  MSG_Q_ID q = msgQOpen("/syslogq", 0, 0, 0, 0, nullptr);
  if (!post || !q) return 1;
  taskSpawn("tSpin", 100, 0, 0, spin);
  uint8_t rec[264] = {};
  uint32_t prio = 150;
  memcpy(rec, &prio, 4);
  for (int i = 0; i < RECORDS; i++) {
    snprintf(reinterpret_cast<char*>(rec + 64), 200, "probe record %d", i);
    msgQSend(q, rec, 264, NO_WAIT, MSG_PRI_NORMAL);
  }
  printf("probe ready\n");
  fflush(stdout);
  semTake(post, WAIT_FOREVER);
  // Queued right before returning: the exit path must still write these.
  for (int i = 0; i < RECORDS; i++) {
    snprintf(reinterpret_cast<char*>(rec + 64), 200, "late record %d", i);
    msgQSend(q, rec, 264, NO_WAIT, MSG_PRI_NORMAL);
  }
  return 7;
}
