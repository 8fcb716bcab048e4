/*
 * Passes FatFs sector requests on to the SD card's block calls and turns their results into FatFs
 * codes. The functions keep no state and ignore the drive number, so each lun linked to this table
 * reaches the same card. FatFs calls them only through the table at the end.
 */
#include "diskio.h"
#include "fatfs.h"
#include "kelo_hal_sdmmc.h"

namespace {

// Each block transfer may take this long before the card counts as failed.
constexpr uint32_t kTransferTimeoutMs = 10000;

// The card is brought up by the storage service at start.
DSTATUS driver_initialize(BYTE) {
    // Reports success without touching the card; an absent card shows up in driver_status instead.
    return 0;
}

DSTATUS driver_status(BYTE) {
    return kelo_hal_sd_alive() ? 0 : STA_NOINIT;
}

bool in_range(LBA_t sector, UINT count) {
    // Adding in 64 bits keeps the sum from wrapping at 32, and the bound makes the callers'
    // narrowing of the sector lossless: sector 0xFFFFFFFE with count 1 passes, 0xFFFFFFFF with
    // count 1 gives 0x100000000 and is refused.
    return static_cast<uint64_t>(sector) + count <= 0xFFFFFFFFull;
}

DRESULT driver_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (!in_range(sector, count))
        return RES_PARERR;
    return kelo_hal_sdmmc_read_blocks(buff, static_cast<uint32_t>(sector), count,
                                      kTransferTimeoutMs)
               ? RES_OK
               : RES_ERROR;
}

DRESULT driver_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (!in_range(sector, count))
        return RES_PARERR;
    return kelo_hal_sdmmc_write_blocks(buff, static_cast<uint32_t>(sector), count,
                                       kTransferTimeoutMs)
               ? RES_OK
               : RES_ERROR;
}

DRESULT driver_ioctl(BYTE, BYTE cmd, void* buff) {
    // Checked before the command, so without a card even CTRL_SYNC fails and buff stays unwritten.
    if (!kelo_hal_sd_alive())
        return RES_NOTRDY;
    KeloHalSdInfo info;
    kelo_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        // driver_write holds no data back, so there is nothing to flush here.
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = info.logical_block_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = info.logical_block_size;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

}  // namespace

// Entries are positional and must keep the member order of Diskio_drvTypeDef.
extern "C" const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};
