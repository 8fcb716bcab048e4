// Debug interface in the chip's low-power modes (DBGMCU_CR DBG_STOP, DBG_STANDBY).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the debug interface alive in Stop and Standby (the crash path calls it).
void kelo_hal_debug_enable(void);

// Lets Stop and Standby switch the debug interface off.
void kelo_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
