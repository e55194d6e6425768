// Test helper: reads back what the system log client sent to "/syslogq" in this process.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "msgq.h"
#include "syslog.h"

class SyslogCapture {
public:
  // Binds the log client to its queue and drops whatever is waiting.
  SyslogCapture() {
    (void)syslog_queue_init();
    (void)syslog_init();
    queue_ = msgQOpen("/syslogq", SYSLOG_QUEUE_MSGS, SYSLOG_MSG_MAX, 0, 0, nullptr);
    (void)take();
  }
  // take → the records sent since the last take.
  std::vector<syslog_msg_t> take() {
    std::vector<syslog_msg_t> out;
    syslog_msg_t m;
    while (queue_ != nullptr && msgQReceive(queue_, &m, sizeof m, NO_WAIT) > 0)
      out.push_back(m);
    return out;
  }
  // has → true when a record since the last take holds text with this priority.
  bool has(int priority, const char* text) {
    for (const syslog_msg_t& m : take())
      if (static_cast<int>(m.priority) == priority && std::strstr(m.text, text) != nullptr)
        return true;
    return false;
  }

private:
  MSG_Q_ID queue_ = nullptr;
};
