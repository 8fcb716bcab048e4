// Directories: walking entries, long names, path lookup and entry updates.
#include "ff_internal.h"

namespace ff {
namespace {

DWORD max_dir(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT ? kMaxDirExfat : kMaxDirFat;
}

BYTE* entry_ptr(FATFS* fs, const DIR* dp) {
    return fs->win + dp->dptr % kSectorSize;
}

bool same_name(const WCHAR* a, UINT alen, const WCHAR* b, UINT blen) {
    if (alen != blen)
        return false;
    for (UINT i = 0; i < alen; i++) {
        if (to_upper(a[i]) != to_upper(b[i]))
            return false;
    }
    return true;
}

// Name of a short entry, with the lower-case flags applied.
UINT sfn_to_name(const BYTE* sfn, BYTE ntres, WCHAR* out) {
    UINT n = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = sfn[i];
        if (c == ' ') {
            if (i < 8)
                i = 7;
            continue;
        }
        if (i == 0 && c == 0x05)
            c = kDeleted;
        if (i == 8)
            out[n++] = '.';
        WCHAR u = oem_to_uni(c);
        const bool lower = ntres & (i < 8 ? kNtLowerBody : kNtLowerExt);
        if (lower && ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)))
            u = WCHAR(u + 0x20);
        out[n++] = u;
    }
    return n;
}

