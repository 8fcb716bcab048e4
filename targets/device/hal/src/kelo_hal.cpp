/*
 * Brings the hardware layer up in two stages, early and full, and takes parts of the early stage
 * down again, in reverse order.
 */
#include "kelo_hal.h"

#include "kelo_hal_sdmmc.h"

extern "C" {

void kelo_hal_init_early(void) {
    kelo_hal_cortex_init_early();
    kelo_hal_clock_init_early();
    kelo_hal_bus_init_early();
    kelo_hal_dma_init_early();
    kelo_hal_resources_init_early();
    kelo_hal_os_init();
    kelo_hal_spi_config_init_early();
    kelo_hal_i2c_init_early();
    kelo_hal_rtc_init_early();
    kelo_hal_nvm_init_early();
}

void kelo_hal_deinit_early(void) {
    kelo_hal_rtc_deinit_early();
    kelo_hal_i2c_deinit_early();
    kelo_hal_resources_deinit_early();
    kelo_hal_dma_deinit_early();
    kelo_hal_bus_deinit_early();
    kelo_hal_clock_deinit_early();
}

void kelo_hal_init(void) {
    kelo_hal_mpu_init();
    // Needs the early stage: enabling SYSCFG checks that its reset bit, set by
    // kelo_hal_bus_init_early, is still set. Timers taken after this call count at the full core
    // speed.
    kelo_hal_clock_init();
    kelo_hal_nvm_init();
    kelo_hal_sdmmc_init(false);
    kelo_hal_random_init();
    kelo_hal_serial_control_init();
    kelo_hal_rtc_init();
    kelo_hal_interrupt_init();
    kelo_hal_flash_init();
    kelo_hal_spi_config_init();
    kelo_hal_i2c_init();
    kelo_hal_usb_init();
    kelo_hal_sai_init();
}

}  // extern "C"
