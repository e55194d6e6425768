// The host core that the unit's real-time threads share while host real-time priorities are on.
#pragma once

#include <pthread.h>

namespace rtos {
// Host real-time priorities: a task of priority p below 64 runs at HOST_RT_PRIO_TOP - p / 2; the
// tick thread runs above every task, as the clock interrupt does on the board, so that a tick's
// work is done before the tasks it releases take the core (one switch per release, not two).
constexpr int HOST_RT_PRIO_TOP = 40;
constexpr int HOST_RT_PRIO_TICK = HOST_RT_PRIO_TOP + 1;
// Tasks of a priority below HOST_RT_PRIO_END run as host real-time threads (with LOGGER_RT_PRIO=1).
constexpr int HOST_RT_PRIO_END = 64;
// host_rt_prio_of → the host real-time priority of a task's priority, -1 for an ordinary thread.
constexpr int host_rt_prio_of(int priority) { return priority < HOST_RT_PRIO_END ? HOST_RT_PRIO_TOP - priority / 2 : -1; }
static_assert(host_rt_prio_of(0) < HOST_RT_PRIO_TICK && host_rt_prio_of(HOST_RT_PRIO_END - 1) >= 1,
              "every real-time task stays below the tick and within the host's real-time range");
// Tasks of a base priority below HOST_RT_CORE_PRIO_END share the real-time core too, as ordinary
// threads that run while the urgent ones wait: what the tick's chain wakes every millisecond
// (input calculation, the measuring raster, the pretrigger buffer) then wakes on the core it is
// woken from, since a wake-up across host cores costs an interrupt between them, which on a
// virtual host is most of an idle unit's time. Background work (file copies, lap output) and the
// threads the layer did not start keep every core.
constexpr int HOST_RT_CORE_PRIO_END = 150;
inline bool host_rt_core_task(int priority) { return priority < HOST_RT_CORE_PRIO_END; }
// host_rt_wanted → true with LOGGER_RT_PRIO=1: the most urgent tasks (priority below 64: the
// tick notifier, the 1 ms raster, the input sampling, the watchdog) then run as host real-time
// threads where the host grants it, so host load does not delay them. The effective priority
// counts: a task lent one by a mutex waiter runs as urgently.
bool host_rt_wanted();
// host_core_follow: thread runs on the real-time core when rt (the tick, or a task that
// host_rt_core_task names), else on every core the process started with. *on_core tells
// what was set last; force sets the cores even when it says they are set already (a new thread
// inherits the cores of the thread that made it). Nothing happens while the tasks' own core
// masks are applied (LOGGER_PIN_CORES=1) or the process started on a single core.
void host_core_follow(pthread_t thread, bool rt, bool* on_core, bool force);
// host_core_of_rt → the real-time core (LOGGER_RT_CPU, or by default the last core the process
// started with), -1 when threads are not moved.
int host_core_of_rt();
}  // namespace rtos
