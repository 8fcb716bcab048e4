// The application interface: volumes, files, directories and labels.
#include "ff_internal.h"

using namespace ff;

namespace {

// The size field of a FAT directory entry has 32 bits, so f_write clips its length and f_lseek its
// target to this value; exFAT volumes skip both checks.
constexpr DWORD kMaxFatFile = 0xFFFFFFFF;

// Rebuilds the containing directory's identity from the c_ fields kept in the open object, so that
// sync_file can update the entry without walking the path again. Fields not set here stay zero.
FFOBJID container_of(FATFS* fs, const FFOBJID& obj) {
    FFOBJID c = {};
    c.fs = fs;
    c.id = fs->id;
    c.sclust = obj.c_scl;
    c.objsize = obj.c_size;
    c.stat = obj.c_stat;
    return c;
}

// The dirty flag is cleared after the write has succeeded, so a failed write leaves the data
// marked as pending.
FRESULT flush_buf(FIL* fp, FATFS* fs) {
    if (!(fp->flag & kFileDirty))
        return FR_OK;
    FRESULT res = vol_write(fs, fp->buf, fp->sect, 1);
    if (res == FR_OK)
        fp->flag &= BYTE(~kFileDirty);
    return res;
}

// Brings sector `sect` into fp->buf: read from the volume, or zeros when it
// holds no file data yet.
FRESULT load_buf(FIL* fp, FATFS* fs, LBA_t sect, bool read) {
    if (fp->sect == sect)
        return FR_OK;
    // The buffer is about to be reused, so pending changes to the old sector must go out first.
    FRESULT res = flush_buf(fp, fs);
    if (res != FR_OK)
        return res;
    // 0 means that no sector is held. Should the read below fail, the half-filled buffer is not
    // taken for either the old or the new sector.
    fp->sect = 0;
    if (read) {
        res = vol_read(fs, fp->buf, sect, 1);
        if (res != FR_OK)
            return res;
    } else {
        std::memset(fp->buf, 0, kSectorSize);
    }
    fp->sect = sect;
    return FR_OK;
}

// Makes fp->clust the cluster that holds byte `pos`, allocating clusters when
// `grow` (FR_DENIED when the volume is full).
FRESULT seek_cluster(FIL* fp, FATFS* fs, FSIZE_t pos, bool grow) {
    // Index of the cluster within the chain: with 4096-byte clusters, pos 10000 gives 10000 / 4096
    // = 2, the third cluster.
    const DWORD idx = DWORD(pos / cluster_bytes(fs));
    DWORD c, i;
    // A chain can be followed forwards only. The remembered cluster serves as a start when it lies
    // at or before the target; going back from index 5 to 2 walks again from the first cluster.
    if (fp->clust && fp->cidx <= idx) {
        c = fp->clust;
        i = fp->cidx;
    } else {
        c = fp->obj.sclust;
        i = 0;
        if (c == 0) {
            if (!grow)
                return FR_INT_ERR;
            FRESULT res = alloc_cluster(fs, &fp->obj, 0, &c);
            if (res != FR_OK)
                return res;
            // alloc_cluster reports a full volume as FR_OK with cluster 0. It becomes FR_DENIED
            // here, which write_data takes as the sign for a short write.
            if (c == 0)
                return FR_DENIED;
            // The first cluster belongs in the directory entry, so the next sync has to rewrite
            // it.
            fp->flag |= kFileModified;
        }
    }
    while (i < idx) {
        DWORD n;
        FRESULT res = next_cluster(fs, &fp->obj, c, &n);
        if (res != FR_OK)
            return res;
        // The chain ends before the wanted cluster. For a reader this means that the recorded size
        // and the chain disagree, hence FR_INT_ERR; a writer extends the chain.
        if (n == 0) {
            if (!grow)
                return FR_INT_ERR;
            res = alloc_cluster(fs, &fp->obj, c, &n);
            if (res != FR_OK)
                return res;
            if (n == 0)
                return FR_DENIED;
            fp->flag |= kFileModified;
        }
        c = n;
        i++;
    }
    // Cluster and index are stored together, once the walk has succeeded; an early return leaves
    // the previous pair, which still match each other.
    fp->clust = c;
    fp->cidx = idx;
    return FR_OK;
}

// Needs fp->clust to hold fp->fptr already, so seek_cluster comes first. With 8 sectors per
// cluster and fptr 10000, 10000 % 4096 = 1808 and 1808 / 512 = 3: the fourth sector of the
// cluster.
LBA_t sector_of(const FIL* fp, const FATFS* fs) {
    return clust2sect(fs, fp->clust) + LBA_t(fp->fptr % cluster_bytes(fs) / kSectorSize);
}

// How many of the `want` sectors from the position (fp->clust already holds
// it) lie on consecutive clusters, so that one card command moves them: every
// command costs the card's access or programming time, and a file made
// contiguous would otherwise still go a cluster at a time. Leaves fp->clust
// on the last cluster counted; `grow` allocates the clusters a write needs.
FRESULT run_of_sectors(FIL* fp, FATFS* fs, UINT want, bool grow, UINT* count) {
    // Starts with the sectors left in the current cluster. With 8 sectors per cluster, a position
    // in sector 3 and want 20, n goes 5, 13, 21 if the clusters are adjacent, and the result is
    // cut to 20.
    UINT n = fs->csize - UINT(fp->fptr % cluster_bytes(fs) / kSectorSize);
    DWORD c = fp->clust;
    DWORD i = fp->cidx;
    while (n < want) {
        DWORD next;
        FRESULT res = next_cluster(fs, &fp->obj, c, &next);
        if (res != FR_OK)
            return res;
        if (next == 0 && grow) {
            res = alloc_cluster(fs, &fp->obj, c, &next);
            if (res != FR_OK)
                return res;
            // A new cluster that is not adjacent ends the run below but stays allocated to the
            // file; seek_cluster reaches it in the next step. The flag is therefore set before
            // adjacency is tested.
            if (next != 0)
                fp->flag |= kFileModified;
        }
        // The end of the chain, a full volume or a jump: the run ends here
        // and the next step takes it from there.
        if (next != c + 1)
            break;
        c = next;
        i++;
        n += fs->csize;
    }
    // The position has not moved yet, so cluster and position disagree until the caller adds the
    // bytes of the run. Callers must work out the start sector before calling this.
    fp->clust = c;
    fp->cidx = i;
    *count = n < want ? n : want;
    return FR_OK;
}

// Writes `len` bytes from `src` (zeros when null) at the position.
FRESULT write_data(FIL* fp, FATFS* fs, const BYTE* src, FSIZE_t len, FSIZE_t* done) {
    *done = 0;
    // Whole sectors go straight from the caller's memory, partial ones through fp->buf. Writing
    // 1500 bytes at position 300 takes 212 bytes through the buffer, 1024 in a direct write (if
    // the clusters are adjacent) and 264 through the buffer again.
    while (len) {
        FRESULT res = seek_cluster(fp, fs, fp->fptr, true);
        if (res == FR_DENIED)
            return FR_OK;  // Volume full: a short write.
        if (res != FR_OK)
            return res;
        // Taken before run_of_sectors, which moves fp->clust on to the last cluster of the run.
        const LBA_t sect = sector_of(fp, fs);
        const UINT off = UINT(fp->fptr % kSectorSize);
        UINT n;
        // Zero filling has no source memory to write from, so it goes through the buffer one
        // sector at a time.
        if (src && off == 0 && len >= kSectorSize) {
            // Data comes from f_write only, so the sector count fits a UINT.
            UINT count;
            res = run_of_sectors(fp, fs, UINT(len / kSectorSize), true, &count);
            if (res != FR_OK)
                return res;
            res = vol_write(fs, src, sect, count);
            if (res != FR_OK)
                return res;
            // The buffered sector has just been overwritten on the volume. Its copy is dropped,
            // dirty or not, because a later flush would put the old bytes over the new ones.
            if (fp->sect >= sect && fp->sect < sect + count) {
                fp->flag &= BYTE(~kFileDirty);
                fp->sect = 0;
            }
            n = count * kSectorSize;
        } else {
            const FSIZE_t sector_start = fp->fptr - off;
            // A sector that starts inside the file is read first, since a partial write must keep
            // its other bytes; one that starts at or past the end begins as zeros. Appending at
            // size 1000 reads (start 512), appending at size 1024 does not (start 1024).
            res = load_buf(fp, fs, sect, sector_start < fp->obj.objsize);
            if (res != FR_OK)
                return res;
            n = kSectorSize - off;
            if (n > len)
                n = UINT(len);
            if (src) {
                std::memcpy(fp->buf + off, src, n);
            } else {
                std::memset(fp->buf + off, 0, n);
            }
            // The data stays in the buffer until another sector is needed or the file is synced,
            // so a series of small writes to one sector costs a single disk write.
            fp->flag |= kFileDirty;
        }
        if (src)
            src += n;
        len -= n;
        *done += n;
        fp->fptr += n;
        // The size grows with each piece, so after an error or a full volume it still covers what
        // was accepted, and no more.
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
            fp->flag |= kFileModified;
        }
        if (fp->fptr > fp->valid)
            fp->valid = fp->fptr;
    }
    return FR_OK;
}

