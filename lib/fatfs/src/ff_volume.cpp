// Volumes: mounting, the sector window, the FAT and the allocation bitmap.
#include "ff_internal.h"

namespace ff {

// The cache and the name index live in the volume object, which the system
// allocates per mounted volume.
static_assert(sizeof(FATFS) <= 16 * 1024, "a mounted volume's cache and index stay within 16 KiB");

// Indexed by the volume number that volume_of returns; a null entry makes mount_volume answer
// FR_NOT_ENABLED.
FATFS* g_volumes[FF_VOLUMES];

namespace {

// Raised at each successful mount and stored in the volume, so validate can tell objects of an
// earlier mount from current ones.
WORD g_mount_id;

// The cluster count alone decides the FAT type. With the largest FAT32 count the last cluster
// number is 0x0FFFFFF6, just below the bad-cluster mark 0x0FFFFFF7.
constexpr DWORD kMinFat16 = 4085, kMinFat32 = 65525, kMaxFat32 = 0x0FFFFFF5;

enum class Boot { kFat, kExfat, kOther, kNone };

FRESULT check_exfat_records(FATFS* fs, DWORD up_first, QWORD up_len);
void set_line_phase(FATFS* fs);
FRESULT check_fat_records(FATFS* fs);

// What sector `sect` of the drive holds: a FAT or exFAT boot sector, another
// sector with the boot signature (an MBR), or neither.
Boot check_boot(const BYTE* b) {
    // This test comes before the signature test, so an exFAT sector is recognised by its name
    // field; mount_exfat then checks the other fields.
    if (std::memcmp(b + 3, "EXFAT   ", 8) == 0)
        return Boot::kExfat;
    if (ld16(b + 510) != 0xAA55)
        return Boot::kNone;
    const BYTE jmp = b[0];
    const BYTE spc = b[13];
    // An MBR carries the same 0xAA55 signature, so a FAT sector must also have a jump opcode and
    // plausible fields. The bit test accepts powers of two: 8 & 7 is 0, but 6 & 5 is 4.
    if ((jmp == 0xEB || jmp == 0xE9 || jmp == 0xE8) && ld16(b + 11) == 512 && spc != 0 &&
        (spc & (spc - 1)) == 0 && ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2) &&
        (ld16(b + 19) >= 128 || ld32(b + 32) >= 128) && (ld16(b + 22) != 0 || ld32(b + 36) != 0)) {
        return Boot::kFat;
    }
    return Boot::kOther;
}

FRESULT disk_result(DRESULT r) {
    return r == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Sectors of the drive, or 0 when the driver cannot tell.
LBA_t drive_sectors(BYTE pdrv) {
    LBA_t n = 0;
    return disk_ioctl(pdrv, GET_SECTOR_COUNT, &n) == RES_OK ? n : 0;
}

FRESULT mount_exfat(FATFS* fs, const BYTE* b, LBA_t limit) {
    const QWORD vol_len = ld64(b + 0x48);
    const DWORD fat_ofs = ld32(b + 0x50), fat_len = ld32(b + 0x54);
    const DWORD heap_ofs = ld32(b + 0x58), nclst = ld32(b + 0x5C), root = ld32(b + 0x60);
    const BYTE sect_shift = b[0x6C], clus_shift = b[0x6D];
    if (b[0x69] != 1 || sect_shift != 9 || clus_shift > 15 || b[0x6E] != 1)
        return FR_NO_FILESYSTEM;
    if (nclst == 0 || nclst > 0x7FFFFFFD || vol_len == 0 || vol_len > limit)
        return FR_NO_FILESYSTEM;
    const QWORD csize = QWORD(1) << clus_shift;
    if (fat_ofs < 24 || QWORD(fat_len) * 128 < QWORD(nclst) + 2 ||
        QWORD(fat_ofs) + fat_len > heap_ofs || QWORD(heap_ofs) + QWORD(nclst) * csize > vol_len) {
        return FR_NO_FILESYSTEM;
    }
    fs->csize = WORD(csize);
    fs->n_fatent = nclst + 2;
    fs->n_fats = 1;
    fs->fsize = fat_len;
    fs->volsize = LBA_t(vol_len);
    fs->fatbase = fs->volbase + fat_ofs;
    fs->database = fs->volbase + heap_ofs;
    set_line_phase(fs);
    if (!cluster_valid(fs, root))
        return FR_NO_FILESYSTEM;
    fs->dirbase = root;
    fs->fs_type = FS_EXFAT;  // Lets the directory code walk the root below.

    // The allocation bitmap: the first bitmap entry of the root directory;
    // and the up-case table's clusters, which the bitmap must mark.
    DIR dj;
    dir_root(fs, &dj);
    FRESULT res = dir_seek(&dj, 0);
    DWORD up_first = 0;
    QWORD up_len = 0;
    bool have_bitmap = false;
    while (res == FR_OK) {
        res = win_move(fs, dj.sect);
        if (res != FR_OK)
            break;
        const BYTE* e = fs->win + dj.dptr % kSectorSize;
        if (e[0] == 0)
            break;
        if (e[0] == kXBitmap && !have_bitmap) {
            const DWORD first = ld32(e + 20);
            const QWORD len = ld64(e + 24);
            const QWORD need = (QWORD(nclst) + 7) / 8;
            if (!cluster_valid(fs, first) || len < need ||
                QWORD(first - 2) + (need + cluster_bytes(fs) - 1) / cluster_bytes(fs) > nclst) {
                break;
            }
            fs->bitbase = clust2sect(fs, first);
            fs->bitsize = DWORD(need);
            have_bitmap = true;
        } else if (e[0] == kXUpcase && !up_first) {
            up_first = ld32(e + 20);
            up_len = ld64(e + 24);
        }
        if (have_bitmap && up_first)
            break;
        res = dir_next(&dj, false);
    }
    if (have_bitmap && (res == FR_OK || res == FR_NO_FILE))
        return check_exfat_records(fs, up_first, up_len);
    fs->fs_type = 0;
    return res == FR_OK || res == FR_NO_FILE ? FR_NO_FILESYSTEM : res;
}

FRESULT mount_fat(FATFS* fs, const BYTE* b, LBA_t limit) {
    const DWORD csize = b[13];
    const DWORD rsv = ld16(b + 14);
    const DWORD nfats = b[16];
    const DWORD nroot = ld16(b + 17);
    const DWORD tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    const DWORD fatsz = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    if (nroot % (kSectorSize / kEntrySize) != 0 || tot > limit)
        return FR_NO_FILESYSTEM;
    // 64-bit sums: a crafted FAT size times the FAT count must not wrap.
    const QWORD sys = QWORD(rsv) + QWORD(fatsz) * nfats + nroot / (kSectorSize / kEntrySize);
    if (sys >= tot)
        return FR_NO_FILESYSTEM;
    const DWORD nclst = DWORD((tot - sys) / csize);
    if (nclst == 0 || nclst > kMaxFat32)
        return FR_NO_FILESYSTEM;
    const BYTE type = nclst < kMinFat16 ? FS_FAT12 : nclst < kMinFat32 ? FS_FAT16 : FS_FAT32;
    const QWORD nent = QWORD(nclst) + 2;
    const QWORD need = type == FS_FAT12   ? (nent * 3 + 1) / 2
                       : type == FS_FAT16 ? nent * 2
                                          : nent * 4;
    if (QWORD(fatsz) * kSectorSize < need)
        return FR_NO_FILESYSTEM;
    fs->csize = WORD(csize);
    fs->n_fats = BYTE(nfats);
    fs->n_fatent = nclst + 2;
    fs->fsize = fatsz;
    fs->volsize = tot;
    fs->fatbase = fs->volbase + rsv;
    fs->database = fs->volbase + LBA_t(sys);
    set_line_phase(fs);
    if (type == FS_FAT32) {
        if (nroot != 0 || ld16(b + 22) != 0 || ld16(b + 42) != 0)
            return FR_NO_FILESYSTEM;
        fs->dirbase = ld32(b + 44);
        fs->n_rootdir = 0;
        if (!cluster_valid(fs, fs->dirbase))
            return FR_NO_FILESYSTEM;
    } else {
        if (nroot == 0)
            return FR_NO_FILESYSTEM;
        fs->n_rootdir = WORD(nroot);
        fs->dirbase = fs->fatbase + LBA_t(QWORD(fatsz) * nfats);
    }
    fs->fs_type = type;
    fs->fsi_flag = 0x80;
    fs->fsi_disk = 0;
    if (type == FS_FAT32 && ld16(b + 48) == 1 && win_move(fs, fs->volbase + 1) == FR_OK &&
        ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
        ld32(fs->win + 508) == 0xAA550000) {
        fs->fsi_flag = 0;
        const DWORD nfree = ld32(fs->win + 488), last = ld32(fs->win + 492);
        fs->fsi_disk = nfree != kUnknown;
        // An unknown count is what a cut between our FAT writes leaves.
        fs->fat_copied = fs->fsi_disk;
        if (nfree <= nclst)
            fs->free_clst = nfree;
        if (cluster_valid(fs, last))
            fs->last_clst = last;
    }
    return check_fat_records(fs);
}

// Takes sector 0 as a boot sector if it is one and no partition was asked for; otherwise reads it
// as a partition table. With part 0 the first partition holding a volume wins; 1 to 4 name one
// partition, and a higher number finds nothing.
FRESULT find_volume(FATFS* fs, BYTE part) {
    const LBA_t drive = drive_sectors(fs->pdrv);
    fs->volbase = 0;
    fs->volsize = 1;  // Lets the window read sector 0.
    FRESULT res = win_move(fs, 0);
    if (res != FR_OK)
        return res;
    Boot kind = check_boot(fs->win);
    // A drive of unknown size gets the largest sector number as its limit, which leaves the size
    // in the boot sector as the bound.
    LBA_t base = 0, limit = drive ? drive : kNoSector;
    if (part != 0 || (kind != Boot::kFat && kind != Boot::kExfat)) {
        if (kind != Boot::kOther)
            return FR_NO_FILESYSTEM;
        // An MBR: the given partition, or the first that holds a volume.
        LBA_t starts[4], sizes[4];
        // The table is copied out first, because the win_move in the next loop replaces the window
        // it is read from. Type 0 is an unused entry and 0xEE the protective entry of a GPT disk;
        // both get start and size 0 and are skipped.
        for (UINT i = 0; i < 4; i++) {
            const BYTE* pe = fs->win + 446 + i * 16;
            starts[i] = pe[4] && pe[4] != 0xEE ? ld32(pe + 8) : 0;
            sizes[i] = pe[4] && pe[4] != 0xEE ? ld32(pe + 12) : 0;
        }
        kind = Boot::kNone;
        // For part 2 the loop runs for i = 1 alone; for part 0 it runs from 0 to 3.
        for (UINT i = part ? part - 1 : 0; i < (part ? part : 4u) && i < 4; i++) {
            if (starts[i] == 0 || sizes[i] == 0 ||
                QWORD(starts[i]) + sizes[i] > (drive ? drive : 0x100000000ULL)) {
                continue;
            }
            // The window refuses sectors outside the volume, so the volume is set to the one boot
            // sector to be read.
            fs->volbase = starts[i];
            fs->volsize = 1;
            res = win_move(fs, starts[i]);
            if (res != FR_OK)
                return res;
            kind = check_boot(fs->win);
            if (kind == Boot::kFat || kind == Boot::kExfat) {
                base = starts[i];
                limit = sizes[i];
                break;
            }
        }
    } else if (drive == 0) {
        limit = kNoSector;
    }
    if (kind != Boot::kFat && kind != Boot::kExfat)
        return FR_NO_FILESYSTEM;
    // Values from an earlier mount of this object are cleared before the mount functions fill in
    // what they find; what they leave unset counts as unknown or absent.
    fs->volbase = base;
    fs->free_clst = kUnknown;
    fs->last_clst = kUnknown;
    fs->unsound = 0;
    fs->fat_copied = 0;
    fs->bitbase = 0;
    fs->bitsize = 0;
    // A copy is needed because the mount functions move the window while still reading boot sector
    // fields.
    BYTE boot[kSectorSize];
    std::memcpy(boot, fs->win, kSectorSize);
    fs->volsize = limit;  // Until the boot sector gives the size.
    return kind == Boot::kExfat ? mount_exfat(fs, boot, limit) : mount_fat(fs, boot, limit);
}

}  // namespace

// Reads an optional "n:" prefix. "1:/a" gives volume 1 and moves the path on to "/a", provided
// that volume exists; a path without a prefix gives volume 0 and stays as it is. A null path, a
// longer prefix such as "10:" or a number out of range gives -1.
int volume_of(const TCHAR** path) {
    const TCHAR* p = *path;
    if (!p)
        return -1;
    const TCHAR* q = p;
    // Stopping at a separator keeps a colon later in the path, as in "a/b:c", from being read as a
    // drive prefix.
    while (*q && *q != ':' && *q != '/' && *q != '\\')
        q++;
    if (*q != ':')
        return 0;
    if (q - p != 1 || p[0] < '0' || p[0] >= '0' + FF_VOLUMES)
        return -1;
    *path = q + 1;
    return p[0] - '0';
}

// Gives the volume a path names, mounting it on first use or after the drive has lost its
// initialised state. A mounted volume costs one status query. With write set, a protected drive
// and an unsound volume are refused.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
    *rfs = nullptr;
    const int vol = volume_of(path);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (!fs)
        return FR_NOT_ENABLED;
    *rfs = fs;
    if (fs->fs_type) {
        const DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT))
                return FR_WRITE_PROTECTED;
            return write && fs->unsound ? FR_INT_ERR : FR_OK;
        }
    }
    // Clearing fs_type first means that each early return below leaves the volume unmounted, so
    // the next call starts over.
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    // Drops cached sectors, unsaved changes included: the drive may hold another medium now, and
    // they must not be written to it.
    cache_reset(fs);
    const DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT)
        return FR_NOT_READY;
    if (write && (st & STA_PROTECT))
        return FR_WRITE_PROTECTED;
    FRESULT res = find_volume(fs, VolToPart[vol].pt);
    if (res != FR_OK) {
        fs->fs_type = 0;
        cache_reset(fs);
        return res;
    }
    // A new id makes validate reject objects that carry the id of an earlier mount.
    fs->id = ++g_mount_id;
    // A volume whose allocation records contradict it is read, never changed:
    // allocating from them would overwrite what they fail to mark.
    return write && fs->unsound ? FR_INT_ERR : FR_OK;
}

