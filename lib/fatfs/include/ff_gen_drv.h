/* Generic disk driver registration: links a driver (a table of the five
 * disk functions) to the next free logical volume, and implements the
 * disk-I/O layer of diskio.h by calling the driver linked for the physical
 * drive number. Part of target `fatfs_gen_drv`; a system that defines the
 * disk_* functions itself does not link it.
 *
 * With FF_MULTI_PARTITION the file system calls the disk layer with the
 * physical drive of VolToPart, so every volume on drive 0 reaches the driver
 * linked first (volume 0); `lun` is handed to the driver unchanged. */
#ifndef FF_GEN_DRV_H
#define FF_GEN_DRV_H

#include <stdint.h>

#include "diskio.h"
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A disk driver: the disk-I/O functions, each receiving the linked `lun`. */
typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

/* Links `drv` with logical unit `lun` to the first free volume and writes its
 * prefix ("0:/", "1:/") into `path` (4 characters with the terminator).
 * Returns 0 on success, 1 when all FF_VOLUMES are taken or an argument is
 * null. The table must outlive the link. */
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun);
/* FATFS_LinkDriverEx with lun 0. */
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
/* Unlinks the driver of the volume in `path` ("N:/") if it was linked with
 * `lun`. Returns 0 on success, 1 otherwise. */
uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t lun);
uint8_t FATFS_UnLinkDriver(char* path);
/* Number of linked drivers. */
uint8_t FATFS_GetAttachedDriversNbr(void);

#ifdef __cplusplus
}
#endif

#endif /* FF_GEN_DRV_H */
