/*
 * Prepares clock, pins, power and PHY of the high-speed USB port; it is a one-time setup with no
 * USB traffic.
 */
#include "kelo_hal_usb.h"

#include <mmio/mmio.h>

#include "kelo_hal_bus.h"
#include "kelo_hal_gpio.h"
#include "stm32u5.h"

extern "C" {

void kelo_hal_usb_init(void) {
    mmio_clear_bits32(RCC_CCIPR2, RCC_CCIPR2_OTGHSSEL_Msk);
    // PHY reference clock: 16 MHz (CLKSEL 0b0011).
    mmio_modify32(SYSCFG_OTGHSPHYCR, 0xFu << 2, 0x3u << 2);
    kelo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, 10);
    kelo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, 10);
    kelo_hal_bus_enable(KeloHalBusOTG);
    kelo_hal_bus_enable(KeloHalBusOTGHSPHY);
    // The USB supply is declared valid and its power and booster are switched on before the next
    // write enables the PHY, which needs both.
    mmio_set_bits32(PWR_SVMCR, PWR_SVMCR_USV);
    mmio_set_bits32(PWR_VOSR, PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN);
    mmio_set_bits32(SYSCFG_OTGHSPHYCR, 1u << 0);
    mmio_modify32(OTG_HS_GUSBCFG, 1u << 21, (1u << 23) | (1u << 24));
}

}  // extern "C"