// To be passed before an object is used: it must belong to a mounted volume, carry the id of the
// current mount, and its drive must be initialised. *rfs stays null on failure.
FRESULT validate(const FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT)
        return FR_NOT_READY;
    *rfs = obj->fs;
    return FR_OK;
}

namespace {

constexpr UINT kLineSectors = FF_CACHE_SECTORS;

// First sector of the line that holds `sect`. Lines keep the data area's
// phase, so a cluster of a multiple of four sectors (a directory) fills whole
// lines; the sectors below the first full line form a shorter one at 0.
LBA_t line_base(const FATFS* fs, LBA_t sect) {
    if (sect < fs->line_phase)
        return 0;
    return sect - (sect - fs->line_phase) % kLineSectors;
}

// Lines read before the data area was known (the boot sector) may straddle
// the new line starts; they hold no changes yet.
void set_line_phase(FATFS* fs) {
    cache_reset(fs);
    fs->line_phase = BYTE(fs->database % kLineSectors);
}

bool in_volume(const FATFS* fs, LBA_t sect, UINT count) {
    // The 64-bit sums keep a range near the top of the sector numbers from wrapping around and
    // passing.
    return sect >= fs->volbase && QWORD(sect) + count <= QWORD(fs->volbase) + fs->volsize;
}

// Sectors of line `i` that lie inside the volume, as [first, first + n).
void line_span(const FATFS* fs, UINT i, LBA_t* first, UINT* n) {
    const QWORD lo = fs->line[i].base > fs->volbase ? fs->line[i].base : fs->volbase;
    const QWORD vol_end = QWORD(fs->volbase) + fs->volsize;
    const QWORD line_end = fs->line[i].base < fs->line_phase
                               ? QWORD(fs->line_phase)
                               : QWORD(fs->line[i].base) + kLineSectors;
    const QWORD hi = line_end < vol_end ? line_end : vol_end;
    *first = LBA_t(lo);
    *n = hi > lo ? UINT(hi - lo) : 0;
}

// Keeps a change made through win in its line's dirty bits.
void note_window(FATFS* fs) {
    if (!fs->wflag)
        return;
    // Code that changes win sets wflag and nothing else, so this has to run before the window
    // moves and before dirty bits are read.
    fs->line[fs->winline].dirty |= BYTE(1u << (fs->winsect - fs->line[fs->winline].base));
    fs->wflag = 0;
}

// True for the first FAT alone; flush_kind uses it to find the sectors to repeat in the other
// copy.
bool in_fat(const FATFS* fs, LBA_t sect) {
    return sect >= fs->fatbase && sect - fs->fatbase < fs->fsize;
}

// Allocation records: the FATs and the exFAT bitmap. They are written before
// the directories that point into them, so a cut leaves lost clusters at
// worst, never an entry over free clusters.
bool is_allocation(const FATFS* fs, LBA_t sect) {
    if (sect >= fs->fatbase && sect - fs->fatbase < QWORD(fs->fsize) * fs->n_fats)
        return true;
    // On FAT volumes bitbase is 0, which ends the test here.
    return fs->bitbase && sect >= fs->bitbase &&
           sect - fs->bitbase < (fs->bitsize + kSectorSize - 1) / kSectorSize;
}

// Writes the FSInfo sector of a FAT32 volume whole (it holds nothing else).
FRESULT write_fsinfo(FATFS* fs, DWORD nfree) {
    BYTE b[kSectorSize] = {};
    st32(b, 0x41615252);
    st32(b + 484, 0x61417272);
    st32(b + 488, nfree);
    st32(b + 492, fs->last_clst);
    st32(b + 508, 0xAA550000);
    // Written straight to the drive rather than through the window, so the caller decides its
    // place in the write order; vol_write also updates a cached copy.
    FRESULT res = vol_write(fs, b, fs->volbase + 1, 1);
    if (res == FR_OK)
        fs->fsi_disk = nfree != kUnknown;
    return res;
}

// Writes the dirty sectors of every line whose kind (allocation record or
// not) is `alloc`, adjacent ones in one command; FAT sectors go to every FAT.
FRESULT flush_kind(FATFS* fs, bool alloc) {
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        auto& ln = fs->line[i];
        UINT s = 0;
        while (s < kLineSectors) {
            if (!((ln.dirty >> s) & 1) || is_allocation(fs, ln.base + s) != alloc) {
                s++;
                continue;
            }
            UINT e = s + 1;
            // A run ends where the dirty bits, the kind or membership of the first FAT changes,
            // since the whole run is either repeated in the second FAT or not. Dirty bits 00110110
            // of one kind give two writes, sectors 1 to 2 and 4 to 5.
            while (e < kLineSectors && ((ln.dirty >> e) & 1) &&
                   is_allocation(fs, ln.base + e) == alloc &&
                   in_fat(fs, ln.base + e) == in_fat(fs, ln.base + s)) {
                e++;
            }
            const BYTE* data = fs->cache[i] + s * kSectorSize;
            FRESULT res = vol_write(fs, data, ln.base + s, e - s);
            // The second FAT is written in the same flush as the first.
            for (UINT copy = 1; res == FR_OK && copy < fs->n_fats && in_fat(fs, ln.base + s);
                 copy++) {
                res = vol_write(fs, data, ln.base + s + copy * fs->fsize, e - s);
            }
            if (res != FR_OK)
                return res;
            for (UINT k = s; k < e; k++)
                ln.dirty &= BYTE(~(1u << k));
            s = e;
        }
    }
    return FR_OK;
}

