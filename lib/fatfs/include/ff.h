/* FAT file system: the FatFs application interface (FAT12, FAT16, FAT32 and
 * exFAT, long file names, code page 437, several volumes on the partitions of
 * one drive).
 *
 * Paths are "N:/dir/name" with N the logical volume (0 or 1); the volume
 * prefix may be left out for volume 0, and repeated separators are skipped.
 * Text is in code page 437 (one byte per character). Names compare without
 * regard to case. Every function returns an FRESULT; FR_OK is success, other
 * codes are explained at the enumeration. A corrupt volume gives FR_INT_ERR
 * or FR_NO_FILESYSTEM, never a crash, an endless loop or a write outside the
 * volume.
 *
 * The library keeps no lock: only one thread may call it at a time. The
 * disk-I/O layer (diskio.h), get_fattime() and VolToPart are supplied by the
 * system. */
#ifndef FF_DEFINED
#define FF_DEFINED 1

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;

/* Sector numbers: 32 bits (FF_LBA64 = 0). */
typedef DWORD LBA_t;
/* File sizes and offsets: 64 bits (exFAT). */
typedef QWORD FSIZE_t;

/* Where a logical volume lives: physical drive `pd`, partition `pt` (1 to 4
 * in the MBR; 0 finds the volume on its own: the drive's first sector, or the
 * first FAT partition). The system defines the table, one row per volume. */
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[];

/* Sizes of the per-volume cache and name index (about 15 KiB together). */
#define FF_CACHE_LINES 3
#define FF_CACHE_SECTORS 4
#define FF_INDEX_MARKS 512
#define FF_INDEX_BYTES 8192

/* File-system object of one logical volume (registered with f_mount). The
 * fields below are read by applications that report volume geometry;
 * everything else is private to the library. */
typedef struct {
    BYTE fs_type;    /* FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT; 0 when not mounted. */
    BYTE pdrv;       /* Physical drive. */
    BYTE n_fats;     /* Number of FATs (1 or 2). */
    BYTE wflag;      /* win[] holds changes not yet written. */
    BYTE fsi_flag;   /* FAT32 FSInfo: bit 0 dirty, bit 7 not to be trusted/used. */
    WORD id;         /* Mount id; open objects of an earlier mount are invalid. */
    WORD n_rootdir;  /* Root directory entries (FAT12/16). */
    WORD csize;      /* Sectors per cluster. */
    DWORD last_clst; /* Last allocated cluster (allocation hint). */
    DWORD free_clst; /* Free clusters; 0xFFFFFFFF when unknown. */
    DWORD n_fatent;  /* Clusters + 2: the number of FAT entries. */
    DWORD fsize;     /* Sectors per FAT (or the exFAT FAT). */
    LBA_t volbase;   /* First sector of the volume. */
    LBA_t volsize;   /* Sectors in the volume. */
    LBA_t fatbase;   /* First sector of the first FAT. */
    LBA_t dirbase;   /* Root directory: first sector (FAT12/16) or cluster. */
    LBA_t database;  /* First sector of cluster 2. */
    LBA_t bitbase;   /* exFAT: first sector of the allocation bitmap. */
    DWORD bitsize;   /* exFAT: bytes of the allocation bitmap in use. */
    LBA_t winsect;   /* Sector win points at; 0xFFFFFFFF when none. */
    BYTE* win;       /* The current sector in the cache. */
    BYTE winline;    /* Cache line holding win. */
    BYTE line_phase; /* Lines start at sectors of this remainder mod FF_CACHE_SECTORS. */
    BYTE fsi_disk;   /* FAT32: the FSInfo sector on the volume holds a free count. */
    BYTE unsound;    /* Allocation records contradict the volume: read only. */
    BYTE fat_copied; /* FAT32: the second FAT is known to equal the first. */
    DWORD tick;      /* Cache use counter (replacement order). */
    struct {
        LBA_t base; /* First sector (a multiple of FF_CACHE_SECTORS); 0xFFFFFFFF when unused. */
        DWORD used; /* tick at the last use. */
        BYTE valid; /* Sectors read, one bit each. */
        BYTE dirty; /* Sectors changed and not yet written, one bit each. */
    } line[FF_CACHE_LINES];
    BYTE cache[FF_CACHE_LINES]
              [FF_CACHE_SECTORS * FF_MAX_SS]; /* FAT, bitmap and directory sectors. */
    /* Name index of the directory last searched in full: a filter of the
     * names it holds, where to look for free entries and where entry sets
     * start. */
    BYTE idx_ok;
    DWORD idx_dir;                 /* First cluster of the directory (0: FAT12/16 root). */
    DWORD idx_free;                /* No free entry before this offset. */
    DWORD idx_hit;                 /* Offset of the last entry found by a search. */
    DWORD idx_seek_ofs;            /* A cluster of the directory: its offset... */
    DWORD idx_seek_clust;          /* ...and number, where seeks past it start. */
    DWORD idx_step;                /* Directory bytes per mark, a power of two. */
    WORD idx_mark[FF_INDEX_MARKS]; /* Entry number / 32 of a set start per step; 0xFFFF: none. */
    BYTE idx_bits[FF_INDEX_BYTES];
    /* The directory part of the last path whose file was looked up, and the
     * directory it led to: files made one after another in a directory skip
     * the walk from the root. Dropped by any change to a directory's place
     * or size (growth, rename, removal) and by mounting. */
    struct {
        BYTE ok;
        BYTE attr, stat, c_stat; /* The directory's object (FFOBJID fields). */
        DWORD sclust, c_scl, c_size, c_ofs;
        FSIZE_t objsize;
        WORD len; /* Bytes of path[]. */
        TCHAR path[FF_MAX_LFN + 1];
    } walk;
} FATFS;

