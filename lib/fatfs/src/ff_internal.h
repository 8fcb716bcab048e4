// Internals of the FAT file system shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diskio.h"
#include "ff.h"

#if FF_MAX_SS != 512 || FF_MIN_SS != 512 || FF_LBA64 != 0 || FF_FS_EXFAT != 1 ||              \
    FF_USE_LFN != 2 || FF_MAX_LFN != 255 || FF_LFN_UNICODE != 0 || FF_CODE_PAGE != 437 ||     \
    FF_MULTI_PARTITION != 1 || FF_FS_RPATH != 0 || FF_FS_LOCK != 0 || FF_FS_REENTRANT != 0 || \
    FF_FS_READONLY != 0
#error "this FAT implementation supports only the configuration in ffconf.h"
#endif

namespace ff {

constexpr UINT kSectorSize = 512;
constexpr UINT kEntrySize = 32;
constexpr LBA_t kNoSector = 0xFFFFFFFF;
constexpr DWORD kUnknown = 0xFFFFFFFF;
// Largest directory: 65536 entries on FAT, 256 MiB on exFAT.
constexpr DWORD kMaxDirFat = 0x200000;
constexpr DWORD kMaxDirExfat = 0x10000000;
// exFAT entry set: file, stream and up to 17 name entries (255 characters).
constexpr UINT kMaxSetEntries = 19;

// Private FIL.flag bits above the FA_ mode bits.
constexpr BYTE kFileModified = 0x40;  // The directory entry needs an update.
constexpr BYTE kFileDirty = 0x80;     // buf[] holds unwritten data.

// FFOBJID.stat on exFAT.
constexpr BYTE kChainFat = 0;
constexpr BYTE kChainContiguous = 2;

// Offsets in a FAT short entry.
constexpr UINT kDirName = 0, kDirAttr = 11, kDirNtRes = 12, kDirCrtTime = 14, kDirLstAccDate = 18,
               kDirClusHi = 20, kDirModTime = 22, kDirClusLo = 26, kDirFileSize = 28;
constexpr BYTE kAttrLfn = 0x0F, kAttrVolume = 0x08, kAttrMask = 0x3F;
constexpr BYTE kNtLowerBody = 0x08, kNtLowerExt = 0x10;
constexpr BYTE kDeleted = 0xE5;

// exFAT entry types and offsets.
constexpr BYTE kXBitmap = 0x81, kXUpcase = 0x82, kXLabel = 0x83, kXFile = 0x85, kXStream = 0xC0,
               kXName = 0xC1;
constexpr UINT kXNumSec = 1, kXSetSum = 2, kXAttr = 4, kXCrtTime = 8, kXModTime = 12,
               kXAccTime = 16;
constexpr UINT kXGenFlags = 1, kXNameLen = 3, kXNameHash = 4, kXValidLen = 8, kXFirstClus = 20,
               kXDataLen = 24;

inline WORD ld16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}
inline DWORD ld32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
inline QWORD ld64(const BYTE* p) {
    return QWORD(ld32(p)) | QWORD(ld32(p + 4)) << 32;
}
inline void st16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, WORD(v));
    st16(p + 2, WORD(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, DWORD(v));
    st32(p + 4, DWORD(v >> 32));
}

// ---- text (ff_text.cpp) ----
// Code page 437 byte to Unicode; 0 for bytes below 0x20 other than 0.
WCHAR oem_to_uni(BYTE c);
// Unicode to code page 437; 0 when it has no place there.
BYTE uni_to_oem(WCHAR c);
// Simple upper-case mapping used for name comparison, hashes and the
// up-case table of volumes this library formats.
WCHAR to_upper(WCHAR c);
// Writes bytes [ofs, ofs + cap) of this library's up-case table (compressed
// form) into `out` (nullptr: only measures); returns the table's size.
UINT upcase_table(BYTE* out, UINT ofs, UINT cap);

// ---- volumes (ff_volume.cpp) ----
extern FATFS* g_volumes[FF_VOLUMES];

// Consumes the volume prefix of *path; returns the volume or -1.
int volume_of(const TCHAR** path);
// Finds, checks and (if needed) mounts the volume of *path, consuming the
// prefix. `write`: the caller will change the volume.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write);
// Checks that an open object belongs to the current mount of a ready volume.
FRESULT validate(const FFOBJID* obj, FATFS** rfs);

// Sector I/O confined to the volume.
FRESULT vol_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count);
FRESULT vol_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count);
// Sector I/O for file data; it keeps the cache coherent (a read sees cached
// changes, a write updates cached copies).

// The sector cache: win_move makes fs->win point at the sector (read with
// its neighbours in one command on a miss); a change through win sets
// fs->wflag. Changes stay in memory until cache_flush, which writes the FAT
// and bitmap sectors (every FAT copy) before directory sectors, adjacent
// sectors in one command. A line replaced while dirty flushes everything.
void cache_reset(FATFS* fs);
FRESULT cache_flush(FATFS* fs);
// Writes one cached sector now if it holds changes (an order a flush would not keep).
FRESULT cache_write(FATFS* fs, LBA_t sect);
FRESULT win_move(FATFS* fs, LBA_t sect);
// Flushes the cache, writes the FAT32 free count and asks the drive to flush.
FRESULT fs_sync(FATFS* fs);

