// Formatting (f_mkfs) and partitioning (f_fdisk).
#include "ff_internal.h"

using namespace ff;

namespace {

// Both limits are in 512-byte sectors; f_mkfs uses them to rank the types.
constexpr LBA_t kGiB32 = 0x4000000;  // 32 GiB in sectors.
constexpr LBA_t kMiB512 = 0x100000;
// Cluster counts, not sizes: FAT12 stays below 4085, FAT16 below 65525, and FAT32 starts there.
constexpr DWORD kMinFat16 = 4085, kMinFat32 = 65525, kMaxFat32 = 0x0FFFFFF5;

struct Target {
    BYTE pdrv;
    // Every helper that writes goes through this one buffer, and zero_fill() clears it. Anything
    // built in it must be written with put() before the next helper runs.
    BYTE* buf;  // One sector of work space.
    // An absolute sector on the drive. Offsets stored in boot sectors are relative to the volume,
    // so this is added when writing.
    LBA_t b_vol;
    LBA_t sz_vol;
    // In sectors, a power of two and at least 1.
    DWORD align;
    DWORD vsn;
};

FRESULT put(const Target& t, LBA_t sect) {
    return disk_write(t.pdrv, t.buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// A count of 0 writes nothing, which callers rely on for one-sector FATs and clusters, but the
// buffer is cleared even then.
FRESULT zero_fill(const Target& t, LBA_t first, DWORD count) {
    std::memset(t.buf, 0, kSectorSize);
    for (DWORD i = 0; i < count; i++) {
        FRESULT res = put(t, first + i);
        if (res != FR_OK)
            return res;
    }
    return FR_OK;
}

LBA_t align_up(LBA_t v, DWORD a) {
    // Widened to 64 bits so the sum cannot wrap near the top of a 32-bit sector number. With a =
    // 2048, 2072 becomes 4096 and 4096 stays.
    return LBA_t((QWORD(v) + a - 1) / a * a);
}

// Converts with 255 heads and 63 sectors per track. Sector 2048 becomes cylinder 0, head 32,
// sector 33. Cylinders have ten bits, so anything past 1023 is stored as the largest address. The
// top two cylinder bits share a byte with the sector number.
void put_chs(BYTE* p, LBA_t lba) {
    DWORD c = lba / (255 * 63), h = lba / 63 % 255, s = lba % 63 + 1;
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = BYTE(h);
    p[1] = BYTE(s | ((c >> 2) & 0xC0));
    p[2] = BYTE(c);
}

void put_partition(BYTE* mbr, UINT i, BYTE type, LBA_t start, LBA_t size) {
    BYTE* pe = mbr + 446 + i * 16;
    pe[0] = 0;
    put_chs(pe + 1, start);
    pe[4] = type;
    // The last sector is inclusive, so size must be at least 1.
    put_chs(pe + 5, start + size - 1);
    st32(pe + 8, start);
    st32(pe + 12, size);
}

BYTE partition_type(BYTE fs_type, LBA_t size) {
    switch (fs_type) {
        case FS_FAT12:
            return 0x01;
        case FS_FAT16:
            // 0x04 is for FAT16 below 65536 sectors and 0x06 for larger volumes.
            return size < 0x10000 ? 0x04 : 0x06;
        case FS_FAT32:
            return 0x0C;
        default:
            return 0x07;
    }
}

struct FatLayout {
    // Everything but nclst is in sectors. fatsz is the size of one FAT, and nrsv includes the
    // padding that aligns the data area.
    DWORD au, nrsv, fatsz, rootsecs, nclst;
};

// Lays out a FAT volume with `au` sectors per cluster; false when the
// cluster count does not suit the type.
bool fat_layout(const Target& t, BYTE type, DWORD au, UINT n_fats, UINT n_root, FatLayout* l) {
    l->au = au;
    l->nrsv = type == FS_FAT32 ? 32 : 1;
    l->rootsecs = type == FS_FAT32 ? 0 : n_root * kEntrySize / kSectorSize;
    // FAT size and cluster count depend on each other, so the size starts at 1 and grows until it
    // suffices. For FAT16 with 65536 sectors, one-sector clusters, one FAT and 512 root entries,
    // round one finds 65502 clusters needing 256 sectors; round two finds 65247 needing 255, so
    // 256 stays.
    l->fatsz = 1;
    for (UINT iter = 0; iter < 8; iter++) {
        const QWORD sys = QWORD(l->nrsv) + QWORD(n_fats) * l->fatsz + l->rootsecs;
        if (sys >= t.sz_vol)
            return false;
        const QWORD nclst = (t.sz_vol - sys) / au;
        // The 2 covers the reserved entries at the start of the FAT. FAT12 packs an entry into one
        // and a half bytes, rounded up.
        const QWORD bytes =
            type == FS_FAT12 ? ((nclst + 2) * 3 + 1) / 2 : (nclst + 2) * (type == FS_FAT16 ? 2 : 4);
        const DWORD need = DWORD((bytes + kSectorSize - 1) / kSectorSize);
        if (need <= l->fatsz)
            break;
        l->fatsz = need;
    }
    // The data area starts on an erase-block boundary.
    const LBA_t data = t.b_vol + l->nrsv + n_fats * l->fatsz + l->rootsecs;
    // The padding goes into the reserved area, which pushes the FATs and the data up together. In
    // the example above, with the volume start aligned and an alignment of 8, the data offset of
    // 289 becomes 296 and nrsv rises from 1 to 8. The boot sector field has 16 bits, hence the
    // limit.
    l->nrsv += align_up(data, t.align) - data;
    if (l->nrsv > 0xFFFF)
        return false;
    const QWORD sys = QWORD(l->nrsv) + QWORD(n_fats) * l->fatsz + l->rootsecs;
    if (sys >= t.sz_vol)
        return false;
    // Counted again because the padding took sectors away. The FAT size still suffices, as the
    // count can only have dropped.
    const QWORD nclst = (t.sz_vol - sys) / au;
    l->nclst = DWORD(nclst);
    // Drivers tell the FAT types apart by cluster count, so a layout outside the range would be
    // read as a different type.
    switch (type) {
        case FS_FAT12:
            return nclst >= 1 && nclst < kMinFat16;
        case FS_FAT16:
            return nclst >= kMinFat16 && nclst < kMinFat32;
        default:
            return nclst >= kMinFat32 && nclst <= kMaxFat32;
    }
}

// Returns FR_MKFS_ABORTED before anything is written, which lets f_mkfs go on to another type with
// the volume untouched.
FRESULT format_fat(const Target& t, BYTE type, DWORD au_req, UINT n_fats, UINT n_root) {
    FatLayout l;
    bool ok = false;
    if (au_req > 128)
        return FR_MKFS_ABORTED;
    if (au_req) {
        ok = fat_layout(t, type, au_req, n_fats, n_root, &l);
    } else {
        // FAT32 starts at the customary cluster size for its volume size; FAT12
        // and FAT16 take the smallest cluster that keeps the count in range.
        DWORD first = 1;
        if (type == FS_FAT32)
            first = t.sz_vol <= 0x82000     ? 1
                    : t.sz_vol <= 0x1000000 ? 8
                    : t.sz_vol <= 0x2000000 ? 16
                    : t.sz_vol <= kGiB32    ? 32
                                            : 64;
        // Doubling the cluster lowers the count until it fits. If no larger size works, the second
        // loop tries smaller ones to raise it; when first is 1 that loop does not run. Either way
        // l holds the layout that passed.
        for (DWORD au = first; au <= 128 && !ok; au *= 2)
            ok = fat_layout(t, type, au, n_fats, n_root, &l);
        for (DWORD au = first / 2; au >= 1 && !ok; au /= 2)
            ok = fat_layout(t, type, au, n_fats, n_root, &l);
    }
    if (!ok)
        return FR_MKFS_ABORTED;
    const LBA_t fat_base = t.b_vol + l.nrsv;
    const LBA_t root_base = fat_base + n_fats * l.fatsz;
    BYTE* b = t.buf;
    // Also wipes the old boot sector. This must come before the new one is built, because it
    // clears the shared buffer.
    FRESULT res = zero_fill(t, t.b_vol, l.nrsv);
    if (res != FR_OK)
        return res;
    // Boot sector.
    std::memset(b, 0, kSectorSize);
    b[0] = 0xEB;
    b[1] = type == FS_FAT32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, kSectorSize);
    b[13] = BYTE(l.au);
    st16(b + 14, WORD(l.nrsv));
    b[16] = BYTE(n_fats);
    st16(b + 17, WORD(type == FS_FAT32 ? 0 : n_root));
    // The sector count goes into the 16-bit field when it fits, else into the 32-bit one; the
    // unused field stays 0 from the memset. FAT32 uses the 32-bit field whatever the size.
    if (t.sz_vol < 0x10000 && type != FS_FAT32) {
        st16(b + 19, WORD(t.sz_vol));
    } else {
        st32(b + 32, t.sz_vol);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, t.b_vol);
    UINT ext = 36;
    if (type == FS_FAT32) {
        // The FAT32 fields: FAT size, root directory at cluster 2, FSInfo in sector 1 and the
        // backup boot sector in sector 6. The fields after them start at 64 instead of 36.
        st32(b + 36, l.fatsz);
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
        ext = 64;
    } else {
        st16(b + 22, WORD(l.fatsz));
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    st32(b + ext + 3, t.vsn);
    std::memcpy(b + ext + 7, "NO NAME    ", 11);
    std::memcpy(b + ext + 18,
                type == FS_FAT12   ? "FAT12   "
                : type == FS_FAT16 ? "FAT16   "
                                   : "FAT32   ",
                8);
    st16(b + 510, 0xAA55);
    res = put(t, t.b_vol);
    // Sectors 6 and 7 hold the backups of 0 and 1. They fit because a FAT32 layout reserves at
    // least 32 sectors.
    if (res == FR_OK && type == FS_FAT32)
        res = put(t, t.b_vol + 6);
    if (res != FR_OK)
        return res;
    if (type == FS_FAT32) {
        std::memset(b, 0, kSectorSize);
        st32(b, 0x41615252);
        st32(b + 484, 0x61417272);
        // One cluster is already taken by the root directory. The 2 below it is that cluster,
        // given as the last one allocated.
        st32(b + 488, l.nclst - 1);
        st32(b + 492, 2);
        st32(b + 508, 0xAA550000);
        res = put(t, t.b_vol + 1);
        if (res == FR_OK)
            res = put(t, t.b_vol + 7);
        if (res != FR_OK)
            return res;
    }
    for (UINT f = 0; f < n_fats; f++) {
        const LBA_t base = fat_base + f * l.fatsz;
        // The tail is cleared first, since zero_fill() would wipe a first sector already prepared
        // in the buffer.
        res = zero_fill(t, base + 1, l.fatsz - 1);
        if (res != FR_OK)
            return res;
        std::memset(b, 0, kSectorSize);
        if (type == FS_FAT12) {
            // Three bytes hold the two reserved 12-bit entries; the fourth is 0, so cluster 2
            // stays free.
            st32(b, 0x00FFFFF8);
        } else if (type == FS_FAT16) {
            st32(b, 0xFFFFFFF8);
        } else {
            st32(b, 0x0FFFFFF8);
            st32(b + 4, 0x0FFFFFFF);
            st32(b + 8, 0x0FFFFFFF);  // Root directory.
        }
        res = put(t, base);
        if (res != FR_OK)
            return res;
    }
    // On FAT32 this is cluster 2, because rootsecs is 0 there; on the other types it is the fixed
    // root area before the data.
    return zero_fill(t, root_base, type == FS_FAT32 ? l.au : l.rootsecs);
}

// Rotates the sum right by one bit and adds the next byte. In the boot sector, the volume flags
// (106, 107) and the percentage in use (112) are left out, as they may change without a new
// checksum.
DWORD boot_sum(DWORD sum, const BYTE* sect, bool first) {
    for (UINT i = 0; i < kSectorSize; i++) {
        if (first && (i == 106 || i == 107 || i == 112))
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sect[i];
    }
    return sum;
}

FRESULT format_exfat(const Target& t, DWORD au_req) {
    DWORD au = au_req ? au_req : t.sz_vol <= 0x80000 ? 8 : t.sz_vol <= kGiB32 ? 64 : 256;
    const DWORD align = t.align > 2048 ? 2048 : t.align;
    // The two boot regions take 24 sectors, so the FAT starts at the first aligned sector after
    // them, stored relative to the volume.
    const DWORD fat_ofs = DWORD(align_up(t.b_vol + 24, align) - t.b_vol);
    DWORD nclst = t.sz_vol / au, fat_len = 0, heap_ofs = 0;
    // Starts with too many clusters and shrinks. For 0x80000 sectors at sector 2048 with an
    // alignment of 2048 and 8-sector clusters, 65536 clusters need 513 FAT sectors and the heap
    // starts at 4096, leaving 65024. The second round gives 65024 again and stops.
    for (UINT iter = 0; iter < 8; iter++) {
        fat_len = DWORD((QWORD(nclst) + 2) * 4 + kSectorSize - 1) / kSectorSize;
        heap_ofs = DWORD(align_up(t.b_vol + fat_ofs + fat_len, align) - t.b_vol);
        if (heap_ofs >= t.sz_vol)
            return FR_MKFS_ABORTED;
        const DWORD n = (t.sz_vol - heap_ofs) / au;
        if (n == nclst)
            break;
        nclst = n;
    }
    if (nclst < 16 || nclst > 0x7FFFFFFD)
        return FR_MKFS_ABORTED;
    const DWORD cbytes = au * kSectorSize;
    const DWORD bm_bytes = (nclst + 7) / 8;
    const DWORD bm_cl = (bm_bytes + cbytes - 1) / cbytes;
    const UINT up_bytes = upcase_table(nullptr, 0, 0);
    const DWORD up_cl = (up_bytes + cbytes - 1) / cbytes;
    // Clusters are numbered from 2, with the bitmap first, then the up-case table, then the root
    // directory in a single cluster.
    const DWORD root = 2 + bm_cl + up_cl;
    const DWORD used = bm_cl + up_cl + 1;
    if (used >= nclst)
        return FR_MKFS_ABORTED;
    BYTE* b = t.buf;
    const LBA_t heap = t.b_vol + heap_ofs;
    // FAT: media and end entries, then the chains of bitmap, up-case table and root.
    for (DWORD s = 0; s < fat_len; s++) {
        std::memset(b, 0, kSectorSize);
        for (DWORD k = 0; k < kSectorSize / 4; k++) {
            const DWORD idx = s * (kSectorSize / 4) + k;
            DWORD v = 0;
            if (idx == 0)
                v = 0xFFFFFFF8;
            // Marks the last cluster of each chain; the test for v == 0 below keeps these marks
            // from being replaced by links. With two clusters each for bitmap and table, entry 2
            // points to 3, 3 ends, 4 points to 5, 5 ends, and 6 is the root.
            if (idx == 1 || idx == 1 + bm_cl || idx == 1 + bm_cl + up_cl || idx == root)
                v = 0xFFFFFFFF;
            if (idx >= 2 && idx < root && v == 0)
                v = idx + 1;
            st32(b + k * 4, v);
        }
        FRESULT res = put(t, t.b_vol + fat_ofs + s);
        if (res != FR_OK)
            return res;
    }
    // Allocation bitmap.
    for (DWORD s = 0; s < bm_cl * au; s++) {
        std::memset(b, 0, kSectorSize);
        // Bit n stands for cluster n + 2. The loop sets the bits below used that fall in this
        // sector; later sectors are written as zeros.
        for (DWORD bit = s * kSectorSize * 8; bit < used && bit < (s + 1) * kSectorSize * 8;
             bit++) {
            b[bit / 8 % kSectorSize] |= BYTE(1u << (bit % 8));
        }
        FRESULT res = put(t, heap + s);
        if (res != FR_OK)
            return res;
    }
    // Up-case table and its checksum; the rest of its clusters are zeros.
    DWORD up_sum = 0;
    const DWORD up_sectors = (up_bytes + kSectorSize - 1) / kSectorSize;
    for (DWORD s = 0; s < up_sectors; s++) {
        std::memset(b, 0, kSectorSize);
        upcase_table(b, s * kSectorSize, kSectorSize);
        // Sums the table's own bytes and not the zeros that fill up its last sector, so the result
        // agrees with the length in the directory entry.
        for (UINT i = 0; i < kSectorSize && s * kSectorSize + i < up_bytes; i++) {
            up_sum = ((up_sum & 1) ? 0x80000000u : 0) + (up_sum >> 1) + b[i];
        }
        FRESULT res = put(t, heap + bm_cl * au + s);
        if (res != FR_OK)
            return res;
    }
    FRESULT res = zero_fill(t, heap + bm_cl * au + up_sectors, up_cl * au - up_sectors);
    if (res != FR_OK)
        return res;
    // Root directory: bitmap and up-case table entries.
    res = zero_fill(t, heap + (root - 2) * au + 1, au - 1);
    if (res != FR_OK)
        return res;
    std::memset(b, 0, kSectorSize);
    b[0] = kXBitmap;
    st32(b + 20, 2);
    st64(b + 24, bm_bytes);
    b[32] = kXUpcase;
    st32(b + 36, up_sum);
    st32(b + 52, 2 + bm_cl);
    st64(b + 56, up_bytes);
    res = put(t, heap + (root - 2) * au);
    if (res != FR_OK)
        return res;
    // Main and backup boot regions.
    for (UINT region = 0; region < 2; region++) {
        const LBA_t base = t.b_vol + region * 12;
        DWORD sum = 0;
        for (UINT s = 0; s < 11; s++) {
            std::memset(b, 0, kSectorSize);
            if (s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                std::memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 0x40, t.b_vol);
                st64(b + 0x48, t.sz_vol);
                st32(b + 0x50, fat_ofs);
                st32(b + 0x54, fat_len);
                st32(b + 0x58, heap_ofs);
                st32(b + 0x5C, nclst);
                st32(b + 0x60, root);
                st32(b + 0x64, t.vsn);
                st16(b + 0x68, 0x0100);
                b[0x6C] = 9;
                // Stores the cluster size as a power of two: 8 sectors give 3. It counts up from
                // the 0 left by the memset and relies on au being a power of two, which f_mkfs
                // checks.
                for (DWORD a = au; a > 1; a >>= 1)
                    b[0x6D]++;
                b[0x6E] = 1;
                b[0x6F] = 0x80;
                b[0x70] = BYTE(QWORD(used) * 100 / nclst);
                st16(b + 510, 0xAA55);
            } else if (s <= 8) {
                st32(b + 508, 0xAA550000);
            }
            sum = boot_sum(sum, b, s == 0);
            res = put(t, base + s);
            if (res != FR_OK)
                return res;
        }
        // The twelfth sector repeats the 32-bit checksum of the eleven before it across its full
        // length.
        for (UINT i = 0; i < kSectorSize / 4; i++)
            st32(b + i * 4, sum);
        res = put(t, base + 11);
        if (res != FR_OK)
            return res;
    }
    return FR_OK;
}

DWORD erase_block(BYTE pdrv) {
    DWORD n = 1;
    // A failed query, zero, a value above 32768 or one that is not a power of two becomes 1, which
    // means no alignment.
    if (disk_ioctl(pdrv, GET_BLOCK_SIZE, &n) != RES_OK || n == 0 || n > 32768 || (n & (n - 1)))
        n = 1;
    return n;
}

FRESULT prepare_drive(BYTE pdrv) {
    const DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT)
        return FR_NOT_READY;
    if (st & STA_PROTECT)
        return FR_WRITE_PROTECTED;
    return FR_OK;
}

// Volumes on a drive whose layout changes must be mounted afresh.
void forget_volumes(BYTE pdrv) {
    for (UINT v = 0; v < FF_VOLUMES; v++) {
        // A type of 0 marks the volume as not mounted while leaving its FATFS registered.
        if (g_volumes[v] && VolToPart[v].pd == pdrv)
            g_volumes[v]->fs_type = 0;
    }
}

}  // namespace

