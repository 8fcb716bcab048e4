/*
 * Allocates a handle for one control pin and drives that pin low as an output.
 */
#include "ns4168.h"

#include "kelo/check.h"
#include "kelo/memmgr.h"

extern "C" {

NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    kelo_check(gpio_pin != nullptr);
    NS4168* handle = (NS4168*)kelo_malloc(sizeof(NS4168));
    handle->gpio_pin = gpio_pin;
    return handle;
}

void ns4168_init(NS4168* handle) {
    kelo_check(handle != nullptr);
    // Low is set first, so the pin does not pulse high when it becomes an output.
    kelo_hal_gpio_write(handle->gpio_pin, false);
    kelo_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}

}  // extern "C"
