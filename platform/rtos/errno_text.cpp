// Texts of the layer's error numbers, falling back on the host's texts for POSIX codes.
#include "errno_text.h"

#include <cerrno>
#include <cstring>

namespace {
// Turns an error number into text: the table of the layer's own codes is searched first, 0 becomes
// "OK", and what is left goes to the host's strerror. errnoGet and errnoSet read and write errno,
// which the host keeps per thread.
struct ErrName {
  int code;
  const char* text;
};
// Each entry pairs a code with its own name. A layer code without an entry here falls through to
// strerror, which knows only the host's numbers.
constexpr ErrName ERR_NAMES[] = {
    {S_objLib_OBJ_ID_ERROR, "S_objLib_OBJ_ID_ERROR"},
    {S_objLib_OBJ_UNAVAILABLE, "S_objLib_OBJ_UNAVAILABLE"},
    {S_objLib_OBJ_DELETED, "S_objLib_OBJ_DELETED"},
    {S_objLib_OBJ_TIMEOUT, "S_objLib_OBJ_TIMEOUT"},
    {S_objLib_OBJ_NAME_CLASH, "S_objLib_OBJ_NAME_CLASH"},
    {S_objLib_OBJ_NOT_FOUND, "S_objLib_OBJ_NOT_FOUND"},
    {S_objLib_OBJ_OPERATION_UNSUPPORTED, "S_objLib_OBJ_OPERATION_UNSUPPORTED"},
    {S_objLib_OBJ_NO_RESOURCES, "S_objLib_OBJ_NO_RESOURCES"},
    {S_semLib_INVALID_OPTION, "S_semLib_INVALID_OPTION"},
    {S_semLib_INVALID_OPERATION, "S_semLib_INVALID_OPERATION"},
    {S_semLib_INVALID_INITIAL_COUNT, "S_semLib_INVALID_INITIAL_COUNT"},
    {S_msgQLib_INVALID_MSG_LENGTH, "S_msgQLib_INVALID_MSG_LENGTH"},
    {S_msgQLib_INVALID_QUEUE_TYPE, "S_msgQLib_INVALID_QUEUE_TYPE"},
    {S_taskLib_NAME_NOT_FOUND, "S_taskLib_NAME_NOT_FOUND"},
    {S_taskLib_ILLEGAL_PRIORITY, "S_taskLib_ILLEGAL_PRIORITY"},
    {S_taskLib_ILLEGAL_OPERATION, "S_taskLib_ILLEGAL_OPERATION"},
    {S_taskLib_TOO_MANY_TASKS, "S_taskLib_TOO_MANY_TASKS"},
    {S_iosLib_DEVICE_NOT_FOUND, "S_iosLib_DEVICE_NOT_FOUND"},
    {S_iosLib_DUPLICATE_DEVICE_NAME, "S_iosLib_DUPLICATE_DEVICE_NAME"},
    {S_eventLib_TIMEOUT, "S_eventLib_TIMEOUT"},
    {S_eventLib_NOT_ALL_EVENTS, "S_eventLib_NOT_ALL_EVENTS"},
};
}  // namespace

int errnoGet() { return errno; }

STATUS errnoSet(int err) {
  errno = err;
  return OK;
}

const char* errno_text(int err) {
  for (const ErrName& e : ERR_NAMES)
    if (e.code == err) return e.text;
  // Success is answered here because strerror(0) would give the host's own wording.
  if (err == 0) return "OK";
  return strerror(err);
}