// Makes the second FAT a copy of the first (which readers and fsck.fat
// follow): after a cut the two may differ in any sector.
FRESULT copy_fat(FATFS* fs) {
    BYTE buf[2 * kSectorSize];
    for (DWORD s = 0; s < fs->fsize; s += 2) {
        const UINT n = fs->fsize - s < 2 ? 1 : 2;
        // vol_read lays unsaved cache contents over what it reads, so the second FAT also receives
        // changes not yet written to the first.
        FRESULT res = vol_read(fs, buf, fs->fatbase + s, n);
        if (res == FR_OK)
            res = vol_write(fs, buf, fs->fatbase + fs->fsize + s, n);
        if (res != FR_OK)
            return res;
    }
    // Set after the last sector, so a copy that failed midway is started again by the next flush
    // that changes the FAT.
    fs->fat_copied = 1;
    return FR_OK;
}

// Looks at the lines' dirty bits alone, so note_window must have run before.
bool fat_dirty(const FATFS* fs) {
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        for (UINT s = 0; s < kLineSectors; s++) {
            if (((fs->line[i].dirty >> s) & 1) && in_fat(fs, fs->line[i].base + s))
                return true;
        }
    }
    return false;
}

}  // namespace

void cache_reset(FATFS* fs) {
    for (auto& ln : fs->line) {
        ln.base = kNoSector;
        ln.valid = ln.dirty = 0;
        ln.used = 0;
    }
    fs->win = fs->cache[0];
    fs->winsect = kNoSector;
    fs->wflag = 0;
    fs->line_phase = 0;
    fs->idx_ok = 0;
    fs->walk.ok = 0;
}

