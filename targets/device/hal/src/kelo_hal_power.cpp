/*
 * Resets the system or the chip behind the 917 pins, and counts the requests that keep the idle
 * task awake.
 */
#include "kelo_hal_power.h"

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"

static KeloHalPower power = {0};

extern "C" {

void kelo_hal_power_reset(void) {
    kelo_hal_cortex_system_reset();
}

void kelo_hal_power_reset_917(bool to_dfu) {
    // Levels are set before the pins become outputs, so neither line dips low at the switch.
    kelo_hal_gpio_write(&gpio_917_swo, true);
    kelo_hal_gpio_write(&gpio_917_rst, true);
    kelo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if (to_dfu) {
        // SWO is low before reset falls and stays low for 150 ms after it rises, so the level is
        // there when the chip starts.
        kelo_hal_gpio_write(&gpio_917_swo, false);
    }
    kelo_hal_gpio_write(&gpio_917_rst, false);
    kelo_delay_ms(20);
    kelo_hal_gpio_write(&gpio_917_rst, true);
    if (to_dfu) {
        kelo_delay_ms(150);
    }
    kelo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    kelo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

bool kelo_hal_power_sleep_available(void) {
    return power.insomnia == 0;
}

// Calls nest: sleep returns once each enter has its matching exit.
void kelo_hal_power_insomnia_enter(void) {
    KELO_CRITICAL_ENTER();
    kelo_check(power.insomnia < UINT8_MAX);
    power.insomnia++;
    KELO_CRITICAL_EXIT();
}

void kelo_hal_power_insomnia_exit(void) {
    KELO_CRITICAL_ENTER();
    kelo_check(power.insomnia > 0);
    power.insomnia--;
    KELO_CRITICAL_EXIT();
}

}  // extern "C"
