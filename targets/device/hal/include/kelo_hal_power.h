// Ways out of the image and the co-processor's reset lines.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t insomnia;  // sleep is allowed only while 0
} KeloHalPower;

// Immediate system reset of the microcontroller; never returns.
__attribute__((noreturn)) void kelo_hal_power_reset(void);

// Resets the Si917 co-processor: boot pin PC7 and reset pin PA4 driven high as
// push-pull outputs; with `to_dfu` the boot pin goes low; reset low for 20 ms,
// then high; with `to_dfu` another 150 ms; then both pins analog (released).
// Needs the kernel (it sleeps).
void kelo_hal_power_reset_917(bool to_dfu);

// True while no insomnia holder keeps the core awake.
bool kelo_hal_power_sleep_available(void);

// Holds off / allows again the idle wait for interrupt. Unbalanced exit is a
// fatal check.
void kelo_hal_power_insomnia_enter(void);
void kelo_hal_power_insomnia_exit(void);

#ifdef __cplusplus
}
#endif