// Reads straight into the caller's buffer, past the cache, then copies unsaved sectors over it so
// the caller sees the current contents. Clean cached sectors need no copy.
FRESULT vol_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
    if (!in_volume(fs, sect, count))
        return FR_INT_ERR;
    FRESULT res = disk_result(disk_read(fs->pdrv, buf, sect, count));
    if (res != FR_OK)
        return res;
    // A cached sector is at least as new as the volume's copy.
    note_window(fs);
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        for (UINT s = 0; s < kLineSectors; s++) {
            const LBA_t at = fs->line[i].base + s;
            if (((fs->line[i].dirty >> s) & 1) && at >= sect && at - sect < count) {
                std::memcpy(buf + (at - sect) * kSectorSize, fs->cache[i] + s * kSectorSize,
                            kSectorSize);
            }
        }
    }
    return FR_OK;
}

// Writes past the cache and then updates the cached copies, so later window reads do not return
// old data. An unsaved cached change to the same sectors is replaced by buf.
FRESULT vol_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
    if (!in_volume(fs, sect, count))
        return FR_INT_ERR;
    FRESULT res = disk_result(disk_write(fs->pdrv, buf, sect, count));
    if (res != FR_OK)
        return res;
    // Cached copies take the new contents.
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        for (UINT s = 0; s < kLineSectors; s++) {
            const LBA_t at = fs->line[i].base + s;
            if (((fs->line[i].valid >> s) & 1) && at >= sect && at - sect < count) {
                BYTE* dst = fs->cache[i] + s * kSectorSize;
                // flush_kind and cache_write pass pointers into the cache itself; source and
                // target are then the same bytes.
                if (dst != buf + (at - sect) * kSectorSize)
                    std::memcpy(dst, buf + (at - sect) * kSectorSize, kSectorSize);
                fs->line[i].dirty &= BYTE(~(1u << s));
                // A wflag left set would make the next note_window mark the sector dirty again,
                // though it has just been written.
                if (i == fs->winline && at == fs->winsect)
                    fs->wflag = 0;
            }
        }
    }
    return FR_OK;
}

