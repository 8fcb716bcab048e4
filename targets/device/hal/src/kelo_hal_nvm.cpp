#include "kelo_hal_nvm.h"

#include <mmio/mmio.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo_hal_debug.h"
#include "stm32u5.h"

namespace {

uint32_t nvm_read(uint32_t offset) {
    return mmio_read32(BKPSRAM_BASE + offset);
}

void nvm_write(uint32_t offset, uint32_t value) {
    mmio_write32(BKPSRAM_BASE + offset, value);
}

}  // namespace

extern "C" {

void kelo_hal_nvm_reset(void) {
    for (uint32_t offset = 0; offset < KELO_HAL_NVM_SIZE; offset += 4) {
        nvm_write(offset, 0);
    }
    nvm_write(KELO_HAL_NVM_OFFSET_MAGIC, KELO_HAL_NVM_MAGIC);
    nvm_write(KELO_HAL_NVM_OFFSET_VERSION, KELO_HAL_NVM_VERSION);
    nvm_write(KELO_HAL_NVM_OFFSET_FLAGS, 0);
    nvm_write(KELO_HAL_NVM_OFFSET_BOOT_MODE, KeloHalNvmBootModeNormal);
}

void kelo_hal_nvm_init_early(void) {
    mmio_set_bits32(RCC_AHB3ENR, RCC_AHB3ENR_PWREN);
    mmio_set_bits32(PWR_DBPR, PWR_DBPR_DBP);
    while (!(mmio_read32(PWR_DBPR) & PWR_DBPR_DBP)) {
    }
    if (nvm_read(KELO_HAL_NVM_OFFSET_MAGIC) != KELO_HAL_NVM_MAGIC ||
        nvm_read(KELO_HAL_NVM_OFFSET_VERSION) != KELO_HAL_NVM_VERSION) {
        kelo_hal_nvm_reset();
    }
    if (kelo_hal_nvm_is_flag_set(KeloHalNvmFlagDebug)) {
        kelo_hal_debug_enable();
        kelo_log_set_level(KeloLogLevelDebug);
    } else {
        kelo_hal_debug_disable();
        kelo_log_set_level(KeloLogLevelDefault);
    }
}

void kelo_hal_nvm_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalNvm", "Init OK");
}

KeloHalNvmBootMode kelo_hal_nvm_get_boot_mode(void) {
    return (KeloHalNvmBootMode)(nvm_read(KELO_HAL_NVM_OFFSET_BOOT_MODE) & 0xFFu);
}

void kelo_hal_nvm_set_boot_mode(KeloHalNvmBootMode mode) {
    // Replaces the low byte and keeps the upper 24 bits of the word.
    mmio_modify32(BKPSRAM_BASE + KELO_HAL_NVM_OFFSET_BOOT_MODE, 0xFFu, (uint32_t)mode & 0xFFu);
}

bool kelo_hal_nvm_is_flag_set(KeloHalNvmFlag flag) {
    // The flags share one 32-bit word, so a larger number would shift out of range.
    kelo_check((unsigned)flag < 32u);
    return nvm_read(KELO_HAL_NVM_OFFSET_FLAGS) & (1u << flag);
}

void kelo_hal_nvm_set_flag(KeloHalNvmFlag flag, bool set) {
    kelo_check((unsigned)flag < 32u);
    uint32_t bit = 1u << flag;
    mmio_modify32(BKPSRAM_BASE + KELO_HAL_NVM_OFFSET_FLAGS, bit, set ? bit : 0u);
}

}  // extern "C"
