#include "kelo_hal_resources.h"

#include <mmio/mmio.h>

#include "kelo_hal_bus.h"
#include "stm32u5.h"

extern "C" {

void kelo_hal_resources_init_early(void) {
    for (int bus = KeloHalBusGPIOA; bus <= KeloHalBusGPIOJ; bus++) {
        kelo_hal_bus_enable((KeloHalBus)bus);
    }
    // EXTI0..EXTI15 are lines 11..26: all in the first enable register.
    mmio_write32(NVIC_ISER0, 0xFFFFu << IRQN_EXTI0);
}

void kelo_hal_resources_deinit_early(void) {
    for (int bus = KeloHalBusGPIOA; bus <= KeloHalBusGPIOJ; bus++) {
        kelo_hal_bus_disable((KeloHalBus)bus);
    }
}

}  // extern "C"