// Writes one sector at once, ahead of the order a flush keeps. A sector that is not cached or has
// no changes is a success with nothing written.
FRESULT cache_write(FATFS* fs, LBA_t sect) {
    note_window(fs);
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        auto& ln = fs->line[i];
        // The difference wraps when sect lies before the line, so the condition below tests sect
        // >= base as well.
        const LBA_t s = sect - ln.base;
        if (ln.base != kNoSector && sect >= ln.base && s < kLineSectors && ((ln.dirty >> s) & 1))
            return vol_write(fs, fs->cache[i] + s * kSectorSize, sect, 1);
    }
    return FR_OK;
}

// Writes the unsaved changes in a fixed order: unknown free count, second FAT if it may be stale,
// allocation records, then everything else. A failure stops the later steps, so directories do not
// go out ahead of the records they depend on.
FRESULT cache_flush(FATFS* fs) {
    note_window(fs);
    FRESULT res = FR_OK;
    // A FAT32 free count on the volume is marked unknown before the FAT changes.
    const bool fat_changes = fs->fs_type == FS_FAT32 && fat_dirty(fs);
    // write_fsinfo clears fsi_disk here, so further flushes skip this write until fs_sync has put
    // a count back.
    if (fat_changes && fs->fsi_disk)
        res = write_fsinfo(fs, kUnknown);
    // The first FAT change after a cut brings the second FAT in line.
    if (res == FR_OK && fat_changes && fs->n_fats == 2 && !fs->fat_copied)
        res = copy_fat(fs);
    if (res == FR_OK)
        res = flush_kind(fs, true);
    if (res == FR_OK)
        res = flush_kind(fs, false);
    return res;
}

namespace {

// The line for `sect`: the one holding it, or the one used longest ago,
// emptied (no sector valid; a line in use always has one). A replaced line's
// changes go out with every other change, in the order a flush keeps.
FRESULT claim_line(FATFS* fs, LBA_t sect, UINT* pick) {
    note_window(fs);
    const LBA_t base = line_base(fs, sect);
    for (UINT i = 0; i < FF_CACHE_LINES; i++) {
        if (fs->line[i].base == base) {
            *pick = i;
            return FR_OK;
        }
    }
    UINT old = 0;
    for (UINT i = 1; i < FF_CACHE_LINES; i++) {
        if (fs->line[i].used < fs->line[old].used)
            old = i;
    }
    if (fs->line[old].dirty) {
        FRESULT res = cache_flush(fs);
        if (res != FR_OK)
            return res;
    }
    if (fs->winline == old)
        fs->winsect = kNoSector;
    fs->line[old].base = base;
    fs->line[old].valid = fs->line[old].dirty = 0;
    *pick = old;
    return FR_OK;
}

}  // namespace

FRESULT win_move(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect)
        return FR_OK;
    UINT pick;
    FRESULT res = claim_line(fs, sect, &pick);
    if (res != FR_OK)
        return res;
    auto& ln = fs->line[pick];
    const LBA_t base = ln.base;
    const BYTE bit = BYTE(1u << (sect - base));
    if (!ln.valid) {
        LBA_t first;
        UINT n;
        line_span(fs, pick, &first, &n);
        if (sect < first || sect - first >= n) {
            ln.base = kNoSector;
            return FR_INT_ERR;
        }
        res = disk_result(
            disk_read(fs->pdrv, fs->cache[pick] + (first - base) * kSectorSize, first, n));
        if (res != FR_OK) {
            ln.base = kNoSector;
            return res;
        }
        ln.valid = BYTE(((1u << n) - 1) << (first - base));
    } else if (!(ln.valid & bit)) {
        if (!in_volume(fs, sect, 1))
            return FR_INT_ERR;
        res = disk_result(
            disk_read(fs->pdrv, fs->cache[pick] + (sect - base) * kSectorSize, sect, 1));
        if (res != FR_OK)
            return res;
        ln.valid |= bit;
    }
    ln.used = ++fs->tick;
    fs->winline = BYTE(pick);
    fs->winsect = sect;
    fs->win = fs->cache[pick] + (sect - base) * kSectorSize;
    return FR_OK;
}

// Flushes the cache, then brings the FSInfo count up to date, and finally has the driver complete
// its own writes. The count comes after the flush because a cut in between then leaves it unknown
// rather than wrong.
FRESULT fs_sync(FATFS* fs) {
    FRESULT res = cache_flush(fs);
    if (res != FR_OK)
        return res;
    // The free count goes back once everything it describes is written (an
    // unknown one is counted then).
    if (fs->fs_type == FS_FAT32 && !(fs->fsi_flag & 0x80) &&
        ((fs->fsi_flag & 1) || !fs->fsi_disk)) {
        // Returns at once for a known count; otherwise it scans the FAT and sets the changed bit
        // itself, which is cleared after the write.
        res = count_free(fs);
        if (res == FR_OK)
            res = write_fsinfo(fs, fs->free_clst);
        if (res != FR_OK)
            return res;
        fs->fsi_flag &= BYTE(~1);
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Returns the raw entry at the width of the FAT type; telling links from end marks is left to the
// caller.
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val) {
    if (!cluster_valid(fs, clst))
        return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // FAT12 entries take one and a half bytes and can straddle sectors: cluster 341 starts
            // at byte 341 + 170 = 511, so its second byte is byte 0 of the next sector. Hence the
            // two window moves; an odd cluster takes the upper 12 bits.
            const DWORD ofs = clst + clst / 2;
            res = win_move(fs, fs->fatbase + ofs / kSectorSize);
            if (res != FR_OK)
                return res;
            DWORD v = fs->win[ofs % kSectorSize];
            res = win_move(fs, fs->fatbase + (ofs + 1) / kSectorSize);
            if (res != FR_OK)
                return res;
            v |= DWORD(fs->win[(ofs + 1) % kSectorSize]) << 8;
            *val = (clst & 1) ? v >> 4 : v & 0xFFF;
            return FR_OK;
        }
        case FS_FAT16:
            res = win_move(fs, fs->fatbase + clst / (kSectorSize / 2));
            if (res == FR_OK)
                *val = ld16(fs->win + clst * 2 % kSectorSize);
            return res;
        default:
            res = win_move(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res == FR_OK)
                *val = ld32(fs->win + clst * 4 % kSectorSize) &
                       (fs->fs_type == FS_FAT32 ? 0x0FFFFFFF : ~0u);
            return res;
    }
}

