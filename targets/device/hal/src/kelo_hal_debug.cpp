/*
 * Sets or clears the two DBGMCU_CR bits that keep the debug connection usable while the chip is in
 * Stop or Standby.
 */
#include "kelo_hal_debug.h"

#include <mmio/mmio.h>

#include "stm32u5.h"

extern "C" {

void kelo_hal_debug_enable(void) {
    mmio_set_bits32(DBGMCU_CR, DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

void kelo_hal_debug_disable(void) {
    mmio_clear_bits32(DBGMCU_CR, DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

}  // extern "C"
