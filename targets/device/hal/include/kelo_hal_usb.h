// USB high-speed port: clocks, PHY and pins only (no device stack runs).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void kelo_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