// Data goes out before the directory entry that describes it, and fs_sync comes last to finish the
// volume's own pending writes. Each flag is cleared after its own step succeeds, so a failed sync
// keeps the rest marked as pending.
FRESULT sync_file(FIL* fp, FATFS* fs) {
    FRESULT res = flush_buf(fp, fs);
    if (res != FR_OK)
        return res;
    if (fp->flag & kFileModified) {
        const FFOBJID dir = container_of(fs, fp->obj);
        fp->obj.attr |= AM_ARC;
        res = dir_update(fs, &dir, fp->obj.c_ofs, fp->obj.sclust, fp->obj.objsize, fp->obj.attr,
                         fp->obj.stat, get_fattime());
        if (res != FR_OK)
            return res;
        fp->flag &= BYTE(~kFileModified);
    }
    return fs_sync(fs);
}

// A sticky error: the object refuses further work once the volume misbehaved.
FRESULT fail(FIL* fp, FRESULT res) {
    // FR_DENIED does not stick: a full volume or a refused mode leaves the object usable, for
    // example to read or truncate after a short f_lseek.
    if (res != FR_OK && res != FR_DENIED)
        fp->err = BYTE(res);
    return res;
}

FRESULT open_dir_object(FATFS* fs, const TCHAR* path, DIR* dp) {
    Lookup lk;
    FRESULT res = follow_path(fs, path, &lk);
    // The caller wants a directory, so a missing last name counts as a missing path, as does a
    // name that turns out to be a file.
    if (res == FR_NO_FILE)
        return FR_NO_PATH;
    if (res != FR_OK)
        return res;
    // The root has no directory entry of its own, so lk.ent means nothing for it and it is opened
    // from the volume's geometry.
    if (lk.root) {
        dir_root(fs, dp);
    } else {
        if (!(lk.ent.attr & AM_DIR))
            return FR_NO_PATH;
        dir_enter(dp, &lk.dir, lk.ent);
    }
    return dir_seek(dp, 0);
}

