/* Disk-I/O layer of the FAT file system: the functions the system supplies
 * for each physical drive. The file system calls them with the physical drive
 * number (with FF_MULTI_PARTITION, the `pd` of VolToPart), 512-byte sectors
 * and absolute sector numbers on the drive. */
#ifndef DISKIO_DEFINED
#define DISKIO_DEFINED

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a drive: a combination of the STA_ bits, 0 when ready. */
typedef BYTE DSTATUS;

/* Result of a disk function. */
typedef enum {
    RES_OK = 0, /* Success. */
    RES_ERROR,  /* Read/write error (the medium failed). */
    RES_WRPRT,  /* The medium is write-protected. */
    RES_NOTRDY, /* The drive is not ready. */
    RES_PARERR  /* Invalid parameter (unknown drive or command). */
} DRESULT;

#define STA_NOINIT 0x01  /* Drive not initialised. */
#define STA_NODISK 0x02  /* No medium in the drive. */
#define STA_PROTECT 0x04 /* Medium is write-protected. */

/* disk_ioctl commands. */
#define CTRL_SYNC 0        /* Finish pending writes. buff unused. */
#define GET_SECTOR_COUNT 1 /* LBA_t: number of sectors on the drive. */
#define GET_SECTOR_SIZE 2  /* WORD: sector size in bytes (must be 512). */
#define GET_BLOCK_SIZE 3   /* DWORD: erase block size in sectors (1 if unknown). */
#define CTRL_TRIM 4        /* LBA_t[2]: first and last sector no longer in use. */

/* Initialises the drive; returns its status (0 when ready). */
DSTATUS disk_initialize(BYTE pdrv);
/* Returns the drive's status without side effects. */
DSTATUS disk_status(BYTE pdrv);
/* Reads `count` sectors from `sector` into `buff` (any alignment). */
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
/* Writes `count` sectors from `buff` to `sector`. */
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
/* Miscellaneous control: one of the commands above; RES_PARERR for others. */
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif

#endif /* DISKIO_DEFINED */
