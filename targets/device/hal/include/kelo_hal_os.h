// Kernel hooks of the hardware layer.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Logs "Init OK" (tag "KeloHalOs").
void kelo_hal_os_init(void);

// Idle hook: waits for an interrupt while sleep is available.
void vApplicationIdleHook(void);

#ifdef __cplusplus
}
#endif