// False has two meanings: with *res FR_OK an entry was found, otherwise the search itself failed.
// Callers must look at *res before taking false for "not empty".
bool dir_is_empty(DIR* dp, FRESULT* res) {
    Entry e;
    *res = dir_seek(dp, 0);
    if (*res != FR_OK)
        return false;
    *res = dir_read(dp, &e);
    if (*res == FR_NO_FILE) {
        *res = FR_OK;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path;
    const int vol = volume_of(&p);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    // The object registered before is marked as not mounted, even when the same one is being
    // registered again, so that nothing goes on using its old state.
    if (g_volumes[vol])
        g_volumes[vol]->fs_type = 0;
    if (fs) {
        // The caller's memory may hold anything; it must read as unmounted, with an empty cache,
        // before it can be found in g_volumes.
        fs->fs_type = 0;
        cache_reset(fs);
    }
    g_volumes[vol] = fs;
    if (!fs || opt != 1)
        return FR_OK;
    FATFS* rfs;
    // Passes `path` and not the advanced `p`, because mount_volume parses the volume prefix
    // itself.
    return mount_volume(&path, &rfs, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp)
        return FR_INVALID_OBJECT;
    // Cleared before anything can fail, so an object whose opening failed is not taken for an open
    // one.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
    FATFS* fs;
    const bool changes = mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS);
    FRESULT res = mount_volume(&path, &fs, changes);
    if (res != FR_OK)
        return res;
    Lookup lk;
    lk.avoid = 0;
    // FA_OPEN_APPEND (0x30) contains the FA_OPEN_ALWAYS bit (0x10), so appending also creates a
    // missing file. This is why the append test further down compares both bits.
    const bool create = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
    res = follow_path(fs, path, &lk, create);
    if (res == FR_OK && lk.root)
        res = FR_INVALID_NAME;
    if (create) {
        // The directory exists and the name is free. The new entry has cluster 0 and size 0; the
        // first write allocates a cluster. lk.ent is filled in by hand because the lookup found no
        // entry to copy.
        if (res == FR_NO_FILE) {
            res = dir_register(&lk, AM_ARC, 0, 0, kChainFat, get_fattime());
            lk.ent.attr = AM_ARC;
            lk.ent.sclust = 0;
            lk.ent.size = lk.ent.valid = 0;
            lk.ent.stat = kChainFat;
        } else if (res == FR_OK) {
            // Tested before FA_CREATE_NEW, so an existing directory or read-only file gives
            // FR_DENIED here and not FR_EXIST.
            if (lk.ent.attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            } else if (mode & FA_CREATE_ALWAYS) {
                // The entry lets go of the chain before the chain is freed, so an
                // interruption leaves lost clusters rather than a damaged file.
                FFOBJID old = {};
                // Keeps the old chain's description, because lk.ent is reset below. Start cluster
                // alone is not enough: a contiguous exFAT file has no FAT chain to follow.
                old.fs = fs;
                old.sclust = lk.ent.sclust;
                old.stat = lk.ent.stat;
                old.objsize = lk.ent.size;
                lk.ent.attr |= AM_ARC;
                // On exFAT the update addresses the whole entry set by its start; on FAT it
                // addresses the short-name entry, which holds the cluster and size.
                res = dir_update(fs, &lk.dir.obj,
                                 fs->fs_type == FS_EXFAT ? lk.ent.blk_ofs : lk.ent.sfn_ofs, 0, 0,
                                 lk.ent.attr, kChainFat, get_fattime());
                if (res == FR_OK)
                    res = cache_flush(fs);
                if (res == FR_OK && old.sclust)
                    res = free_chain(fs, &old, old.sclust, 0);
                lk.ent.sclust = 0;
                lk.ent.size = lk.ent.valid = 0;
                lk.ent.stat = kChainFat;
            }
        }
    } else if (res == FR_OK) {
        if (lk.ent.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (lk.ent.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        obj_from_entry(&fp->obj, fs, &lk.dir, lk.ent);
        fp->flag = BYTE(mode & (FA_READ | FA_WRITE));
        fp->err = 0;
        fp->fptr = 0;
        fp->valid = lk.ent.valid;
        // Cluster 0 and sector 0 mean "nothing cached", so the first access walks from the start
        // of the file and loads the buffer.
        fp->clust = 0;
        fp->cidx = 0;
        fp->sect = 0;
        // Data past an exFAT file's valid length is undefined on the volume; a
        // writer makes it the zeros that readers see.
        if ((mode & FA_WRITE) && fp->valid < fp->obj.objsize) {
            // The file is shortened to its valid length and grown back with zeros. For size 5000
            // and valid 3000, writing starts at 3000 and adds 2000 bytes; the sector holding byte
            // 3000 is read first, so the data before it survives.
            const FSIZE_t size = fp->obj.objsize;
            FSIZE_t done;
            fp->fptr = fp->valid;
            fp->obj.objsize = fp->valid;
            res = write_data(fp, fs, nullptr, size - fp->valid, &done);
            // A short write means that the clusters did not cover the recorded size and no free
            // one was left to fill the gap.
            if (res == FR_OK && fp->fptr != size)
                res = FR_INT_ERR;
            if (res == FR_OK)
                res = sync_file(fp, fs);
            fp->fptr = 0;
        }
        if (res == FR_OK && (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND)
            res = f_lseek(fp, fp->obj.objsize);
    }
    if (res != FR_OK)
        fp->obj.fs = nullptr;
    return res;
}

// The object is released after a successful sync only; on failure it stays open and the caller
// gets the error.
FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK)
        fp->obj.fs = nullptr;
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    *br = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return FRESULT(fp->err);
    if (!(fp->flag & FA_READ))
        return FR_DENIED;
    BYTE* out = static_cast<BYTE*>(buff);
    // Cannot wrap: f_lseek stops at the size or grows the file, and f_truncate sets the size to
    // the position, so fptr does not pass objsize.
    const FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain)
        btr = UINT(remain);
    while (btr) {
        UINT n;
        const UINT off = UINT(fp->fptr % kSectorSize);
        if (fp->fptr >= fp->valid) {
            // Past the valid length: zeros, whatever the clusters hold.
            n = kSectorSize - off;
            if (n > btr)
                n = btr;
            std::memset(out, 0, n);
        } else {
            res = seek_cluster(fp, fs, fp->fptr, false);
            if (res != FR_OK)
                return fail(fp, res);
            const LBA_t sect = sector_of(fp, fs);
            // Only sectors that lie wholly within the valid length go directly to the caller. With
            // valid 700 and size 2000, reading from 0 takes 512 bytes directly, 188 through the
            // buffer and the remaining 1300 as zeros.
            const FSIZE_t valid_sectors = (fp->valid - fp->fptr) / kSectorSize;
            UINT count = btr / kSectorSize;
            if (count > valid_sectors)
                count = UINT(valid_sectors);
            if (off == 0 && count) {
                // Without growing, the end of the chain just shortens the run. If bytes are still
                // wanted, seek_cluster reports FR_INT_ERR in the next step.
                res = run_of_sectors(fp, fs, count, false, &count);
                if (res != FR_OK)
                    return fail(fp, res);
                res = vol_read(fs, out, sect, count);
                if (res != FR_OK)
                    return fail(fp, res);
                // The buffer holds a newer version of one of the sectors just read from the
                // volume, so it is copied over the stale one.
                if ((fp->flag & kFileDirty) && fp->sect >= sect && fp->sect < sect + count) {
                    std::memcpy(out + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                n = count * kSectorSize;
            } else {
                res = load_buf(fp, fs, sect, true);
                if (res != FR_OK)
                    return fail(fp, res);
                n = kSectorSize - off;
                if (n > btr)
                    n = btr;
                if (fp->valid - fp->fptr < n)
                    n = UINT(fp->valid - fp->fptr);
                std::memcpy(out, fp->buf + off, n);
            }
        }
        out += n;
        btr -= n;
        *br += n;
        fp->fptr += n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    *bw = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    FSIZE_t len = btw;
    // The sum is 64 bits wide and cannot wrap. At position 0xFFFFFFF0 a write of 100 bytes is cut
    // to 15 and returns FR_OK with *bw = 15.
    if (fs->fs_type != FS_EXFAT && fp->fptr + len > kMaxFatFile)
        len = kMaxFatFile - fp->fptr;
    FSIZE_t done;
    res = write_data(fp, fs, static_cast<const BYTE*>(buff), len, &done);
    *bw = UINT(done);
    return fail(fp, res);
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return FRESULT(fp->err);
    if (fs->fs_type != FS_EXFAT && ofs > kMaxFatFile)
        ofs = kMaxFatFile;
    // Moving inside the file changes the position alone; the buffer and cached cluster stay as
    // they are, and the next access sorts them out.
    if (ofs <= fp->obj.objsize || !(fp->flag & FA_WRITE)) {
        fp->fptr = ofs < fp->obj.objsize ? ofs : fp->obj.objsize;
        return FR_OK;
    }
    // Growing: the new bytes are zeros, never what freed clusters held before.
    fp->fptr = fp->obj.objsize;
    FSIZE_t done;
    res = write_data(fp, fs, nullptr, ofs - fp->fptr, &done);
    if (res != FR_OK)
        return fail(fp, res);
    // A difference means that the volume filled up: the file keeps the size it reached and the
    // position stands at its new end.
    return fp->fptr == ofs ? FR_OK : FR_DENIED;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize)
        return FR_OK;
    // Must precede the freeing: the buffer may hold bytes that stay, and a flush after it could
    // write into a cluster that no longer belongs to the file.
    res = flush_buf(fp, fs);
    if (res != FR_OK)
        return fail(fp, res);
    if (fp->fptr == 0) {
        res = fp->obj.sclust ? free_chain(fs, &fp->obj, fp->obj.sclust, 0) : FR_OK;
        fp->obj.sclust = 0;
        fp->obj.stat = kChainFat;
    } else {
        // Looks for the last byte kept, not the first one cut. With 4096-byte clusters and a cut
        // at 8192, byte 8191 lies in cluster index 1, and freeing starts at index 2; seeking to
        // 8192 would keep one cluster too many.
        res = seek_cluster(fp, fs, fp->fptr - 1, false);
        DWORD next = 0;
        if (res == FR_OK)
            res = next_cluster(fs, &fp->obj, fp->clust, &next);
        // next is 0 when the cut falls in the last cluster, and then there is nothing to free.
        // Otherwise fp->clust is passed as the cluster that becomes the new end of the chain.
        if (res == FR_OK && next)
            res = free_chain(fs, &fp->obj, next, fp->clust);
    }
    if (res != FR_OK)
        return fail(fp, res);
    fp->obj.objsize = fp->fptr;
    if (fp->valid > fp->fptr)
        fp->valid = fp->fptr;
    // The buffered sector and the cached cluster may lie in the part just freed, so both are
    // forgotten.
    fp->sect = 0;
    fp->clust = 0;
    fp->flag |= kFileModified;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (fp->err)
        return FRESULT(fp->err);
    // A file opened without FA_WRITE has nothing pending, so closing it touches no disk.
    if (!(fp->flag & FA_WRITE))
        return FR_OK;
    return fail(fp, sync_file(fp, fs));
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp)
        return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if (res == FR_OK)
        res = open_dir_object(fs, path, dp);
    if (res != FR_OK)
        dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK)
        dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK)
        return res;
    if (!fno)
        return dir_seek(dp, 0);
    Entry e;
    res = dir_read(dp, &e);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK)
        return res;
    fill_info(fs, e, fno);
    // Steps past the entry just returned. Reaching the end here is not an error for this call,
    // whose entry is good; the next call finds the end and returns the empty name.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    Lookup lk;
    lk.avoid = 0;
    res = follow_path(fs, path, &lk);
    if (res == FR_OK && lk.root)
        return FR_INVALID_NAME;
    if (res == FR_OK && fno)
        fill_info(fs, lk.ent, fno);
    return res;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, true);
    if (res != FR_OK)
        return res;
    Lookup lk;
    lk.avoid = 0;
    res = follow_path(fs, path, &lk, true);
    if (res != FR_OK)
        return res;
    if (lk.root)
        return FR_INVALID_NAME;
    if (lk.ent.attr & AM_RDO)
        return FR_DENIED;
    if (lk.ent.attr & AM_DIR) {
        DIR sub;
        dir_enter(&sub, &lk.dir, lk.ent);
        if (!dir_is_empty(&sub, &res))
            return res == FR_OK ? FR_DENIED : res;
        // The remembered path may lead to the directory being removed, or through it.
        fs->walk.ok = 0;
    }
    res = dir_remove(fs, &lk.dir.obj, lk.ent);
    // The removal reaches the volume before the clusters are freed, so an interruption leaves lost
    // clusters and not an entry that points at free ones.
    if (res == FR_OK)
        res = cache_flush(fs);
    if (res == FR_OK && lk.ent.sclust) {
        FFOBJID obj;
        // The entry is gone from the directory by now; the copy in lk.ent still supplies the
        // start, size and chain status needed for freeing.
        obj_from_entry(&obj, fs, &lk.dir, lk.ent);
        res = free_chain(fs, &obj, obj.sclust, 0);
    }
    return res == FR_OK ? fs_sync(fs) : res;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, true);
    if (res != FR_OK)
        return res;
    Lookup lk;
    lk.avoid = 0;
    res = follow_path(fs, path, &lk, true);
    if (res == FR_OK)
        return lk.root ? FR_INVALID_NAME : FR_EXIST;
    // FR_NO_FILE is the one result that lets the work go on: the parent directory exists and the
    // name in it is free.
    if (res != FR_NO_FILE)
        return res;
    FFOBJID obj = {};
    obj.fs = fs;
    DWORD cl;
    res = alloc_cluster(fs, &obj, 0, &cl);
    if (res != FR_OK)
        return res;
    if (cl == 0)
        return FR_DENIED;
    const DWORD mtime = get_fattime();
    // A zero first byte ends a directory, so a cleared cluster is an empty one; whatever the
    // cluster held before would be read as entries.
    res = zero_cluster(fs, cl);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        res = win_move(fs, clust2sect(fs, cl));
        if (res == FR_OK) {
            const DWORD root = fs->fs_type == FS_FAT32 ? fs->dirbase : 0;
            // A ".." that leads to the root records cluster 0, even on FAT32, where the root has a
            // real cluster number.
            const DWORD parent = lk.dir.obj.sclust == root ? 0 : lk.dir.obj.sclust;
            // Pass 0 writes "." with the new directory's own cluster, pass 1 writes ".." with the
            // parent's; i + 1 is the number of dots put over the 11 blanks.
            for (UINT i = 0; i < 2; i++) {
                BYTE* e = fs->win + i * kEntrySize;
                std::memset(e, ' ', 11);
                std::memset(e, '.', i + 1);
                e[kDirAttr] = AM_DIR;
                const DWORD c = i ? parent : cl;
                st32(e + kDirCrtTime, mtime);
                st16(e + kDirLstAccDate, WORD(mtime >> 16));
                st32(e + kDirModTime, mtime);
                st16(e + kDirClusHi, WORD(c >> 16));
                st16(e + kDirClusLo, WORD(c));
            }
            fs->wflag = 1;
        }
    }
    // The new directory's own entries (and its cluster's allocation) are
    // written before the entry that makes it reachable.
    if (res == FR_OK)
        res = cache_flush(fs);
    if (res == FR_OK) {
        res = dir_register(&lk, AM_DIR, cl, fs->fs_type == FS_EXFAT ? cluster_bytes(fs) : 0,
                           obj.stat, mtime);
    }
    if (res != FR_OK) {
        // Nothing refers to the cluster, so it is given back. The first error is the one reported,
        // whatever the freeing returns.
        free_chain(fs, &obj, cl, 0);
        return res;
    }
    return fs_sync(fs);
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs;
    const TCHAR* p_old = path_old;
    // Read through a separate pointer, because mount_volume moves path_old past its prefix. Both
    // names must give the same volume: "1:/a" to "/b" fails, as a missing prefix means volume 0.
    const int vol = volume_of(&p_old);
    FRESULT res = mount_volume(&path_old, &fs, true);
    if (res != FR_OK)
        return res;
    const TCHAR* p_new = path_new;
    if (volume_of(&p_new) != vol)
        return FR_INVALID_DRIVE;
    fs->walk.ok = 0;  // the kept directory may be the one that moves
    Lookup lo;
    lo.avoid = 0;
    res = follow_path(fs, path_old, &lo);
    if (res != FR_OK)
        return res;
    if (lo.root)
        return FR_INVALID_NAME;
    Lookup ln;
    // A directory's own first cluster is passed as the one the new path must not go through;
    // ln.crossed tells whether it did. Files need no such check.
    ln.avoid = (lo.ent.attr & AM_DIR) ? lo.ent.sclust : 0;
    res = follow_path(fs, p_new, &ln, true);
    if (res == FR_OK && ln.root)
        return FR_INVALID_NAME;
    if (ln.crossed)
        return FR_INVALID_NAME;  // A directory cannot move into itself.
    if (res == FR_OK) {
        // Finding the very entry being renamed is allowed, so "readme" can become "README"
        // although names compare without regard to case.
        const bool same =
            ln.dir.obj.sclust == lo.dir.obj.sclust && ln.ent.blk_ofs == lo.ent.blk_ofs;
        if (!same)
            return FR_EXIST;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    // The new entry is made before the old one is removed, so a full directory leaves the object
    // under its old name. The modification time is carried over.
    res = dir_register(&ln, lo.ent.attr, lo.ent.sclust, lo.ent.size, lo.ent.stat, lo.ent.mtime);
    if (res != FR_OK)
        return res;
    // The moved directory's ".." follows it (FAT).
    const bool moved = ln.dir.obj.sclust != lo.dir.obj.sclust;
    if (moved && (lo.ent.attr & AM_DIR) && fs->fs_type != FS_EXFAT) {
        res = win_move(fs, clust2sect(fs, lo.ent.sclust));
        if (res != FR_OK)
            return res;
        BYTE* e = fs->win + kEntrySize;
        // The second entry is changed only if it really is a ".."; anything else is left alone.
        if (e[0] == '.' && e[1] == '.') {
            const DWORD root = fs->fs_type == FS_FAT32 ? fs->dirbase : 0;
            const DWORD parent = ln.dir.obj.sclust == root ? 0 : ln.dir.obj.sclust;
            st16(e + kDirClusHi, WORD(parent >> 16));
            st16(e + kDirClusLo, WORD(parent));
            fs->wflag = 1;
        }
    }
    // Only the old entry goes. The clusters are not freed, since the new entry now owns them.
    res = dir_remove(fs, &lo.dir.obj, lo.ent);
    return res == FR_OK ? fs_sync(fs) : res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    res = count_free(fs);
    if (res != FR_OK)
        return res;
    if (nclst)
        *nclst = fs->free_clst;
    if (fatfs)
        *fatfs = fs;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    if (label) {
        label[0] = 0;
        DIR d;
        dir_root(fs, &d);
        res = dir_seek(&d, 0);
        // Goes through the raw entries, because dir_read, which f_readdir uses, passes over volume
        // labels.
        while (res == FR_OK) {
            res = win_move(fs, d.sect);
            if (res != FR_OK)
                return res;
            const BYTE* p = fs->win + d.dptr % kSectorSize;
            if (p[0] == 0)
                break;
            if (fs->fs_type == FS_EXFAT && p[0] == kXLabel) {
                // The length comes from the volume, so it is checked before it controls how much
                // is written to the caller's buffer.
                if (p[1] > 11)
                    return FR_INT_ERR;
                UINT n = 0;
                for (UINT i = 0; i < p[1]; i++) {
                    const BYTE c = uni_to_oem(ld16(p + 2 + i * 2));
                    label[n++] = TCHAR(c ? c : '?');
                }
                label[n] = 0;
                break;
            }
            // The masked attributes are compared as a whole, because long-name entries carry the
            // volume bit too, together with others.
            if (fs->fs_type != FS_EXFAT && p[0] != kDeleted &&
                (p[kDirAttr] & kAttrMask) == kAttrVolume) {
                UINT n = 11;
                while (n && p[n - 1] == ' ')
                    n--;
                // A first byte of 0x05 stands for the character whose code equals kDeleted, which
                // would otherwise mark the entry as deleted.
                for (UINT i = 0; i < n; i++)
                    label[i] = TCHAR(p[i] == 0x05 && i == 0 ? kDeleted : p[i]);
                label[n] = 0;
                break;
            }
            res = dir_next(&d, false);
        }
        if (res != FR_OK && res != FR_NO_FILE)
            return res;
    }
    if (vsn) {
        // The serial number sits in the boot sector, at an offset that depends on the type: 100 on
        // exFAT, 67 on FAT32, 39 on FAT12/16.
        res = win_move(fs, fs->volbase);
        if (res != FR_OK)
            return res;
        *vsn = ld32(fs->win + (fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, true);
    if (res != FR_OK)
        return res;
    const bool exfat = fs->fs_type == FS_EXFAT;
    BYTE text[11];
    UINT n = 0;
    for (const TCHAR* p = label; *p; p++) {
        const BYTE c = BYTE(*p);
        // The length test comes before trailing blanks are trimmed, so 11 letters followed by a
        // space are refused.
        if (c < 0x20 || c == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) || n >= 11)
            return FR_INVALID_NAME;
        // FAT labels are upper case; a character without an upper-case form in
        // the code page stays as it is.
        const BYTE upper = uni_to_oem(to_upper(oem_to_uni(c)));
        text[n++] = exfat || !upper ? c : upper;
    }
    while (n && text[n - 1] == ' ')
        n--;
    if (!exfat && n && text[0] == ' ')
        return FR_INVALID_NAME;
    // Find the present label entry, or a free one for a new label.
    DIR d;
    dir_root(fs, &d);
    res = dir_seek(&d, 0);
    bool found = false;
    while (res == FR_OK) {
        res = win_move(fs, d.sect);
        if (res != FR_OK)
            return res;
        const BYTE* p = fs->win + d.dptr % kSectorSize;
        if (p[0] == 0)
            break;
        if (exfat ? p[0] == kXLabel
                  : p[0] != kDeleted && (p[kDirAttr] & kAttrMask) == kAttrVolume) {
            found = true;
            break;
        }
        res = dir_next(&d, false);
    }
    if (res != FR_OK && res != FR_NO_FILE)
        return res;
    // Removing a label that does not exist succeeds without a change. Otherwise dir_alloc leaves
    // `d` on a free entry, and the code below treats it like one that was found.
    if (!found) {
        if (n == 0)
            return FR_OK;
        res = dir_alloc(&d, 1);
        if (res != FR_OK)
            return res;
    }
    res = win_move(fs, d.sect);
    if (res != FR_OK)
        return res;
    BYTE* e = fs->win + d.dptr % kSectorSize;
    std::memset(e, 0, kEntrySize);
    if (exfat) {
        // Clearing the top bit of the type marks an exFAT entry as not in use, which removes the
        // label.
        e[0] = n ? kXLabel : BYTE(kXLabel & 0x7F);
        e[1] = BYTE(n);
        for (UINT i = 0; i < n; i++)
            st16(e + 2 + i * 2, oem_to_uni(text[i]));
    } else if (n) {
        std::memset(e, ' ', 11);
        std::memcpy(e, text, n);
        // The reverse of the substitution in f_getlabel: the label must not start with the byte
        // that marks a deleted entry.
        if (e[0] == kDeleted)
            e[0] = 0x05;
        e[kDirAttr] = kAttrVolume;
        st32(e + kDirModTime, get_fattime());
    } else {
        e[0] = kDeleted;
    }
    // Set before the window moves to the boot sector, since wflag refers to the sector that win
    // holds at the time.
    fs->wflag = 1;
    if (!exfat) {
        // The boot sector keeps a copy of the label.
        const UINT at = fs->fs_type == FS_FAT32 ? 71 : 43;
        res = win_move(fs, fs->volbase);
        if (res != FR_OK)
            return res;
        // The byte five before the label (offset 66 on FAT32, 38 on FAT12/16) is the extended boot
        // signature; without 0x29 the label field is not there to be written. An empty label is
        // stored as "NO NAME".
        if (fs->win[at - 5] == 0x29) {
            std::memset(fs->win + at, ' ', 11);
            std::memcpy(fs->win + at, n ? text : reinterpret_cast<const BYTE*>("NO NAME    "),
                        n ? n : 11);
            fs->wflag = 1;
        }
    }
    return fs_sync(fs);
}

}  // extern "C"
