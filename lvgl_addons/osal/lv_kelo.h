// The display library's operating-system layer (lv_thread_*, lv_mutex_*,
// lv_thread_sync_*, lv_assert_handler) over the runtime. Its declarations are
// the library's own (lvgl.h); this header only names the layer's extras.
#pragma once

#include "kelo/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// The thread flag a waiting lv_thread_sync_wait sleeps on.
#define LV_KELO_SYNC_FLAG 1u

// Runtime priority of a library thread priority (LOWEST 14 .. HIGHEST 18);
// a value outside the library's range is fatal.
KeloThreadPriority lv_kelo_thread_priority(int prio);

#ifdef __cplusplus
}
#endif