// Changes the entry in the window and leaves writing to the cache. The second FAT is not touched
// here; flush_kind repeats the sector there.
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val) {
    if (!cluster_valid(fs, clst))
        return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            const DWORD ofs = clst + clst / 2;
            res = win_move(fs, fs->fatbase + ofs / kSectorSize);
            if (res != FR_OK)
                return res;
            // An odd cluster shares its first byte with the entry before it, an even one its
            // second byte with the entry after. Storing 0xABC for cluster 3 puts 0xC in the upper
            // half of byte 4 and 0xAB in byte 5.
            BYTE* p = fs->win + ofs % kSectorSize;
            *p = (clst & 1) ? BYTE((*p & 0x0F) | (val << 4)) : BYTE(val);
            // Has to be set before the next win_move, which records the change against the sector
            // the window is leaving.
            fs->wflag = 1;
            res = win_move(fs, fs->fatbase + (ofs + 1) / kSectorSize);
            if (res != FR_OK)
                return res;
            p = fs->win + (ofs + 1) % kSectorSize;
            *p = (clst & 1) ? BYTE(val >> 4) : BYTE((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = win_move(fs, fs->fatbase + clst / (kSectorSize / 2));
            if (res != FR_OK)
                return res;
            st16(fs->win + clst * 2 % kSectorSize, WORD(val));
            fs->wflag = 1;
            return FR_OK;
        default: {
            res = win_move(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK)
                return res;
            BYTE* p = fs->win + clst * 4 % kSectorSize;
            // FAT32 keeps the upper four bits of an entry.
            st32(p, fs->fs_type == FS_FAT32 ? (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000) : val);
            fs->wflag = 1;
            return FR_OK;
        }
    }
}

namespace {

// The value written to end a chain. Readers accept the eight highest values, for FAT12 0xFF8 to
// 0xFFF, which is why they compare with this minus 7.
DWORD end_of_chain(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT12:
            return 0xFFF;
        case FS_FAT16:
            return 0xFFFF;
        case FS_FAT32:
            return 0x0FFFFFFF;
        default:
            return 0xFFFFFFFF;
    }
}

// Clusters a contiguous exFAT object occupies.
DWORD contiguous_clusters(const FATFS* fs, const FFOBJID* obj) {
    // Rounded up, so an empty object has 0 clusters. For contiguous objects objsize is what bounds
    // the chain, so it has to be right before the chain is followed or freed.
    return DWORD((obj->objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs));
}

// Bit 0 stands for cluster 2. Cluster 4100 is bit 4098: byte 512, so the first byte of the
// bitmap's second sector, bit 2. The cluster is not checked here; callers pass valid ones.
FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used) {
    const DWORD bit = clst - 2;
    FRESULT res = win_move(fs, fs->bitbase + bit / 8 / kSectorSize);
    if (res == FR_OK)
        *used = (fs->win[bit / 8 % kSectorSize] >> (bit % 8)) & 1;
    return res;
}

// Whether clusters first.. (covering `bytes`) are all marked in the bitmap.
FRESULT bitmap_marks(FATFS* fs, DWORD first, QWORD bytes, bool* marked) {
    const QWORD n = (bytes + cluster_bytes(fs) - 1) / cluster_bytes(fs);
    *marked = cluster_valid(fs, first) && QWORD(first) + n <= fs->n_fatent;
    // *marked is both result and loop condition, so the scan stops at the first unmarked cluster.
    for (DWORD c = first; *marked && c < first + n; c++) {
        FRESULT res = bitmap_get(fs, c, marked);
        if (res != FR_OK)
            return res;
    }
    return FR_OK;
}

// Walks the FAT chain from `first` (bounded by the cluster count); *whole:
// every link is a cluster of the volume or an end mark, never a free entry.
FRESULT chain_whole(FATFS* fs, DWORD first, bool exfat_bits, bool* whole) {
    *whole = true;
    DWORD c = first;
    // A chain cannot have more links than the volume has clusters; running out of steps means a
    // loop, and *whole becomes false.
    for (DWORD steps = 0; steps < fs->n_fatent - 2; steps++) {
        if (exfat_bits) {
            FRESULT res = bitmap_get(fs, c, whole);
            if (res != FR_OK || !*whole)
                return res;
        }
        DWORD v;
        FRESULT res = fat_get(fs, c, &v);
        if (res != FR_OK)
            return res;
        if (v >= end_of_chain(fs) - 7)
            return FR_OK;
        // Free entries, the bad-cluster mark and numbers outside the volume all end up here.
        if (!cluster_valid(fs, v))
            break;
        c = v;
    }
    *whole = false;
    return FR_OK;
}

}  // namespace

