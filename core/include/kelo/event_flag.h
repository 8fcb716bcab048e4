// Event flags over a kernel event group: 24 usable bits (0x000001..0x800000);
// a flag at or above 0x1000000 is fatal in every operation.
#pragma once

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloEventFlag KeloEventFlag;

KeloEventFlag* kelo_event_flag_alloc(void);
// Fatal while an event loop watches it.
void kelo_event_flag_free(KeloEventFlag* instance);
// Flags after the change. From an interrupt the change is applied later by the
// kernel's timer task: returns `flags`, or KeloFlagErrorResource when it
// cannot be queued.
uint32_t kelo_event_flag_set(KeloEventFlag* instance, uint32_t flags);
// Flags before the change; same deferral from interrupts.
uint32_t kelo_event_flag_clear(KeloEventFlag* instance, uint32_t flags);
uint32_t kelo_event_flag_get(KeloEventFlag* instance);
// Flags when the wait ended (before clearing), or KeloFlagErrorResource
// (timeout 0) / KeloFlagErrorTimeout. Fatal in interrupt context.
uint32_t kelo_event_flag_wait(KeloEventFlag* instance, uint32_t flags, uint32_t options,
                              uint32_t timeout);

#ifdef __cplusplus
}
#endif
