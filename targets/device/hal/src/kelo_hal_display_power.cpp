/*
 * Drives the front display power-enable pin through the GPIO layer and lets a callback watch the
 * same pin. The pin init comes first, as it sets up both the EXTI line and the output mode.
 */
#include "kelo_hal_display_power.h"

extern "C" {

void kelo_hal_display_power_pin_init(void) {
    // This call routes the EXTI line and selects both edges. The next one turns the pin into an
    // output but leaves routing and edges in place, so a callback attached later still sees level
    // changes.
    kelo_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp,
                       GpioSpeedLow);
    kelo_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp,
                       GpioSpeedLow);
}

void kelo_hal_display_power_enable(void) {
    kelo_hal_gpio_write(&gpio_front_display_power_en, true);
}

void kelo_hal_display_power_disable(void) {
    kelo_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool kelo_hal_display_power_pin_read(void) {
    return kelo_hal_gpio_read(&gpio_front_display_power_en);
}

void kelo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    kelo_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void kelo_hal_display_power_pin_interrupt_enable(void) {
    kelo_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void kelo_hal_display_power_pin_interrupt_disable(void) {
    kelo_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

}  // extern "C"