namespace {

FRESULT check_exfat_records(FATFS* fs, DWORD up_first, QWORD up_len) {
    bool ok;
    // Turns the bitmap's sector back into a cluster: 16 sectors into the heap at 8 per cluster is
    // cluster 4.
    const DWORD bitmap_first = DWORD((fs->bitbase - fs->database) / fs->csize + 2);
    FRESULT res = bitmap_marks(fs, bitmap_first, fs->bitsize, &ok);
    if (res == FR_OK && ok && up_first)
        res = bitmap_marks(fs, up_first, up_len, &ok);
    if (res == FR_OK && ok)
        res = chain_whole(fs, fs->dirbase, true, &ok);
    // A read error is returned and fails the mount. Records that could be read but contradict the
    // volume leave it mounted, with writes refused.
    fs->unsound = res == FR_OK && !ok;
    return res;
}

// The first two FAT entries belong to no cluster and are in use on a formatted volume, so a zero
// there shows a FAT that was wiped or not written. FAT12 bytes F0 FF FF give 0xFF0 and 0xFFF.
FRESULT check_fat_records(FATFS* fs) {
    FRESULT res = win_move(fs, fs->fatbase);
    if (res != FR_OK)
        return res;
    const BYTE* p = fs->win;
    DWORD media, second;
    if (fs->fs_type == FS_FAT12) {
        media = ld16(p) & 0xFFF;
        second = DWORD(ld16(p + 1)) >> 4;
    } else if (fs->fs_type == FS_FAT16) {
        media = ld16(p);
        second = ld16(p + 2);
    } else {
        media = ld32(p) & 0x0FFFFFFF;
        second = ld32(p + 4) & 0x0FFFFFFF;
    }
    bool ok = media != 0 && second != 0;
    // The FAT32 root directory is a cluster chain, so it can be followed as a further check; the
    // FAT12 and FAT16 root is a fixed area.
    if (ok && fs->fs_type == FS_FAT32)
        res = chain_whole(fs, fs->dirbase, false, &ok);
    fs->unsound = res == FR_OK && !ok;
    return res;
}

FRESULT bitmap_set(FATFS* fs, DWORD clst, bool used) {
    const DWORD bit = clst - 2;
    FRESULT res = win_move(fs, fs->bitbase + bit / 8 / kSectorSize);
    if (res != FR_OK)
        return res;
    BYTE* p = fs->win + bit / 8 % kSectorSize;
    const BYTE mask = BYTE(1u << (bit % 8));
    // Tested before the byte is changed, so a contradiction leaves the sector as it was.
    if (bool(*p & mask) == used)
        return FR_INT_ERR;  // Double allocation or double free.
    *p = used ? BYTE(*p | mask) : BYTE(*p & ~mask);
    fs->wflag = 1;
    return FR_OK;
}

FRESULT cluster_free(FATFS* fs, DWORD clst, bool* is_free) {
    if (fs->fs_type == FS_EXFAT) {
        // Starts as used, as does v = 1 below, so a failed read does not report the cluster as
        // free.
        bool used = true;
        FRESULT res = bitmap_get(fs, clst, &used);
        *is_free = !used;
        return res;
    }
    DWORD v = 1;
    FRESULT res = fat_get(fs, clst, &v);
    *is_free = v == 0;
    return res;
}

void free_count_add(FATFS* fs, int delta) {
    // An unknown count stays unknown, since a change to it says nothing; count_free works it out
    // later.
    if (fs->free_clst == kUnknown)
        return;
    fs->free_clst = DWORD(int64_t(fs->free_clst) + delta);
    fs->fsi_flag |= 1;
}

// Gives a contiguous exFAT object (clusters sclust..last) a FAT chain.
FRESULT chain_materialize(FATFS* fs, FFOBJID* obj, DWORD last) {
    // With sclust 10 and last 12 this writes 10 to 11 and 11 to 12; the end mark for 12 follows.
    for (DWORD c = obj->sclust; c < last; c++) {
        FRESULT res = fat_put(fs, c, c + 1);
        if (res != FR_OK)
            return res;
    }
    obj->stat = kChainFat;
    return fat_put(fs, last, end_of_chain(fs));
}

}  // namespace

// Sets *next to the following cluster, or to 0 at the end of the chain. Contiguous exFAT objects
// have no FAT entries to read, so their end comes from the size: with sclust 10 and three
// clusters, 11 gives 12, and 12 gives 0.
FRESULT next_cluster(FATFS* fs, const FFOBJID* obj, DWORD clst, DWORD* next) {
    if (!cluster_valid(fs, clst))
        return FR_INT_ERR;
    if (fs->fs_type == FS_EXFAT && obj->stat == kChainContiguous) {
        *next = clst - obj->sclust + 1 < contiguous_clusters(fs, obj) ? clst + 1 : 0;
        return *next == 0 || cluster_valid(fs, *next) ? FR_OK : FR_INT_ERR;
    }
    DWORD v;
    FRESULT res = fat_get(fs, clst, &v);
    if (res != FR_OK)
        return res;
    if (cluster_valid(fs, v)) {
        *next = v;
        return FR_OK;
    }
    // End-of-chain markers; free, reserved and bad clusters in a chain are corruption.
    if (v >= end_of_chain(fs) - 7) {
        *next = 0;
        return FR_OK;
    }
    return FR_INT_ERR;
}

