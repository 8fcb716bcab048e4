/* Configuration of the FAT file system for this system.
 *
 * The stand-in in lib/fatfs implements exactly this configuration; the
 * sources refuse to build with other values of the options they depend on.
 * The option names are the library's own, so the real library can take this
 * file unchanged. */
#ifndef FFCONF_DEF
#define FFCONF_DEF 1

/* Functions: read/write, directory creation and removal, rename, labels,
 * format and partitioning. */
#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_MKFS 1
#define FF_USE_LABEL 1
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_FORWARD 0
#define FF_USE_FIND 0
#define FF_USE_STRFUNC 0

/* Names: OEM code page 437 for the narrow API text, long file names with the
 * work buffers on the calling thread's stack, up to 255 characters. */
#define FF_CODE_PAGE 437
#define FF_USE_LFN 2
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 0
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

/* Volumes: two logical volumes ("0:" and "1:"), each on a partition of a
 * physical drive as the application's VolToPart table says. */
#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1

/* 512-byte sectors, 32-bit sector numbers (MBR only). */
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

/* exFAT (64-bit file sizes), a sector buffer in every file object, the
 * time stamp from get_fattime(), the FSInfo free count trusted only when it
 * is plausible. */
#define FF_FS_TINY 0
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 0
#define FF_FS_NOFSINFO 0

/* No file lock table and no re-entrancy locks: one thread owns the library. */
#define FF_FS_LOCK 0
#define FF_FS_REENTRANT 0

#endif /* FFCONF_DEF */