/* Identity of an open file or directory. */
typedef struct {
    FATFS* fs;       /* Volume; null when the object is not open. */
    WORD id;         /* fs->id at opening. */
    BYTE attr;       /* AM_ attributes. */
    BYTE stat;       /* exFAT: 2 = contiguous (no FAT chain), 0 = FAT chain. */
    DWORD sclust;    /* First cluster; 0 for an empty file or the FAT12/16 root. */
    FSIZE_t objsize; /* Size in bytes (a directory on exFAT: its allocation). */
    DWORD c_scl;     /* Containing directory: first cluster (0: FAT12/16 root). */
    DWORD c_size;    /* Containing directory: size in bytes (exFAT). */
    BYTE c_stat;     /* Containing directory: chain status (exFAT). */
    DWORD c_ofs;     /* Offset of the object's entry (exFAT: entry set) in it. */
} FFOBJID;

/* Open file. */
typedef struct {
    FFOBJID obj;
    BYTE flag;     /* FA_ mode bits and private state. */
    BYTE err;      /* Sticky error; a failed object refuses further access. */
    FSIZE_t fptr;  /* Read/write position. */
    FSIZE_t valid; /* exFAT: bytes holding data; the rest reads as zeros. */
    DWORD clust;   /* Cluster number cidx of the chain (0: none yet). */
    DWORD cidx;
    LBA_t sect;          /* Sector held in buf[] (0: none). */
    BYTE buf[FF_MAX_SS]; /* Private sector buffer. */
} FIL;

/* Open directory. */
typedef struct {
    FFOBJID obj;
    DWORD dptr;      /* Offset of the next entry to read. */
    DWORD clust;     /* Cluster holding dptr. */
    LBA_t sect;      /* Sector holding dptr (0: end of directory). */
    DWORD loop_mark; /* Cycle check of the cluster chain: a cluster seen before... */
    DWORD loop_len;  /* ...steps since it... */
    DWORD loop_pow;  /* ...and the steps until the next mark. */
} DIR;

/* Information about a file or directory. */
typedef struct {
    FSIZE_t fsize; /* Size in bytes (0 for directories). */
    WORD fdate;    /* Modification date: bits 15-9 year - 1980, 8-5 month, 4-0 day. */
    WORD ftime;    /* Modification time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2. */
    BYTE fattrib;  /* AM_ attributes. */
    TCHAR altname[FF_SFN_BUF + 1]; /* Short (8.3) name on FAT; empty on exFAT. */
    TCHAR fname[FF_LFN_BUF + 1];   /* Name; empty at the end of a directory. */
} FILINFO;

/* Format parameters for f_mkfs. Zero fields take the defaults. */
typedef struct {
    BYTE fmt;      /* FM_ bits; 0 = FM_ANY. */
    BYTE n_fat;    /* Number of FATs on FAT12/16/32: 1 or 2 (default 1). */
    UINT align;    /* Data area alignment in sectors (default: the erase block). */
    UINT n_root;   /* FAT12/16 root directory entries (default 512). */
    DWORD au_size; /* Cluster size in bytes (default by volume size). */
} MKFS_PARM;

/* Result codes. */
typedef enum {
    FR_OK = 0,              /* Succeeded. */
    FR_DISK_ERR,            /* The disk-I/O layer reported an error. */
    FR_INT_ERR,             /* Inconsistent volume structure (corrupt volume). */
    FR_NOT_READY,           /* The drive could not be initialised. */
    FR_NO_FILE,             /* The file was not found. */
    FR_NO_PATH,             /* A directory on the path was not found. */
    FR_INVALID_NAME,        /* The path is malformed (forbidden character, too long, ...). */
    FR_DENIED,              /* Access denied: directory full, volume full, read-only object, ... */
    FR_EXIST,               /* The object exists already. */
    FR_INVALID_OBJECT,      /* The file or directory object is not valid (not open, stale). */
    FR_WRITE_PROTECTED,     /* The drive is write-protected. */
    FR_INVALID_DRIVE,       /* The volume number is invalid. */
    FR_NOT_ENABLED,         /* The volume has no file-system object (f_mount). */
    FR_NO_FILESYSTEM,       /* No valid FAT or exFAT volume. */
    FR_MKFS_ABORTED,        /* f_mkfs could not format (size, parameters). */
    FR_TIMEOUT,             /* Not used: no re-entrancy locks. */
    FR_LOCKED,              /* Not used: no lock table. */
    FR_NOT_ENOUGH_CORE,     /* A work buffer is too small. */
    FR_TOO_MANY_OPEN_FILES, /* Not used: no lock table. */
    FR_INVALID_PARAMETER    /* A parameter is invalid. */
} FRESULT;