// Finds a free cluster, marks it and appends it after prev, or starts the object with it when prev
// is 0. A full volume is not an error: the result is FR_OK with *newc 0, which callers must test.
FRESULT alloc_cluster(FATFS* fs, FFOBJID* obj, DWORD prev, DWORD* newc) {
    *newc = 0;
    if (fs->free_clst == 0)
        return FR_OK;
    const DWORD n = fs->n_fatent;
    // Search from the cluster after the previous one (keeps objects
    // contiguous), or after the last allocation.
    DWORD c = prev ? prev : (cluster_valid(fs, fs->last_clst) ? fs->last_clst : 1);
    DWORD found = 0;
    // Visits each cluster once, wrapping from n - 1 to 2; a start value of 1 makes cluster 2 the
    // first one tried.
    for (DWORD i = 0; i < n - 2; i++) {
        c = c + 1 < n ? c + 1 : 2;
        bool is_free;
        FRESULT res = cluster_free(fs, c, &is_free);
        if (res != FR_OK)
            return res;
        if (is_free) {
            found = c;
            break;
        }
    }
    if (!found) {
        fs->free_clst = 0;
        return FR_OK;
    }
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        res = bitmap_set(fs, found, true);
        if (res != FR_OK)
            return res;
        if (prev && obj->stat == kChainContiguous) {
            // A gap ends contiguity. If clusters 10 to 12 are followed by 20, the FAT first gets
            // the chain 10, 11, 12, and the code below then links 12 to 20. With 13 free the
            // object stays contiguous and no FAT entry is written.
            if (found != prev + 1) {
                res = chain_materialize(fs, obj, prev);
                if (res != FR_OK)
                    return res;
            }
        }
    }
    // A new exFAT object starts contiguous: no FAT entries until it is not.
    if (fs->fs_type == FS_EXFAT && !prev)
        obj->stat = kChainContiguous;
    if (fs->fs_type != FS_EXFAT || obj->stat == kChainFat) {
        // The new cluster gets its end mark before prev points to it, so if this step fails the
        // old chain is still intact.
        res = fat_put(fs, found, end_of_chain(fs));
        if (res == FR_OK && prev)
            res = fat_put(fs, prev, found);
        if (res != FR_OK)
            return res;
    }
    if (!prev)
        obj->sclust = found;
    fs->last_clst = found;
    free_count_add(fs, -1);
    *newc = found;
    return FR_OK;
}

// Frees the clusters from clst to the end of the chain. A non-zero prev is the last cluster kept
// and becomes the new end; prev 0 frees the object from its start. The caller updates the object's
// own start and size.
FRESULT free_chain(FATFS* fs, FFOBJID* obj, DWORD clst, DWORD prev) {
    // The indexed directory is going away.
    if (!prev && clst == fs->idx_dir)
        fs->idx_ok = 0;
    FRESULT res;
    if (prev) {
        if (fs->fs_type != FS_EXFAT || obj->stat == kChainFat) {
            res = fat_put(fs, prev, end_of_chain(fs));
            if (res != FR_OK)
                return res;
        }
    }
    const bool contiguous = fs->fs_type == FS_EXFAT && obj->stat == kChainContiguous;
    // For sclust 10 and three clusters this is 13, the first cluster past the object. It relies on
    // objsize still holding the size before the cut.
    const DWORD contiguous_end = contiguous ? obj->sclust + contiguous_clusters(fs, obj) : 0;
    // A chain longer than the volume has a loop.
    for (DWORD steps = 0; clst != 0; steps++) {
        if (steps >= fs->n_fatent - 2 || !cluster_valid(fs, clst))
            return FR_INT_ERR;
        DWORD next = 0;
        if (contiguous) {
            next = clst + 1 < contiguous_end ? clst + 1 : 0;
        } else {
            // The link is read before the entry is zeroed, as it would be lost otherwise.
            res = next_cluster(fs, obj, clst, &next);
            if (res != FR_OK)
                return res;
            res = fat_put(fs, clst, 0);
            if (res != FR_OK)
                return res;
        }
        if (fs->fs_type == FS_EXFAT) {
            res = bitmap_set(fs, clst, false);
            if (res != FR_OK)
                return res;
        }
        free_count_add(fs, 1);
        clst = next;
    }
    return FR_OK;
}

FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    // A cluster of up to 4 KiB goes out in one command.
    constexpr UINT kZeroSectors = 8;
    static const BYTE kZeros[kZeroSectors * kSectorSize] = {};
    const LBA_t first = clust2sect(fs, clst);
    for (UINT i = 0; i < fs->csize; i += kZeroSectors) {
        const UINT n = fs->csize - i < kZeroSectors ? fs->csize - i : kZeroSectors;
        FRESULT res = vol_write(fs, kZeros, first + i, n);
        if (res != FR_OK)
            return res;
    }
    // The first line of a new directory is known without reading it back.
    UINT pick;
    FRESULT res = claim_line(fs, first, &pick);
    if (res != FR_OK)
        return res;
    auto& ln = fs->line[pick];
    const LBA_t base = ln.base;
    LBA_t span_first;
    UINT span_n;
    line_span(fs, pick, &span_first, &span_n);
    for (LBA_t at = span_first; at < span_first + span_n; at++) {
        const BYTE bit = BYTE(1u << (at - base));
        if (at >= first && at - first < fs->csize && !(ln.valid & bit)) {
            std::memset(fs->cache[pick] + (at - base) * kSectorSize, 0, kSectorSize);
            ln.valid |= bit;
        }
    }
    ln.used = ++fs->tick;
    return FR_OK;
}

// Makes free_clst known, returning at once if it already holds a possible value. Otherwise it
// scans the whole bitmap or FAT, which can take many reads on a large volume.
FRESULT count_free(FATFS* fs) {
    if (fs->unsound)
        return FR_INT_ERR;  // No free count from records that contradict the volume.
    if (fs->free_clst != kUnknown && fs->free_clst <= fs->n_fatent - 2)
        return FR_OK;
    DWORD nfree = 0;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        const DWORD nclst = fs->n_fatent - 2;
        for (DWORD byte = 0; byte < fs->bitsize; byte++) {
            if (byte % kSectorSize == 0) {
                res = win_move(fs, fs->bitbase + byte / kSectorSize);
                if (res != FR_OK)
                    return res;
            }
            const BYTE v = fs->win[byte % kSectorSize];
            // The last bitmap byte can have bits beyond the last cluster, which must not count as
            // free: with 1001 clusters just bit 0 of byte 125 is looked at.
            for (UINT bit = 0; bit < 8 && byte * 8 + bit < nclst; bit++) {
                if (!((v >> bit) & 1))
                    nfree++;
            }
        }
    } else {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            res = fat_get(fs, c, &v);
            if (res != FR_OK)
                return res;
            if (v == 0)
                nfree++;
        }
    }
    fs->free_clst = nfree;
    fs->fsi_flag |= 1;
    return FR_OK;
}

}  // namespace ff
