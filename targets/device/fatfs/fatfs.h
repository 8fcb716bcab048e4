// FatFs volumes of the SD card: registration of the card's disk driver and the
// volume-to-partition table (volume 0 on partition 1, volume 1 on partition 2
// of drive 0).
#pragma once

#include <stdint.h>

#include "ff_gen_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The card's disk driver (over kelo_hal_sdmmc).
extern const Diskio_drvTypeDef sd_fatfs_driver;

// Links the card's driver to the next free volume with `lun` and writes its
// prefix ("0:/", then "1:/") into `path` (4 characters). A third call is fatal.
void fatfs_init(char* path, uint8_t lun);

#ifdef __cplusplus
}
#endif
