// SD/MMC card driver on SDMMC1: finds an eMMC device or an SD card, brings it
// to a 4-bit bus at the fastest clock its mode allows, and moves 512-byte
// blocks by the controller's DMA, one call at a time, within a time limit.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalSdVersion1 = 0,
    KeloHalSdVersion2 = 1,
} KeloHalSdVersion;

typedef enum {
    KeloHalSdTypeSC = 0,
    KeloHalSdTypeHCXC = 1,
    KeloHalSdTypeMMCLowCapacity = 2,
    KeloHalSdTypeMMCHighCapacity = 3,
} KeloHalSdType;

typedef enum {
    KeloHalSdSpeedNormal = 0,
    KeloHalSdSpeedHigh = 1,
    KeloHalSdSpeedUltraHigh = 2,
} KeloHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;  // always 512
    KeloHalSdVersion version;
    KeloHalSdType type;
    KeloHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} KeloHalSdInfo;

// Error bits of the low-layer functions and of a failed transfer.
typedef enum {
    KeloHalSdErrorNone = 0,
    KeloHalSdErrorCmdCrcFail = 0x1,
    KeloHalSdErrorDataCrcFail = 0x2,
    KeloHalSdErrorCmdRspTimeout = 0x4,
    KeloHalSdErrorDataTimeout = 0x8,
    KeloHalSdErrorTxUnderrun = 0x10,
    KeloHalSdErrorRxOverrun = 0x20,
    KeloHalSdErrorAddrMisaligned = 0x40,
    KeloHalSdErrorBlockLenErr = 0x80,
    KeloHalSdErrorEraseSeqErr = 0x100,
    KeloHalSdErrorBadEraseParam = 0x200,
    KeloHalSdErrorWriteProtViolation = 0x400,
    KeloHalSdErrorLockUnlockFailed = 0x800,
    KeloHalSdErrorComCrcFailed = 0x1000,
    KeloHalSdErrorIllegalCmd = 0x2000,
    KeloHalSdErrorCardEccFailed = 0x4000,
    KeloHalSdErrorCcErr = 0x8000,
    KeloHalSdErrorGeneralUnknownErr = 0x10000,
    KeloHalSdErrorStreamReadUnderrun = 0x20000,
    KeloHalSdErrorStreamWriteOverrun = 0x40000,
    KeloHalSdErrorCidCsdOverwrite = 0x80000,
    KeloHalSdErrorWpEraseSkip = 0x100000,
    KeloHalSdErrorCardEccDisabled = 0x200000,
    KeloHalSdErrorEraseReset = 0x400000,
    KeloHalSdErrorAkeSeqErr = 0x800000,
    KeloHalSdErrorInvalidVoltRange = 0x1000000,
    KeloHalSdErrorAddrOutOfRange = 0x2000000,
    KeloHalSdErrorRequestNotApplicable = 0x4000000,
    KeloHalSdErrorParam = 0x8000000,
    KeloHalSdErrorUnsupportedFeature = 0x10000000,
    KeloHalSdErrorBusy = 0x20000000,
    KeloHalSdErrorDma = 0x40000000,
    KeloHalSdErrorTimeout = 0x80000000u,
} KeloHalSdError;

typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

// Creates the transfer event flag when the kernel runs (otherwise a flag word
// is polled), marks the card not alive, logs "Init OK".
void kelo_hal_sdmmc_init(bool have_rtos);

// Full bring-up (eMMC first, then SD). True when a card is ready; the card is
// then alive. False with the failing steps in the log.
bool kelo_hal_sdmmc_init_card(void);

// The card is initialised and no transfer has failed since.
bool kelo_hal_sd_alive(void);

// Move `count` 512-byte blocks from block `address`, waiting at most
// `timeout_ms` for each DMA transfer. Count 0: true. A range beyond the card:
// false, "Address out of range", the card stays alive. Any other failure:
// false, the transfer is aborted (DMA stopped, data path reset, card stopped)
// and the card is marked not alive until the next bring-up. `buffer` may have
// any alignment.
bool kelo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                uint32_t timeout_ms);
bool kelo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                 uint32_t timeout_ms);

// Copies the card information; always true. Null is fatal.
bool kelo_hal_sdmmc_get_card_info(KeloHalSdInfo* info);

#ifdef __cplusplus
}
#endif