/* Registers (fs != null) or unregisters (fs == null) the file-system object
 * of the volume in `path`. opt 0: mount on first access; opt 1: mount now and
 * report the result (FR_NOT_READY, FR_DISK_ERR, FR_NO_FILESYSTEM, ...).
 * Open objects of an earlier registration become invalid. */
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);

/* Opens or creates the file `path`. mode: FA_READ and/or FA_WRITE with one of
 * FA_OPEN_EXISTING, FA_CREATE_NEW (FR_EXIST if it exists), FA_CREATE_ALWAYS
 * (truncates), FA_OPEN_ALWAYS, FA_OPEN_APPEND (position at the end).
 * FR_NO_FILE / FR_NO_PATH when missing (FR_NO_FILE also for a directory
 * opened as a file); FR_DENIED for a read-only file opened for writing, a
 * directory in a creating mode, or a full directory or volume. */
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
/* Writes pending data and the directory entry, then invalidates the object. */
FRESULT f_close(FIL* fp);
/* Reads up to btr bytes at the position; *br < btr only at the end of file.
 * FR_DENIED without FA_READ. */
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
/* Writes btw bytes at the position, growing the file; *bw < btw when the
 * volume is full (FR_OK) or on error. FR_DENIED without FA_WRITE. */
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
/* Moves the position. Past the end: a file open for writing grows to `ofs`
 * and the new bytes read as zeros (FR_DENIED when the volume fills first; the
 * position then stops at the size reached); a read-only file stops at its
 * end. */
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
/* Cuts the file at the position. FR_DENIED without FA_WRITE. */
FRESULT f_truncate(FIL* fp);
/* Writes cached data and the directory entry (size, time stamp). */
FRESULT f_sync(FIL* fp);

/* Opens the directory `path` for reading. */
FRESULT f_opendir(DIR* dp, const TCHAR* path);
/* Invalidates the directory object. */
FRESULT f_closedir(DIR* dp);
/* Reads the next entry into fno; at the end, fno->fname is empty (FR_OK).
 * fno == null rewinds the directory. Volume labels and "." / ".." are skipped. */
FRESULT f_readdir(DIR* dp, FILINFO* fno);

/* Creates a directory. FR_EXIST when the name exists. */
FRESULT f_mkdir(const TCHAR* path);
/* Removes a file or an empty directory. FR_DENIED for a read-only object,
 * a directory that is not empty, or the root. */
FRESULT f_unlink(const TCHAR* path);
/* Renames or moves an object within its volume. FR_EXIST when the new name
 * exists. */
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
/* Information about an object. FR_INVALID_NAME for the root directory. */
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
/* Free clusters of the volume in `path`; *fatfs receives its object, whose
 * csize and n_fatent give the cluster size and count. */
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);

/* Reads the volume label (empty when none; the buffer takes at least 23
 * characters and the terminator) and the serial number (either may be null). */
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
/* Sets the label; the text may carry a volume prefix ("1:Name"). Empty
 * removes it. FAT: at most 11 characters, stored in upper case; exFAT: 11
 * characters, case kept. FR_INVALID_NAME for forbidden characters. */
FRESULT f_setlabel(const TCHAR* label);

/* Formats the volume in `path` (unmounting it). opt null: defaults. With
 * VolToPart naming a partition, the partition must exist and is formatted in
 * place; with partition 0 the whole drive is used (an MBR with one partition
 * unless FM_SFD). `work` must hold at least FF_MAX_SS bytes (len).
 * FR_MKFS_ABORTED when the size does not fit the requested type. */
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
/* Writes an MBR on drive pdrv with up to four partitions: ptbl[i] is a
 * sector count, or a percentage of the drive when 100 or less; a 0 ends the
 * list. Partitions are aligned to 2048 sectors where room allows. `work`
 * holds FF_MAX_SS bytes. */
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

/* Time stamp for new and changed entries, supplied by the system:
 * bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute,
 * 4-0 seconds / 2. */
DWORD get_fattime(void);

/* Code conversion (code page 437 only; other `cp` values give 0):
 * Unicode to the code page and back, 0 when a character has no place there;
 * and the upper-case form used to compare names. */
WCHAR ff_uni2oem(DWORD uni, WORD cp);
WCHAR ff_oem2uni(WCHAR oem, WORD cp);
DWORD ff_wtoupper(DWORD uni);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

/* Open modes. */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* Format options. */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* Volume types (FATFS.fs_type). */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes. */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif

#endif /* FF_DEFINED */