extern "C" {

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    const TCHAR* p = path;
    const int vol = volume_of(&p);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    // Done before the checks, so even a call that fails below leaves the volume to be mounted
    // again.
    if (g_volumes[vol])
        g_volumes[vol]->fs_type = 0;
    const BYTE pdrv = VolToPart[vol].pd, part = VolToPart[vol].pt;
    FRESULT res = prepare_drive(pdrv);
    if (res != FR_OK)
        return res;
    if (!work || len < kSectorSize)
        return FR_NOT_ENOUGH_CORE;
    const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    if (!opt)
        opt = &defaults;
    // Only a fmt of 0 as a whole means any type. FM_SFD by itself leaves no type bit set and is
    // refused below.
    const BYTE fmt = opt->fmt ? BYTE(opt->fmt & FM_ANY) : BYTE(FM_ANY);
    const bool sfd = opt->fmt & FM_SFD;
    const UINT n_fats = opt->n_fat ? opt->n_fat : 1;
    const UINT n_root = opt->n_root ? opt->n_root : 512;
    const DWORD au_bytes = opt->au_size;
    // Root entries are 32 bytes, 16 to a sector, hence the multiple of 16. The power-of-two test
    // lets 0 through, which stands for an automatic cluster size.
    if (fmt == 0 || n_fats > 2 || n_root % 16 || n_root > 32768 || (au_bytes & (au_bytes - 1)) ||
        (au_bytes && au_bytes < kSectorSize) || au_bytes > 0x1000000) {
        return FR_INVALID_PARAMETER;
    }
    const DWORD au = au_bytes / kSectorSize;
    Target t;
    t.pdrv = pdrv;
    t.buf = static_cast<BYTE*>(work);
    // An alignment that is not a power of two up to 32768 is replaced by the drive's erase block
    // instead of being refused.
    t.align = opt->align && !(opt->align & (opt->align - 1)) && opt->align <= 32768
                  ? opt->align
                  : erase_block(pdrv);
    t.vsn = get_fattime();
    LBA_t sz_drv = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK)
        return FR_DISK_ERR;
    if (part) {
        // Format an existing partition in place.
        if (disk_read(pdrv, t.buf, 0, 1) != RES_OK)
            return FR_DISK_ERR;
        const BYTE* pe = t.buf + 446 + (part - 1) * 16;
        // The entry must be in use and end within the drive. The sum is made in 64 bits so a large
        // start and size cannot wrap past the check.
        if (part > 4 || ld16(t.buf + 510) != 0xAA55 || pe[4] == 0 || ld32(pe + 12) == 0 ||
            QWORD(ld32(pe + 8)) + ld32(pe + 12) > sz_drv) {
            return FR_MKFS_ABORTED;
        }
        t.b_vol = ld32(pe + 8);
        t.sz_vol = ld32(pe + 12);
    } else {
        t.b_vol = sfd ? 0 : sz_drv >= 0x4000 ? 2048 : 63;
        if (sz_drv <= t.b_vol)
            return FR_MKFS_ABORTED;
        t.sz_vol = sz_drv - t.b_vol;
    }
    if (t.sz_vol < 128)
        return FR_MKFS_ABORTED;
    // Clusters above 64 KiB exist only on exFAT.
    if (au > 32768 || (au > 128 && !(fmt & FM_EXFAT)))
        return FR_INVALID_PARAMETER;

    // The type: exFAT when asked alone or for SDXC-sized volumes; FAT32 from
    // 512 MiB or when FAT12/16 are not allowed; else FAT12/16. A type that
    // cannot hold the volume gives way to the next allowed one.
    BYTE order[4];
    UINT n_order = 0;
    // Skips types already listed, so later calls act as fallbacks and the list holds at most four.
    // FM_ANY on 64 MiB gives FAT16, FAT12, FAT32, exFAT; on 40 GiB it gives exFAT, FAT32, FAT16,
    // FAT12.
    auto add = [&](BYTE type, bool allowed) {
        for (UINT i = 0; i < n_order; i++) {
            if (order[i] == type)
                return;
        }
        if (allowed)
            order[n_order++] = type;
    };
    const bool big = t.sz_vol >= kGiB32 || au > 128;
    add(FS_EXFAT, (fmt & FM_EXFAT) && (fmt == FM_EXFAT || big));
    add(FS_FAT32, (fmt & FM_FAT32) && (t.sz_vol >= kMiB512 || !(fmt & FM_FAT)));
    add(FS_FAT16, fmt & FM_FAT);
    add(FS_FAT12, fmt & FM_FAT);
    add(FS_FAT32, fmt & FM_FAT32);
    add(FS_EXFAT, fmt & FM_EXFAT);
    BYTE type = 0;
    res = FR_MKFS_ABORTED;
    // Only FR_MKFS_ABORTED moves on to the next type; a disk error ends the loop and is returned.
    for (UINT i = 0; i < n_order && res == FR_MKFS_ABORTED; i++) {
        type = order[i];
        res = type == FS_EXFAT ? format_exfat(t, au) : format_fat(t, type, au, n_fats, n_root);
    }
    if (res != FR_OK)
        return res;
    // The partition table names the file system.
    if (part) {
        // Sector 0 is read again because the formatter reused the buffer. Just the type byte
        // changes, so the other partitions keep their entries.
        if (disk_read(pdrv, t.buf, 0, 1) != RES_OK)
            return FR_DISK_ERR;
        t.buf[446 + (part - 1) * 16 + 4] = partition_type(type, t.sz_vol);
        res = put(t, 0);
    } else if (!sfd) {
        // A new table with one partition replaces the old one. With FM_SFD neither branch runs,
        // since sector 0 is then the volume's own boot sector.
        std::memset(t.buf, 0, kSectorSize);
        st32(t.buf + 440, t.vsn);
        put_partition(t.buf, 0, partition_type(type, t.sz_vol), t.b_vol, t.sz_vol);
        st16(t.buf + 510, 0xAA55);
        res = put(t, 0);
    }
    if (res != FR_OK)
        return res;
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl)
        return FR_INVALID_PARAMETER;
    if (!work)
        return FR_NOT_ENOUGH_CORE;
    FRESULT res = prepare_drive(pdrv);
    if (res != FR_OK)
        return res;
    LBA_t sz_drv = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK)
        return FR_DISK_ERR;
    forget_volumes(pdrv);
    const DWORD align = sz_drv >= 0x4000 ? 2048 : 1;
    BYTE* mbr = static_cast<BYTE*>(work);
    std::memset(mbr, 0, kSectorSize);
    LBA_t next = sz_drv >= 0x4000 ? 2048 : 63;
    UINT made = 0;
    // The first 0 ends the list, as does running out of drive, so the array may be shorter than
    // four if it holds a 0.
    for (UINT i = 0; i < 4 && ptbl[i] && next < sz_drv; i++) {
        // Values up to 100 are percentages of the whole drive, computed in 64 bits; larger ones
        // are sectors. On 589824 sectors, 50 means 294912. A size past the end is cut to what is
        // left.
        QWORD size = ptbl[i] <= 100 ? QWORD(sz_drv) * ptbl[i] / 100 : ptbl[i];
        if (size > sz_drv - next)
            size = sz_drv - next;
        if (size == 0)
            break;
        // The type is provisional: f_mkfs puts in the one that matches when it formats the
        // partition.
        put_partition(mbr, i, 0x07, next, LBA_t(size));
        made++;
        // Rounds the next start up to 2048 sectors on drives of at least 0x4000 sectors, which can
        // leave a gap between partitions.
        next = align_up(LBA_t(next + size), align);
    }
    if (made == 0)
        return FR_INVALID_PARAMETER;
    st32(mbr + 440, get_fattime());
    st16(mbr + 510, 0xAA55);
    if (disk_write(pdrv, mbr, 0, 1) != RES_OK)
        return FR_DISK_ERR;
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

}  // extern "C"
