// State retained in backup SRAM across resets while the device is powered.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELO_HAL_NVM_MAGIC 0xB00B0005u
#define KELO_HAL_NVM_VERSION 1u

typedef enum {
    KeloHalNvmFlagDebug = 0,
    KeloHalNvmFlagDetailedFilename = 1,
    KeloHalNvmFlagStorageFormatInternal = 2,
} KeloHalNvmFlag;

typedef enum {
    KeloHalNvmBootModeNormal = 0,
    KeloHalNvmBootModeUpdate = 1,
} KeloHalNvmBootMode;

// Byte layout fixed at the start of backup SRAM (24 bytes, little-endian):
// 0 magic, 4 version, 8 flags, 12 boot mode (one byte, 13-15 zero), 16 fault
// data, 20 switch position.
#define KELO_HAL_NVM_OFFSET_MAGIC 0u
#define KELO_HAL_NVM_OFFSET_VERSION 4u
#define KELO_HAL_NVM_OFFSET_FLAGS 8u
#define KELO_HAL_NVM_OFFSET_BOOT_MODE 12u
#define KELO_HAL_NVM_OFFSET_FAULT_DATA 16u
#define KELO_HAL_NVM_OFFSET_SWITCH_POS 20u
#define KELO_HAL_NVM_SIZE 24u

// Power-controller clock and backup-domain write access; a record with a wrong
// magic or version is reset to the default (boot mode Normal, no flags). The
// debug flag selects debug in low-power modes and the Debug log level.
void kelo_hal_nvm_init_early(void);

// Logs "Init OK" (tag "KeloHalNvm").
void kelo_hal_nvm_init(void);

// Rewrites the record to its default.
void kelo_hal_nvm_reset(void);

KeloHalNvmBootMode kelo_hal_nvm_get_boot_mode(void);
void kelo_hal_nvm_set_boot_mode(KeloHalNvmBootMode mode);

// `flag` above 31 is a fatal check.
bool kelo_hal_nvm_is_flag_set(KeloHalNvmFlag flag);
void kelo_hal_nvm_set_flag(KeloHalNvmFlag flag, bool set);

#ifdef __cplusplus
}
#endif