BYTE sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++)
        sum = BYTE(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

WORD set_sum(const BYTE* set, UINT n_ent) {
    WORD sum = 0;
    for (UINT i = 0; i < n_ent * kEntrySize; i++) {
        if (i == kXSetSum || i == kXSetSum + 1)
            continue;
        sum = WORD(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD name_hash(const WCHAR* name, UINT n) {
    WORD h = 0;
    for (UINT i = 0; i < n; i++) {
        const WCHAR u = to_upper(name[i]);
        h = WORD(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
        h = WORD(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

constexpr UINT kLfnChar[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Checks the sizes and clusters of an entry against the volume.
FRESULT check_entry(const FATFS* fs, const Entry& e) {
    if (e.size > data_bytes(fs) || e.valid > e.size)
        return FR_INT_ERR;
    if (e.sclust == 0)
        return (e.size == 0 && !(e.attr & AM_DIR)) ? FR_OK : FR_INT_ERR;
    if (!cluster_valid(fs, e.sclust))
        return FR_INT_ERR;
    if (e.stat == kChainContiguous &&
        QWORD(e.sclust) + (e.size + cluster_bytes(fs) - 1) / cluster_bytes(fs) > fs->n_fatent) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

void note_free(DWORD* first_free, DWORD ofs) {
    if (first_free && *first_free == kUnknown)
        *first_free = ofs;
}

FRESULT read_fat_entry(DIR* dp, Entry* e, DWORD* first_free) {
    FATFS* fs = dp->obj.fs;
    BYTE next_ord = 0xFF, sum = 0;
    UINT lfn_len = 0;
    bool lfn_bad = false;
    for (;;) {
        if (!dp->sect)
            return FR_NO_FILE;
        FRESULT res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE* p = entry_ptr(fs, dp);
        const BYTE c = p[0];
        if (c == 0) {
            note_free(first_free, dp->dptr);
            dp->sect = 0;
            return FR_NO_FILE;
        }
        const BYTE a = p[kDirAttr] & kAttrMask;
        if (c == kDeleted) {
            note_free(first_free, dp->dptr);
            next_ord = 0xFF;
        } else if (a == kAttrLfn) {
            const BYTE ord = c & 0x3F;
            if (c & 0x40) {
                if (ord >= 1 && ord <= 20) {
                    next_ord = ord;
                    sum = p[13];
                    e->blk_ofs = dp->dptr;
                    lfn_len = ord * 13u;
                    lfn_bad = false;
                } else {
                    next_ord = 0xFF;
                }
            }
            if (next_ord != 0xFF && ord == next_ord && p[13] == sum && ld16(p + 26) == 0) {
                for (UINT i = 0; i < 13; i++) {
                    const WCHAR w = ld16(p + kLfnChar[i]);
                    const UINT pos = (ord - 1u) * 13 + i;
                    if (pos < lfn_len) {
                        if (w == 0) {
                            lfn_len = pos;
                        } else if (pos < FF_MAX_LFN) {
                            e->name[pos] = w;
                        } else {
                            lfn_bad = true;
                        }
                    }
                }
                next_ord = BYTE(ord - 1);
            } else {
                next_ord = 0xFF;
            }
        } else if (!(a & kAttrVolume) && c != '.') {
            std::memcpy(e->sfn, p, 11);
            e->sfn_ofs = dp->dptr;
            e->ntres = p[kDirNtRes];
            e->attr = a & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC);
            e->sclust = DWORD(fs->fs_type == FS_FAT32 ? ld16(p + kDirClusHi) : 0) << 16 |
                        ld16(p + kDirClusLo);
            e->size = (a & AM_DIR) ? 0 : ld32(p + kDirFileSize);
            e->valid = e->size;
            e->stat = kChainFat;
            e->mtime = ld32(p + kDirModTime);
            e->has_lfn = next_ord == 0 && !lfn_bad && lfn_len > 0 && sfn_sum(p) == sum;
            if (e->has_lfn) {
                e->nlen = lfn_len;
            } else {
                e->blk_ofs = dp->dptr;
                e->nlen = sfn_to_name(e->sfn, e->ntres, e->name);
            }
            e->n_ent = BYTE((e->sfn_ofs - e->blk_ofs) / kEntrySize + 1);
            e->damaged = check_entry(fs, *e) != FR_OK;
            return FR_OK;
        } else {
            next_ord = 0xFF;
        }
        res = dir_next(dp, false);
        if (res != FR_OK)
            return res;
    }
}

// Reads the entry set that starts at the position into `set`; the position
// ends on its last entry. FR_INT_ERR when it is no well-formed set;
// *sum_ok tells whether its checksum holds.
FRESULT load_set(DIR* dp, BYTE* set, UINT* n_ent, bool* sum_ok) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = win_move(fs, dp->sect);
    if (res != FR_OK)
        return res;
    const UINT n = entry_ptr(fs, dp)[kXNumSec] + 1u;
    if (n < 3 || n > kMaxSetEntries)
        return FR_INT_ERR;
    for (UINT i = 0; i < n; i++) {
        if (i) {
            res = dir_next(dp, false);
            if (res != FR_OK)
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            res = win_move(fs, dp->sect);
            if (res != FR_OK)
                return res;
        }
        std::memcpy(set + i * kEntrySize, entry_ptr(fs, dp), kEntrySize);
    }
    const UINT nlen = set[kEntrySize + kXNameLen];
    const UINT n_name = (nlen + 14) / 15;
    if (set[kEntrySize] != kXStream || nlen == 0 || 2 + n_name > n)
        return FR_INT_ERR;
    *sum_ok = ld16(set + kXSetSum) == set_sum(set, n);
    for (UINT i = 2; i < n; i++) {
        const BYTE t = set[i * kEntrySize];
        if (i < 2 + n_name ? t != kXName : (t & 0xC0) != 0xC0)
            return FR_INT_ERR;
    }
    *n_ent = n;
    return FR_OK;
}

FRESULT read_exfat_entry(DIR* dp, Entry* e, DWORD* first_free) {
    FATFS* fs = dp->obj.fs;
    BYTE set[kMaxSetEntries * kEntrySize];
    for (;;) {
        if (!dp->sect)
            return FR_NO_FILE;
        FRESULT res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE t = entry_ptr(fs, dp)[0];
        if (!(t & 0x80))
            note_free(first_free, dp->dptr);
        if (t == 0) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (t == kXFile) {
            e->blk_ofs = e->sfn_ofs = dp->dptr;
            UINT n;
            bool sum_ok;
            res = load_set(dp, set, &n, &sum_ok);
            if (res == FR_INT_ERR) {
                // Not a set: skip what was read of it.
                res = dir_next(dp, false);
                if (res != FR_OK)
                    return res;
                continue;
            }
            if (res != FR_OK)
                return res;
            const BYTE* st = set + kEntrySize;
            e->n_ent = BYTE(n);
            e->attr = BYTE(ld16(set + kXAttr) & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
            e->stat = (st[kXGenFlags] & 2) ? kChainContiguous : kChainFat;
            e->sclust = ld32(st + kXFirstClus);
            e->size = ld64(st + kXDataLen);
            e->valid = ld64(st + kXValidLen);
            e->mtime = ld32(set + kXModTime);
            e->has_lfn = false;
            e->ntres = 0;
            e->nlen = st[kXNameLen];
            for (UINT i = 0; i < e->nlen; i++)
                e->name[i] = ld16(set + (2 + i / 15) * kEntrySize + 2 + i % 15 * 2);
            if (e->attr & AM_DIR)
                e->valid = e->size;
            e->damaged = !sum_ok || check_entry(fs, *e) != FR_OK;
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK)
            return res;
    }
}

// Writes `n` entries from `set` at the position (on free entries found by
// dir_alloc); the position ends on the last one.
FRESULT store_entries(DIR* dp, const BYTE* set, UINT n) {
    FATFS* fs = dp->obj.fs;
    for (UINT i = 0; i < n; i++) {
        if (i) {
            FRESULT res = dir_next(dp, false);
            if (res != FR_OK)
                return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        FRESULT res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        std::memcpy(entry_ptr(fs, dp), set + i * kEntrySize, kEntrySize);
        fs->wflag = 1;
    }
    return FR_OK;
}

}  // namespace

namespace {

// A set placed at the start of a sector past never-used entries: those
// become deleted ones, or the end mark among them would hide the set.
// Leaves the position on `start`.
FRESULT close_gap(DIR* dp, DWORD start) {
    FATFS* fs = dp->obj.fs;
    if (start % kSectorSize == 0 && start > 0) {
        FRESULT res = dir_seek(dp, start - kEntrySize);
        if (res == FR_OK)
            res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        for (UINT at = (start - kEntrySize) % kSectorSize + kEntrySize;
             at > 0 && fs->win[at - kEntrySize] == 0; at -= kEntrySize) {
            fs->win[at - kEntrySize] = kDeleted;
            fs->wflag = 1;
        }
        // Written now: the set must never reach the volume behind an end mark.
        res = cache_write(fs, dp->sect);
        if (res != FR_OK)
            return res;
    }
    return dir_seek(dp, start);
}

}  // namespace

FRESULT dir_alloc(DIR* dp, UINT n, DWORD from) {
    FATFS* fs = dp->obj.fs;
    // `from` may be the end of the directory: step there from the entry
    // before it, growing the directory if needed.
    FRESULT res = dir_seek(dp, from ? from - kEntrySize : 0);
    if (res == FR_OK && from)
        res = dir_next(dp, true);
    UINT run = 0;
    DWORD start = 0;
    // FAT: a set that fits a sector is kept in one, so it reaches the volume
    // in one write (a cut cannot part long-name entries from their short one).
    const bool one_sector = fs->fs_type != FS_EXFAT && n <= kSectorSize / kEntrySize;
    while (res == FR_OK) {
        res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE c = entry_ptr(fs, dp)[0];
        const bool is_free = fs->fs_type == FS_EXFAT ? !(c & 0x80) : (c == kDeleted || c == 0);
        if (one_sector && dp->dptr % kSectorSize == 0)
            run = 0;
        if (is_free) {
            if (run++ == 0)
                start = dp->dptr;
            if (run == n)
                return one_sector ? close_gap(dp, start) : dir_seek(dp, start);
        } else {
            run = 0;
        }
        res = dir_next(dp, true);
    }
    return res;
}

namespace {

// ---- Name index ----
// The volume keeps an index of one directory: a Bloom filter of the names
// and short names it holds, so a create learns that a name is new without
// reading the directory; the offset before which no entry is free; and the
// first set start per step of the directory, so a search can start near the
// previous hit. It is built by a full search that finds nothing and kept
// up to date by every change this library makes to that directory.

constexpr DWORD kIndexBits = FF_INDEX_BYTES * 8;
constexpr UINT kProbes = 6;
constexpr WORD kNoMark = 0xFFFF;
constexpr DWORD kFirstStep = 2048;

bool indexed(const FATFS* fs, const DIR* dp) {
    return fs->idx_ok && fs->idx_dir == dp->obj.sclust;
}

QWORD key_hash(const WCHAR* name, UINT n) {
    QWORD h = 0xCBF29CE484222325ull;
    for (UINT i = 0; i < n; i++) {
        const WCHAR u = to_upper(name[i]);
        h = (h ^ (u & 0xFF)) * 0x100000001B3ull;
        h = (h ^ (u >> 8)) * 0x100000001B3ull;
    }
    return h;
}

// Adds a name to the filter (add) or tells whether it may be there.
bool index_probe(FATFS* fs, const WCHAR* name, UINT n, bool add) {
    const QWORD h = key_hash(name, n);
    const DWORD h1 = DWORD(h), h2 = DWORD(h >> 32) | 1;
    for (UINT i = 0; i < kProbes; i++) {
        const DWORD bit = (h1 + i * h2) % kIndexBits;
        BYTE& b = fs->idx_bits[bit / 8];
        const BYTE mask = BYTE(1u << (bit % 8));
        if (add) {
            b |= mask;
        } else if (!(b & mask)) {
            return false;
        }
    }
    return true;
}

// The names an entry answers to: its name and, on FAT, its short name.
void index_add_entry(FATFS* fs, const Entry& e) {
    index_probe(fs, e.name, e.nlen, true);
    if (e.has_lfn) {
        WCHAR sfn[13];
        index_probe(fs, sfn, sfn_to_name(e.sfn, 0, sfn), true);
    }
}

// Records a set of n entries at ofs: its start becomes a mark, and marks
// inside it (left by removed sets) go.
void index_note_set(FATFS* fs, DWORD ofs, UINT n) {
    if (ofs / kEntrySize >= kNoMark)
        return;
    while (ofs / fs->idx_step >= FF_INDEX_MARKS) {
        for (UINT i = 0; i < FF_INDEX_MARKS; i++) {
            const WORD m = i < FF_INDEX_MARKS / 2
                               ? (fs->idx_mark[2 * i] != kNoMark ? fs->idx_mark[2 * i]
                                                                 : fs->idx_mark[2 * i + 1])
                               : kNoMark;
            fs->idx_mark[i] = m;
        }
        fs->idx_step *= 2;
    }
    const DWORD first = ofs / kEntrySize, end = first + n;
    for (DWORD slot = ofs / fs->idx_step;
         slot < FF_INDEX_MARKS && slot * fs->idx_step / kEntrySize < end; slot++) {
        WORD& m = fs->idx_mark[slot];
        if (m != kNoMark && m > first && m < end)
            m = kNoMark;
        if (slot == ofs / fs->idx_step && (m == kNoMark || m > first))
            m = WORD(first);
    }
}

void index_start(FATFS* fs, const DIR* dp) {
    fs->idx_ok = 0;
    fs->idx_dir = dp->obj.sclust;
    fs->idx_free = kUnknown;
    fs->idx_hit = 0;
    fs->idx_seek_ofs = 0;
    fs->idx_seek_clust = dp->obj.sclust;
    fs->idx_step = kFirstStep;
    std::memset(fs->idx_mark, 0xFF, sizeof fs->idx_mark);
    std::memset(fs->idx_bits, 0, sizeof fs->idx_bits);
}

// A set start at least one step before the last hit (0 when none).
DWORD search_start(const FATFS* fs) {
    for (DWORD slot = fs->idx_hit / fs->idx_step; slot-- > 0;) {
        if (slot < FF_INDEX_MARKS && fs->idx_mark[slot] != kNoMark)
            return DWORD(fs->idx_mark[slot]) * kEntrySize;
    }
    return 0;
}

bool entry_matches(const Entry& e, const Lookup* lk) {
    if (same_name(e.name, e.nlen, lk->name, lk->nlen))
        return true;
    if (!e.has_lfn)
        return false;
    WCHAR sfn[13];
    const UINT n = sfn_to_name(e.sfn, 0, sfn);
    return same_name(sfn, n, lk->name, lk->nlen);
}

// Searches the directory for lk->name. `build`: a search that finds nothing
// leaves the index describing this directory.
FRESULT find_entry(DIR* dp, Lookup* lk, bool build) {
    FATFS* fs = dp->obj.fs;
    const bool known = indexed(fs, dp);
    if (known && !index_probe(fs, lk->name, lk->nlen, false)) {
        lk->free_hint = fs->idx_free;
        dp->sect = 0;
        return FR_NO_FILE;
    }
    build = build && !known;
    if (build)
        index_start(fs, dp);
    // An indexed directory is searched round from near the last hit: the
    // neighbours of a found entry are the likely next ones.
    const DWORD start = known ? search_start(fs) : 0;
    lk->free_hint = kUnknown;
    bool found = false;
    DIR hit;
    Entry hit_ent;
    FRESULT res = dir_seek(dp, start);
    bool wrapped = false;
    while (res == FR_OK || (res == FR_NO_FILE && start && !wrapped)) {
        if (res == FR_NO_FILE) {
            wrapped = true;
            res = dir_seek(dp, 0);
            continue;
        }
        res = dir_read(dp, &lk->ent, &lk->free_hint);
        if (res != FR_OK)
            continue;
        const Entry& e = lk->ent;
        if (wrapped && e.blk_ofs >= start) {
            res = FR_NO_FILE;
            break;
        }
        if (build) {
            index_add_entry(fs, e);
            index_note_set(fs, e.blk_ofs, e.n_ent);
        }
        if (entry_matches(e, lk) && !found) {
            if (known)
                fs->idx_hit = e.blk_ofs;
            if (!build)
                return e.damaged ? FR_INT_ERR : FR_OK;
            // A build reads on to the end, then answers with this entry.
            found = true;
            hit = *dp;
            hit_ent = e;
        }
        res = dir_next(dp, false);
    }
    if (res == FR_NO_FILE) {
        if (build) {
            fs->idx_ok = 1;
            fs->idx_free = lk->free_hint;
            fs->idx_hit = found ? hit_ent.blk_ofs : 0;
        } else if (known) {
            lk->free_hint = fs->idx_free;
        }
        if (found) {
            *dp = hit;
            lk->ent = hit_ent;
            return hit_ent.damaged ? FR_INT_ERR : FR_OK;
        }
    }
    return res;
}

// Parses one path segment into lk->name; forbidden characters and names
// that are empty once trailing dots and spaces go ("." and "..") are invalid.
FRESULT parse_segment(const TCHAR** path, Lookup* lk) {
    const TCHAR* p = *path;
    UINT n = 0;
    while (*p && *p != '/' && *p != '\\') {
        const BYTE c = BYTE(*p++);
        if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", c) || n >= FF_MAX_LFN)
            return FR_INVALID_NAME;
        lk->name[n++] = oem_to_uni(c);
    }
    while (*p == '/' || *p == '\\')
        p++;
    *path = p;
    while (n && (lk->name[n - 1] == ' ' || lk->name[n - 1] == '.'))
        n--;
    if (n == 0)
        return FR_INVALID_NAME;
    lk->nlen = n;
    return FR_OK;
}

// Short name for a long one: upper case, characters a short name cannot
// hold replaced. `lossy`: information was lost (a numbered tail is needed);
// `need_lfn`: the long name must be stored as well.
void make_sfn(const WCHAR* name, UINT nlen, BYTE* sfn, BYTE* ntres, bool* lossy, bool* need_lfn) {
    std::memset(sfn, ' ', 11);
    *lossy = false;
    *need_lfn = false;
    UINT start = 0;
    while (start < nlen && (name[start] == '.' || name[start] == ' '))
        start++;
    if (start)
        *lossy = true;
    UINT dot = nlen;
    for (UINT i = nlen; i > start; i--) {
        if (name[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    BYTE case_bits[2] = {0, 0};  // 1: lower seen, 2: upper seen; per body and extension.
    UINT bi = 0, ei = 8;
    for (UINT i = start; i < nlen; i++) {
        const bool ext = i > dot;
        if (i == dot)
            continue;
        WCHAR w = name[i];
        if (w == ' ' || (w == '.' && !ext)) {
            *lossy = true;
            continue;
        }
        BYTE c;
        if (w < 0x80) {
            c = BYTE(w);
            if (std::strchr("+,;=[]", c)) {
                c = '_';
                *lossy = true;
            } else if (c >= 'a' && c <= 'z') {
                c = BYTE(c - 0x20);
                case_bits[ext] |= 1;
            } else if (c >= 'A' && c <= 'Z') {
                case_bits[ext] |= 2;
            }
        } else {
            const WCHAR u = to_upper(w);
            c = uni_to_oem(u);
            if (u != w)
                *need_lfn = true;
            if (c == 0) {
                c = '_';
                *lossy = true;
            }
        }
        if (ext ? ei >= 11 : bi >= 8) {
            *lossy = true;
            continue;
        }
        sfn[ext ? ei++ : bi++] = c;
    }
    if (bi == 0) {
        sfn[bi++] = '_';
        *lossy = true;
    }
    if (sfn[0] == kDeleted)
        sfn[0] = 0x05;
    *ntres = 0;
    for (UINT part = 0; part < 2; part++) {
        if (case_bits[part] == 3)
            *need_lfn = true;
        if (case_bits[part] == 1)
            *ntres |= part ? kNtLowerExt : kNtLowerBody;
    }
    if (*lossy)
        *need_lfn = true;
    if (*need_lfn)
        *ntres = 0;
}

// Puts a numbered tail: "~N" for the first tries, then four hex digits of a
// hash of the long name before it, so crowded directories need few scans.
void apply_tail(const BYTE* base, BYTE* sfn, UINT seq, const WCHAR* name, UINT nlen) {
    std::memcpy(sfn, base, 11);
    char tail[8];
    UINT tn = 0;
    if (seq > 4) {
        DWORD h = seq * 0x9E3779B1u;
        for (UINT i = 0; i < nlen; i++)
            h = h * 31 + name[i];
        for (int shift = 12; shift >= 0; shift -= 4)
            tail[tn++] = "0123456789ABCDEF"[(h >> shift) & 15];
    }
    tail[tn++] = '~';
    tail[tn++] = char('0' + (seq > 4 ? 1 : seq));
    UINT len = 0;
    while (len < 8 && sfn[len] != ' ')
        len++;
    if (len + tn > 8)
        len = 8 - tn;
    for (UINT i = 0; i < tn; i++)
        sfn[len + i] = BYTE(tail[i]);
    for (UINT i = len + tn; i < 8; i++)
        sfn[i] = ' ';
}

// Whether a short name is in use in the directory. With the index, a name it
// does not hold is free; a numbered candidate it may hold counts as taken
// (the next candidate is as good).
FRESULT sfn_taken(DIR* dp, const BYTE* sfn, bool numbered, bool* taken) {
    FATFS* fs = dp->obj.fs;
    *taken = false;
    if (indexed(fs, dp)) {
        WCHAR name[13];
        if (!index_probe(fs, name, sfn_to_name(sfn, 0, name), false))
            return FR_OK;
        if (numbered) {
            *taken = true;
            return FR_OK;
        }
    }
    FRESULT res = dir_seek(dp, 0);
    while (res == FR_OK) {
        res = win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE* p = entry_ptr(fs, dp);
        if (p[0] == 0)
            return FR_OK;
        if (p[0] != kDeleted && (p[kDirAttr] & kAttrMask) != kAttrLfn &&
            std::memcmp(p, sfn, 11) == 0) {
            *taken = true;
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// Where the search for free entries may start: the lookup that found the
// name missing passed every entry before its first unused one.
DWORD alloc_start(const Lookup* lk) {
    return lk->free_hint == kUnknown ? 0 : lk->free_hint;
}

FRESULT register_fat(Lookup* lk, BYTE attr, DWORD sclust, FSIZE_t size, DWORD mtime) {
    DIR* dp = &lk->dir;
    BYTE base[11], sfn[11], ntres;
    bool lossy, need_lfn;
    make_sfn(lk->name, lk->nlen, base, &ntres, &lossy, &need_lfn);
    std::memcpy(sfn, base, 11);
    bool taken = false;
    FRESULT res = FR_OK;
    if (!lossy)
        res = sfn_taken(dp, sfn, false, &taken);
    for (UINT seq = 1; res == FR_OK && (lossy || taken); seq++) {
        if (seq > 100)
            return FR_DENIED;
        apply_tail(base, sfn, seq, lk->name, lk->nlen);
        res = sfn_taken(dp, sfn, true, &taken);
        lossy = false;
        // A numbered short name keeps the real name in a long one.
        need_lfn = true;
        ntres = 0;
    }
    if (res != FR_OK)
        return res;
    const UINT n_lfn = need_lfn ? (lk->nlen + 12) / 13 : 0;
    res = dir_alloc(dp, n_lfn + 1, alloc_start(lk));
    if (res != FR_OK)
        return res;
    lk->ent.blk_ofs = dp->dptr;
    const BYTE sum = sfn_sum(sfn);
    BYTE e[kEntrySize];
    for (UINT ord = n_lfn; ord >= 1; ord--) {
        std::memset(e, 0, sizeof e);
        e[0] = BYTE(ord | (ord == n_lfn ? 0x40 : 0));
        e[kDirAttr] = kAttrLfn;
        e[13] = sum;
        for (UINT i = 0; i < 13; i++) {
            const UINT pos = (ord - 1) * 13 + i;
            st16(e + kLfnChar[i], pos < lk->nlen ? lk->name[pos] : pos == lk->nlen ? 0 : 0xFFFF);
        }
        res = store_entries(dp, e, 1);
        if (res == FR_OK)
            res = dir_next(dp, false);
        if (res != FR_OK)
            return res;
    }
    std::memset(e, 0, sizeof e);
    std::memcpy(e, sfn, 11);
    e[kDirAttr] = attr;
    e[kDirNtRes] = ntres;
    st32(e + kDirCrtTime, mtime);
    st16(e + kDirLstAccDate, WORD(mtime >> 16));
    st32(e + kDirModTime, mtime);
    st16(e + kDirClusHi, WORD(sclust >> 16));
    st16(e + kDirClusLo, WORD(sclust));
    st32(e + kDirFileSize, DWORD(size));
    res = store_entries(dp, e, 1);
    lk->ent.sfn_ofs = dp->dptr;
    lk->ent.n_ent = BYTE(n_lfn + 1);
    std::memcpy(lk->ent.sfn, sfn, 11);
    lk->ent.has_lfn = n_lfn > 0;
    return res;
}

void fill_stream(BYTE* set, UINT n_ent, DWORD sclust, FSIZE_t size, BYTE attr, BYTE stat,
                 DWORD mtime) {
    BYTE* st = set + kEntrySize;
    st16(set + kXAttr, attr);
    if (mtime) {
        st32(set + kXModTime, mtime);
        st32(set + kXAccTime, mtime);
        set[21] = 0;  // 10 ms increment of the modification time.
    }
    st[kXGenFlags] = BYTE(1 | (stat == kChainContiguous ? 2 : 0));
    st32(st + kXFirstClus, sclust);
    st64(st + kXDataLen, size);
    st64(st + kXValidLen, size);
    st16(set + kXSetSum, set_sum(set, n_ent));
}

FRESULT register_exfat(Lookup* lk, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat, DWORD mtime) {
    DIR* dp = &lk->dir;
    const UINT n_name = (lk->nlen + 14) / 15;
    const UINT n_ent = 2 + n_name;
    BYTE set[kMaxSetEntries * kEntrySize];
    std::memset(set, 0, n_ent * kEntrySize);
    set[0] = kXFile;
    set[kXNumSec] = BYTE(n_ent - 1);
    st32(set + kXCrtTime, mtime);
    BYTE* st = set + kEntrySize;
    st[0] = kXStream;
    st[kXNameLen] = BYTE(lk->nlen);
    st16(st + kXNameHash, name_hash(lk->name, lk->nlen));
    for (UINT i = 0; i < lk->nlen; i++) {
        BYTE* ne = set + (2 + i / 15) * kEntrySize;
        ne[0] = kXName;
        st16(ne + 2 + i % 15 * 2, lk->name[i]);
    }
    fill_stream(set, n_ent, sclust, size, attr, stat, mtime);
    const QWORD old_size = dp->obj.objsize;
    const BYTE old_stat = dp->obj.stat;
    FRESULT res = dir_alloc(dp, n_ent, alloc_start(lk));
    if (res != FR_OK)
        return res;
    lk->ent.blk_ofs = lk->ent.sfn_ofs = dp->dptr;
    lk->ent.n_ent = BYTE(n_ent);
    lk->ent.has_lfn = false;
    res = store_entries(dp, set, n_ent);
    // A sub-directory that grew records its new size in its own entry.
    if (res == FR_OK && dp->obj.sclust != dp->obj.fs->dirbase &&
        (dp->obj.objsize != old_size || dp->obj.stat != old_stat)) {
        FFOBJID parent = {};
        parent.fs = dp->obj.fs;
        parent.sclust = dp->obj.c_scl;
        parent.objsize = dp->obj.c_size;
        parent.stat = dp->obj.c_stat;
        res = dir_update(dp->obj.fs, &parent, dp->obj.c_ofs, dp->obj.sclust, dp->obj.objsize,
                         dp->obj.attr, dp->obj.stat, 0);
    }
    return res;
}

}  // namespace

void dir_root(FATFS* fs, DIR* dp) {
    std::memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.stat = kChainFat;
}

void obj_from_entry(FFOBJID* obj, FATFS* fs, const DIR* container, const Entry& e) {
    obj->fs = fs;
    obj->id = fs->id;
    obj->attr = e.attr;
    obj->stat = e.stat;
    obj->sclust = e.sclust;
    obj->objsize = e.size;
    obj->c_scl = container->obj.sclust;
    obj->c_size = DWORD(container->obj.objsize);
    obj->c_stat = container->obj.stat;
    obj->c_ofs = fs->fs_type == FS_EXFAT ? e.blk_ofs : e.sfn_ofs;
}

void dir_enter(DIR* dp, const DIR* parent, const Entry& e) {
    FATFS* fs = parent->obj.fs;
    std::memset(dp, 0, sizeof *dp);
    obj_from_entry(&dp->obj, fs, parent, e);
}

FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= max_dir(fs) || ofs % kEntrySize)
        return FR_INT_ERR;
    DWORD clst = dp->obj.sclust;
    if (clst == 0) {
        if (fs->fs_type >= FS_FAT32 || ofs / kEntrySize >= fs->n_rootdir)
            return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / kSectorSize;
    } else {
        const DWORD csz = cluster_bytes(fs);
        DWORD n = ofs / csz;
        // In the indexed directory the walk starts at the cluster seen last.
        const bool known = indexed(fs, dp);
        if (known && fs->idx_seek_ofs / csz <= n) {
            clst = fs->idx_seek_clust;
            n -= fs->idx_seek_ofs / csz;
        }
        for (; n; n--) {
            FRESULT res = next_cluster(fs, &dp->obj, clst, &clst);
            if (res != FR_OK)
                return res;
            if (clst == 0)
                return FR_INT_ERR;
        }
        if (known) {
            fs->idx_seek_ofs = ofs - ofs % csz;
            fs->idx_seek_clust = clst;
        }
        dp->clust = clst;
        dp->sect = clust2sect(fs, clst) + ofs % csz / kSectorSize;
    }
    dp->dptr = ofs;
    dp->loop_mark = dp->clust;
    dp->loop_len = 0;
    dp->loop_pow = 1;
    return FR_OK;
}

FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    if (!dp->sect)
        return FR_NO_FILE;
    const DWORD ofs = dp->dptr + kEntrySize;
    const FRESULT at_end = stretch ? FR_DENIED : FR_NO_FILE;
    if (ofs >= max_dir(fs)) {
        dp->sect = 0;
        return at_end;
    }
    if (ofs % kSectorSize == 0) {
        if (dp->clust == 0) {
            if (ofs / kEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return at_end;
            }
            dp->sect++;
        } else if (ofs / kSectorSize % fs->csize == 0) {
            // A chain longer than the volume loops.
            if (ofs / cluster_bytes(fs) >= fs->n_fatent - 2)
                return FR_INT_ERR;
            DWORD next;
            FRESULT res = next_cluster(fs, &dp->obj, dp->clust, &next);
            if (res != FR_OK)
                return res;
            // Brent's cycle check finds a loop within a few passes over it.
            if (next && next == dp->loop_mark)
                return FR_INT_ERR;
            if (++dp->loop_len == dp->loop_pow) {
                dp->loop_mark = next;
                dp->loop_pow *= 2;
                dp->loop_len = 0;
            }
            if (next == 0) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                res = alloc_cluster(fs, &dp->obj, dp->clust, &next);
                if (res != FR_OK)
                    return res;
                if (next == 0)
                    return FR_DENIED;
                res = zero_cluster(fs, next);
                if (res != FR_OK)
                    return res;
                if (fs->fs_type == FS_EXFAT)
                    dp->obj.objsize += cluster_bytes(fs);
                fs->walk.ok = 0;  // a kept directory object may be this one
            }
            dp->clust = next;
            if (indexed(fs, dp)) {
                fs->idx_seek_ofs = ofs;
                fs->idx_seek_clust = next;
            }
            dp->sect = clust2sect(fs, next);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

FRESULT dir_read(DIR* dp, Entry* e, DWORD* first_free) {
    return dp->obj.fs->fs_type == FS_EXFAT ? read_exfat_entry(dp, e, first_free)
                                           : read_fat_entry(dp, e, first_free);
}

namespace {

// Length of the directory part of `path` when its last segment follows a
// single '/' and holds no separator (the forms the walk shortcut keeps);
// 0 otherwise.
UINT directory_part(const TCHAR* path) {
    UINT len = 0;
    UINT sep = 0;
    for (; path[len]; len++) {
        if (path[len] == '\\')
            return 0;
        if (path[len] == '/')
            sep = len;
    }
    if (sep == 0 || sep + 1 == len || path[sep - 1] == '/' || sep > FF_MAX_LFN)
        return 0;
    return sep;
}

void walk_keep(FATFS* fs, const TCHAR* path, UINT len, const DIR& dir) {
    auto& w = fs->walk;
    w.attr = dir.obj.attr;
    w.stat = dir.obj.stat;
    w.c_stat = dir.obj.c_stat;
    w.sclust = dir.obj.sclust;
    w.c_scl = dir.obj.c_scl;
    w.c_size = dir.obj.c_size;
    w.c_ofs = dir.obj.c_ofs;
    w.objsize = dir.obj.objsize;
    w.len = WORD(len);
    std::memcpy(w.path, path, len);
    w.ok = 1;
}

// The kept directory when `path`'s directory part is the kept one.
bool walk_take(FATFS* fs, const TCHAR* path, UINT len, DIR* dp) {
    const auto& w = fs->walk;
    if (!w.ok || len == 0 || w.len != len || std::memcmp(w.path, path, len) != 0)
        return false;
    std::memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = w.attr;
    dp->obj.stat = w.stat;
    dp->obj.c_stat = w.c_stat;
    dp->obj.sclust = w.sclust;
    dp->obj.c_scl = w.c_scl;
    dp->obj.c_size = w.c_size;
    dp->obj.c_ofs = w.c_ofs;
    dp->obj.objsize = w.objsize;
    return true;
}

}  // namespace

FRESULT follow_path(FATFS* fs, const TCHAR* path, Lookup* lk, bool index) {
    dir_root(fs, &lk->dir);
    lk->crossed = false;
    while (*path == '/' || *path == '\\')
        path++;
    lk->root = *path == 0;
    if (lk->root)
        return FR_OK;
    // A move checks every directory it passes, so it walks in full.
    const TCHAR* const start = path;
    const UINT dir_len = lk->avoid ? 0 : directory_part(path);
    if (walk_take(fs, path, dir_len, &lk->dir))
        path += dir_len + 1;
    for (;;) {
        FRESULT res = parse_segment(&path, lk);
        if (res != FR_OK)
            return res;
        const bool last = *path == 0;
        if (last && dir_len)
            walk_keep(fs, start, dir_len, lk->dir);
        res = find_entry(&lk->dir, lk, index && last);
        if (res != FR_OK)
            return res == FR_NO_FILE && !last ? FR_NO_PATH : res;
        if (last)
            return FR_OK;
        if (!(lk->ent.attr & AM_DIR))
            return FR_NO_PATH;
        if (lk->avoid && lk->ent.sclust == lk->avoid)
            lk->crossed = true;
        const DIR parent = lk->dir;
        dir_enter(&lk->dir, &parent, lk->ent);
    }
}

FRESULT dir_register(Lookup* lk, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat, DWORD mtime) {
    FATFS* fs = lk->dir.obj.fs;
    const FRESULT res = fs->fs_type == FS_EXFAT
                            ? register_exfat(lk, attr, sclust, size, stat, mtime)
                            : register_fat(lk, attr, sclust, size, mtime);
    if (res == FR_OK && indexed(fs, &lk->dir)) {
        Entry& e = lk->ent;
        std::memcpy(e.name, lk->name, lk->nlen * sizeof(WCHAR));
        e.nlen = lk->nlen;
        index_add_entry(fs, e);
        index_note_set(fs, e.blk_ofs, e.n_ent);
        // Free entries left before it are too few for a set (or were passed
        // over); removals bring the hint back.
        fs->idx_free = e.blk_ofs + e.n_ent * kEntrySize;
    }
    return res;
}

FRESULT dir_update(FATFS* fs, const FFOBJID* dir, DWORD ofs, DWORD sclust, FSIZE_t size, BYTE attr,
                   BYTE stat, DWORD mtime) {
    DIR d = {};
    d.obj = *dir;
    d.obj.fs = fs;
    FRESULT res = dir_seek(&d, ofs);
    if (res != FR_OK)
        return res;
    if (fs->fs_type != FS_EXFAT) {
        res = win_move(fs, d.sect);
        if (res != FR_OK)
            return res;
        BYTE* p = entry_ptr(fs, &d);
        p[kDirAttr] = attr;
        st16(p + kDirClusHi, WORD(sclust >> 16));
        st16(p + kDirClusLo, WORD(sclust));
        st32(p + kDirFileSize, DWORD(size));
        if (mtime) {
            st32(p + kDirModTime, mtime);
            st16(p + kDirLstAccDate, WORD(mtime >> 16));
        }
        fs->wflag = 1;
        return FR_OK;
    }
    BYTE set[kMaxSetEntries * kEntrySize];
    UINT n;
    bool sum_ok;
    res = load_set(&d, set, &n, &sum_ok);
    if (res != FR_OK)
        return res;
    if (!sum_ok)
        return FR_INT_ERR;
    fill_stream(set, n, sclust, size, attr, stat, mtime);
    res = dir_seek(&d, ofs);
    if (res != FR_OK)
        return res;
    return store_entries(&d, set, n);
}

FRESULT dir_remove(FATFS* fs, const FFOBJID* dir, const Entry& e) {
    DIR d = {};
    d.obj = *dir;
    d.obj.fs = fs;
    if (indexed(fs, &d) && (fs->idx_free == kUnknown || e.blk_ofs < fs->idx_free))
        fs->idx_free = e.blk_ofs;
    FRESULT res = dir_seek(&d, e.blk_ofs);
    for (UINT i = 0; res == FR_OK && i < e.n_ent; i++) {
        if (i) {
            const LBA_t left = d.sect;
            res = dir_next(&d, false);
            // FAT: long-name entries go before their short entry, so a cut
            // leaves the file with its short name rather than orphans.
            if (res == FR_OK && d.sect != left && fs->fs_type != FS_EXFAT)
                res = cache_write(fs, left);
            if (res != FR_OK)
                break;
        }
        res = win_move(fs, d.sect);
        if (res != FR_OK)
            break;
        BYTE* p = entry_ptr(fs, &d);
        p[0] = fs->fs_type == FS_EXFAT ? BYTE(p[0] & 0x7F) : kDeleted;
        fs->wflag = 1;
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void fill_info(const FATFS* fs, const Entry& e, FILINFO* fno) {
    fno->fsize = (e.attr & AM_DIR) ? 0 : e.size;
    fno->fdate = WORD(e.mtime >> 16);
    fno->ftime = WORD(e.mtime);
    fno->fattrib = e.attr;
    UINT n = 0;
    for (UINT i = 0; i < e.nlen && n < FF_LFN_BUF; i++) {
        const BYTE c = uni_to_oem(e.name[i]);
        fno->fname[n++] = TCHAR(c ? c : '?');
    }
    fno->fname[n] = 0;
    n = 0;
    if (fs->fs_type != FS_EXFAT) {
        for (UINT i = 0; i < 11; i++) {
            BYTE c = e.sfn[i];
            if (c == ' ')
                continue;
            if (i == 0 && c == 0x05)
                c = kDeleted;
            if (i == 8)
                fno->altname[n++] = '.';
            fno->altname[n++] = TCHAR(c);
        }
    }
    fno->altname[n] = 0;
}

}  // namespace ff
