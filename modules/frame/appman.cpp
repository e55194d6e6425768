// Process identity kept for the whole process once start-up has read it.
#include "appman.h"

// Until the process parameters are read the identity is that of PID 0 on no address.
uint32_t RtpIndex = 0;
uint8_t ApplMan_PID = 0;
uint16_t app_pid = 0;
char device_ip_addr[20] = "0.0.0.0";

int RtpManUsr_setIndex(uint32_t index) {
  RtpIndex = index;
  return 1;
}

uint32_t RtpManUsr_getIndex() { return RtpIndex; }
