// NS4168 class-D audio amplifier: its enable line.
#pragma once

#include "kelo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

// A handle for the amplifier on `gpio_pin` (from the system heap; never freed).
NS4168* ns4168_alloc(const GpioPin* gpio_pin);

// Drives the enable pin low, then makes it a push-pull output: amplifier off.
void ns4168_init(NS4168* handle);

#ifdef __cplusplus
}
#endif
