// Power line of the front LED matrix (PB12): an output that switches the
// matrix supply, read back as an input and watched for edges (another party
// pulling it low switches the matrix off).
#pragma once

#include <stdbool.h>

#include "kelo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Edge interrupt on both edges with pull-up, then push-pull output (the EXTI
// routing and triggers stay in force).
void kelo_hal_display_power_pin_init(void);
// Drives the line high (matrix on) / low (matrix off).
void kelo_hal_display_power_enable(void);
void kelo_hal_display_power_disable(void);
// The line's input level.
bool kelo_hal_display_power_pin_read(void);
// Stores the edge callback and unmasks the line (fatal if one is already set).
void kelo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void kelo_hal_display_power_pin_interrupt_enable(void);
void kelo_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