inline DWORD cluster_bytes(const FATFS* fs) {
    return DWORD(fs->csize) * kSectorSize;
}
inline bool cluster_valid(const FATFS* fs, DWORD c) {
    return c >= 2 && c < fs->n_fatent;
}
inline LBA_t clust2sect(const FATFS* fs, DWORD c) {
    return fs->database + LBA_t(c - 2) * fs->csize;
}
// Bytes of the data area: the largest any object can be.
inline QWORD data_bytes(const FATFS* fs) {
    return QWORD(fs->n_fatent - 2) * cluster_bytes(fs);
}

FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val);
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val);
// Cluster after `clst` in the object's chain; 0 at the end of the chain.
FRESULT next_cluster(FATFS* fs, const FFOBJID* obj, DWORD clst, DWORD* next);
// Allocates one cluster and links it after `prev` (0: a new chain, which
// becomes obj->sclust). *newc = 0 when the volume is full.
FRESULT alloc_cluster(FATFS* fs, FFOBJID* obj, DWORD prev, DWORD* newc);
// Frees the chain from `clst`; when `prev` is not 0 it becomes the end.
FRESULT free_chain(FATFS* fs, FFOBJID* obj, DWORD clst, DWORD prev);
// Fills a cluster with zeros.
FRESULT zero_cluster(FATFS* fs, DWORD clst);
// Counts the free clusters into fs->free_clst if unknown.
FRESULT count_free(FATFS* fs);

// ---- directories (ff_dir.cpp) ----
// A directory entry as read from the volume.
struct Entry {
    DWORD blk_ofs;  // Offset of the first entry of the set (LFN or exFAT file entry).
    DWORD sfn_ofs;  // FAT: offset of the short entry.
    BYTE n_ent;     // Entries in the set.
    BYTE attr;
    BYTE stat;     // exFAT chain status.
    BYTE ntres;    // FAT: case flags of the short name.
    bool has_lfn;  // FAT: a long name is present.
    bool damaged;  // Sizes, clusters or checksum do not fit the volume.
    BYTE sfn[11];  // FAT: short name as stored.
    DWORD sclust;
    FSIZE_t size;
    FSIZE_t valid;  // exFAT: valid data length.
    DWORD mtime;    // FAT date-time of the last modification.
    UINT nlen;
    WCHAR name[FF_MAX_LFN + 1];
};

// Path lookup: the containing directory and, when found, the entry.
struct Lookup {
    DIR dir;    // Positioned in the directory that holds (or would hold) the object.
    bool root;  // The path names the root directory.
    UINT nlen;
    WCHAR name[FF_MAX_LFN + 1];  // The last path segment.
    Entry ent;
    DWORD free_hint;  // First unused entry of lk->dir (kUnknown: none seen).
    DWORD avoid;      // A directory cluster the walk must report entering...
    bool crossed;     // ...and whether it did (a move into its own subtree).
};

// Opens the root directory as `dp`'s object.
void dir_root(FATFS* fs, DIR* dp);
// Turns a found directory entry into the object of `dp` (containing-directory
// information taken from `parent`).
void dir_enter(DIR* dp, const DIR* parent, const Entry& e);
FRESULT dir_seek(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, bool stretch);
// Reads the entry at or after the position; FR_NO_FILE at the end. Entries
// that cannot be decoded are skipped; decodable ones that do not fit the
// volume come back marked damaged (listed, but not to be used).
// With `first_free`, notes there the offset of the first unused entry passed
// (if it is still kUnknown).
FRESULT dir_read(DIR* dp, Entry* e, DWORD* first_free = nullptr);
// Follows the path (volume prefix already consumed). FR_NO_FILE: the last
// segment is missing (lk->dir is its directory); FR_NO_PATH: a directory is.
// `index`: the caller creates or removes the last segment; its directory's
// name index is built if it is not the indexed one (files made or removed
// one after another in a directory then cost the same at any size).
FRESULT follow_path(FATFS* fs, const TCHAR* path, Lookup* lk, bool index = false);
// Finds `n` consecutive free entries at or after `from` (no entry before it
// may be free), growing the directory when needed, and leaves the position
// on the first.
FRESULT dir_alloc(DIR* dp, UINT n, DWORD from = 0);
// Creates the entry for lk->name in lk->dir; fills lk->ent's location.
FRESULT dir_register(Lookup* lk, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat, DWORD mtime);
// Rewrites the entry at (dir, blk_ofs) with a new first cluster, size,
// attribute, chain status and time (exFAT: the whole set; FAT: the short entry).
FRESULT dir_update(FATFS* fs, const FFOBJID* dir, DWORD ofs, DWORD sclust, FSIZE_t size, BYTE attr,
                   BYTE stat, DWORD mtime);
// Marks the entry set at blk_ofs as deleted.
FRESULT dir_remove(FATFS* fs, const FFOBJID* dir, const Entry& e);
// The object of a directory open through its containing directory.
void obj_from_entry(FFOBJID* obj, FATFS* fs, const DIR* container, const Entry& e);
// Fills a FILINFO from an entry.
void fill_info(const FATFS* fs, const Entry& e, FILINFO* fno);

}  // namespace ff
