/*
 * Puts FatFs behind the storage service's FS_Api table. storage_ext_init hangs an SDData (the
 * FATFS object and the drive prefix) and the table on a StorageData, and the table's functions
 * expect that StorageData as their ctx. Opening allocates a FIL or DIR and attaches it to the
 * File, later calls fetch it from there, and closing frees it. FatFs results go through
 * storage_ext_parse_error, and file and directory calls also leave them in the File. Init must
 * come before mounting, and mounting before file access.
 */
#include "storages/storage_ext_sdmmc.h"

#include <string.h>
#include <strings.h>

#include "diskio.h"
#include "fatfs.h"
#include "ff.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo_hal_sdmmc.h"

#define TAG "StorageExt"

namespace {

// At 512 bytes a sector this is 0x80000 * 512 = 268435456 bytes, or 256 MiB.
constexpr LBA_t kBackupSectors = 0x80000;
constexpr UINT kWorkSize = 512;
constexpr const char* kLabel = "Vantrel SD";

// Allocated in storage_ext_init. The path has room for a prefix such as "0:/" and its terminator,
// nothing longer.
struct SDData {
    FATFS* fs;
    char path[4];
};

SDData* sd(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}
StorageData* st(void* ctx) {
    return static_cast<StorageData*>(ctx);
}

// Stores both results in `file`; true on FSE_OK.
bool record(File* file, FRESULT res) {
    // The mapping to FS_Error folds several FatFs results into one, so the raw code is kept beside
    // it for diagnosis.
    file->internal_error_id = res;
    file->error_id = storage_ext_parse_error(res);
    return file->error_id == FSE_OK;
}

// Nothing checks T against what was stored: it must be FIL for a File opened by file_open and DIR
// for one opened by dir_open.
template <typename T>
T* object(void* ctx, File* file) {
    return static_cast<T*>(storage_get_storage_file_data(file, st(ctx)));
}

// A work buffer that lives only for one library call.
struct Work {
    void* p = kelo_malloc(kWorkSize);
    ~Work() { kelo_free(p); }
};

void fill_info(FileInfo* info, const FILINFO& fno) {
    info->size = fno.fsize;
    info->flags = static_cast<uint8_t>(((fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0) |
                                       ((fno.fattrib & AM_RDO) ? FSF_READ_ONLY : 0));
}

bool file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
               FS_OpenMode open_mode) {
    FIL* fil = static_cast<FIL*>(kelo_malloc(sizeof(FIL)));
    // The FIL is attached before f_open runs and stays attached when opening fails, so file_close
    // is still needed after a failed open to free it.
    storage_set_storage_file_data(file, fil, st(ctx));
    BYTE mode = 0;
    if (access_mode & FSAM_READ)
        mode |= FA_READ;
    if (access_mode & FSAM_WRITE)
        mode |= FA_WRITE;
    switch (open_mode) {
        case FSOM_OPEN_ALWAYS:
            mode |= FA_OPEN_ALWAYS;
            break;
        case FSOM_OPEN_APPEND:
            mode |= FA_OPEN_APPEND;
            break;
        case FSOM_CREATE_NEW:
            mode |= FA_CREATE_NEW;
            break;
        case FSOM_CREATE_ALWAYS:
            mode |= FA_CREATE_ALWAYS;
            break;
        // Other modes add no bits, which FatFs takes as opening an existing file and failing if
        // there is none.
        default:
            break;
    }
    return record(file, f_open(fil, path, mode));
}

bool file_close(void* ctx, File* file) {
    FIL* fil = object<FIL>(ctx, file);
    bool ok = record(file, f_close(fil));
    // The object is freed and detached even when f_close reports an error, so a failed close
    // cannot be repeated; ok keeps the result.
    kelo_free(fil);
    storage_set_storage_file_data(file, nullptr, st(ctx));
    return ok;
}

uint32_t file_read(void* ctx, File* file, void* buff, uint32_t count) {
    UINT done = 0;
    // A count below the request with FSE_OK means the end of the file was reached; done starts at
    // 0 so a failed call returns a defined count.
    record(file, f_read(object<FIL>(ctx, file), buff, count, &done));
    return done;
}

uint32_t file_write(void* ctx, File* file, const void* buff, uint32_t count) {
    UINT done = 0;
    // FatFs reports a full volume as FR_OK with a short count, so callers must compare the
    // returned count with the request.
    record(file, f_write(object<FIL>(ctx, file), buff, count, &done));
    return done;
}

bool file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = object<FIL>(ctx, file);
    // The offset is unsigned, so a relative seek moves forward: at position 100 an offset of 20
    // gives 120. Going back needs from_start.
    FSIZE_t pos = from_start ? offset : f_tell(fil) + static_cast<FSIZE_t>(offset);
    return record(file, f_lseek(fil, pos));
}

uint64_t file_tell(void* ctx, File* file) {
    // f_tell just reads a field of the FIL and cannot fail, so the File's error is reset here;
    // otherwise the error of an earlier call would seem to belong to this one.
    record(file, FR_OK);
    return f_tell(object<FIL>(ctx, file));
}

bool file_truncate(void* ctx, File* file) {
    return record(file, f_truncate(object<FIL>(ctx, file)));
}

uint64_t file_size(void* ctx, File* file) {
    record(file, FR_OK);
    return f_size(object<FIL>(ctx, file));
}

bool file_sync(void* ctx, File* file) {
    return record(file, f_sync(object<FIL>(ctx, file)));
}

bool file_eof(void* ctx, File* file) {
    record(file, FR_OK);
    return f_eof(object<FIL>(ctx, file));
}

bool dir_open(void* ctx, File* file, const char* path) {
    DIR* dir = static_cast<DIR*>(kelo_malloc(sizeof(DIR)));
    // As with files, the DIR stays attached after a failed open until dir_close frees it.
    storage_set_storage_file_data(file, dir, st(ctx));
    return record(file, f_opendir(dir, path));
}

bool dir_close(void* ctx, File* file) {
    DIR* dir = object<DIR>(ctx, file);
    bool ok = record(file, f_closedir(dir));
    kelo_free(dir);
    storage_set_storage_file_data(file, nullptr, st(ctx));
    return ok;
}

bool dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO fno;
    // FatFs signals the end of a directory with FR_OK and an empty name. That case becomes
    // FSE_NOT_EXIST further down, while internal_error_id stays FR_OK, which tells it apart from a
    // real failure.
    bool ok = record(file, f_readdir(object<DIR>(ctx, file), &fno));
    if (!ok)
        fno.fname[0] = 0;
    if (fileinfo != nullptr)
        fill_info(fileinfo, fno);
    if (name != nullptr && name_length > 0) {
        // Long names are cut to fit and always terminated: with name_length 5, "notes.txt" arrives
        // as "note". After a failed read the caller gets an empty name.
        strncpy(name, fno.fname, name_length - 1);
        name[name_length - 1] = 0;
    }
    if (ok && fno.fname[0] == 0)
        file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool dir_rewind(void* ctx, File* file) {
    // Passing a null FILINFO makes f_readdir rewind the directory instead of reading an entry.
    return record(file, f_readdir(object<DIR>(ctx, file), nullptr));
}

FS_Error common_stat(void*, const char* path, FileInfo* fileinfo) {
    FILINFO fno;
    FRESULT res = f_stat(path, &fno);
    if (fileinfo != nullptr && res == FR_OK)
        fill_info(fileinfo, fno);
    return storage_ext_parse_error(res);
}

FS_Error common_remove(void*, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}
FS_Error common_mkdir(void*, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error common_fs_info(void* ctx, const char*, uint64_t* total_space, uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The first call makes sure the volume is mounted and yields its FATFS object, which the
    // recount needs.
    FRESULT res = f_getfree(sd(ctx)->path, &free_clusters, &fs);
    // The volume's hint may be stale (a cut before its update): count.
    if (res == FR_OK) {
        // f_getfree returns the cached count while it is within the volume's cluster range. This
        // value lies outside it, so the second call scans the allocation data, which takes longer
        // on large volumes.
        fs->free_clst = 0xFFFFFFFF;
        res = f_getfree(sd(ctx)->path, &free_clusters, &fs);
    }
    if (res == FR_OK) {
        // 64-bit products: a large volume's byte count does not fit 32 bits.
        uint64_t cluster_bytes = static_cast<uint64_t>(fs->csize) * 512;
        // Cluster numbering starts at 2, so n_fatent is two more than the number of usable
        // clusters. With csize 64 a cluster is 32768 bytes, and n_fatent 1000002 gives 32768000000
        // bytes.
        if (total_space != nullptr)
            *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes;
        if (free_space != nullptr)
            *free_space = static_cast<uint64_t>(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(res);
}

bool common_equivalent_path(const char* path1, const char* path2) {
    // FAT and exFAT names ignore case, so two paths differing only in case reach the same entry.
    return strcasecmp(path1, path2) == 0;
}

FS_Error mount_proxy(void* ctx) {
    return storage_ext_mount(st(ctx));
}
FS_Error unmount_proxy(void* ctx) {
    return storage_ext_unmount(st(ctx));
}

// Formats, labels and mounts the volume, moving the status forward after each step. An early
// return leaves the status of the last step reached, for example StorageStatusNoFS when labelling
// fails.
FS_Error sd_format_card(void* ctx) {
    StorageData* storage = st(ctx);
    SDData* data = sd(ctx);
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    FRESULT res;
    {
        // The inner scope frees the work buffer before labelling and mounting go on.
        Work work;
        res = f_mkfs(data->path, &opt, work.p, kWorkSize);
    }
    storage->status = StorageStatusNotAccessible;
    if (res != FR_OK)
        return storage_ext_parse_error(res);
    storage->status = StorageStatusNoFS;
    char label[16];
    // f_setlabel takes the drive as a prefix of the label. The digit, the colon, the 10 label
    // characters and the terminator need 13 of the 16 bytes; a longer kLabel must still fit here.
    label[0] = data->path[0];
    label[1] = ':';
    strcpy(label + 2, kLabel);
    res = f_setlabel(label);
    if (res != FR_OK)
        return storage_ext_parse_error(res);
    storage->status = StorageStatusNotMounted;
    res = f_mount(data->fs, data->path, 1);
    if (res == FR_OK)
        storage->status = StorageStatusOK;
    return storage_ext_parse_error(res);
}

FS_Error sd_card_info(void* ctx, SDInfo* info) {
    SDData* data = sd(ctx);
    // Clearing first leaves zeros in whatever a failed step below does not fill.
    memset(info, 0, sizeof *info);
    FRESULT res = f_getlabel(data->path, info->label, nullptr);
    if (res == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        res = f_getfree(data->path, &free_clusters, &fs);
        if (res == FR_OK) {
            info->fs_type = fs->fs_type >= FS_FAT12 && fs->fs_type <= FS_EXFAT
                                ? fs->fs_type
                                : static_cast<uint8_t>(FST_UNKNOWN);
            uint64_t total_sectors = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize;
            // Dividing before multiplying rounds down to a multiple of 512 KB: 4000000 sectors
            // give 3906 * 512 = 1999872.
            info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(static_cast<uint64_t>(free_clusters) * fs->csize /
                                                  1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }
    KeloHalSdInfo card;
    // The card's identity is read even when the volume could not be, and a failure here does not
    // change the returned error, which speaks for the file system alone.
    if (kelo_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof info->oem_id);
        memcpy(info->product_name, card.product_name, sizeof info->product_name);
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(res);
}

const char* storage_ext_prefix(void* ctx) {
    return sd(ctx)->path;
}

// The entries are matched by position, so their order must follow the declaration of FS_Api.
const FS_Api fs_api = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size,
     file_sync, file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, common_equivalent_path},
    {mount_proxy, unmount_proxy, sd_format_card, sd_card_info, storage_ext_prefix},
};

}  // namespace

extern "C" {

FS_Error storage_ext_parse_error(int fresult) {
    switch (fresult) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        // A card without a usable file system reads as "not exist", the same as a missing file or
        // folder.
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        // Disk errors and any result without a case of its own end here; file and directory calls
        // still keep the raw code in the File.
        default:
            return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    SDData* data = static_cast<SDData*>(kelo_malloc(sizeof(SDData)));
    data->fs = static_cast<FATFS*>(kelo_malloc(sizeof(FATFS)));
    storage->data = data;
    storage->fs_api = &fs_api;
    // Fills in the prefix that mounting, formatting and storage_ext_prefix use, so it has to run
    // before them.
    fatfs_init(data->path, logical_unit_number);
}

FS_Error storage_ext_init_bsp(void) {
    return kelo_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    // The last argument 1 makes FatFs read the volume now rather than at first access, so a
    // missing or unformatted card shows up here. On failure the status is left as it was.
    FS_Error err = storage_ext_parse_error(f_mount(data->fs, data->path, 1));
    if (err == FSE_OK)
        storage->status = StorageStatusOK;
    return err;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    // A null object unregisters the volume. The FATFS memory stays with the storage, so it can be
    // mounted again.
    FS_Error err = storage_ext_parse_error(f_mount(nullptr, data->path, 0));
    if (err == FSE_OK)
        storage->status = StorageStatusNotReady;
    return err;
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    DRESULT dres = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (dres != RES_OK) {
        KELO_LOG_E(TAG, "disk_ioctl failed: %d", dres);
        return FSE_INTERNAL;
    }
    // Equality is refused too, because partition 2 would get no sectors. A 320 MiB card has 655360
    // sectors, which leaves 131072 for the second entry.
    if (sectors <= kBackupSectors) {
        // The backup partition alone would not fit.
        KELO_LOG_E(TAG, "f_fdisk failed: %d", FR_INVALID_PARAMETER);
        return FSE_INVALID_PARAMETER;
    }
    const LBA_t table[4] = {kBackupSectors, sectors - kBackupSectors, 0, 0};
    FRESULT res;
    {
        Work work;
        res = f_fdisk(0, table, work.p);
    }
    if (res != FR_OK) {
        KELO_LOG_E(TAG, "f_fdisk failed: %d", res);
        return storage_ext_parse_error(res);
    }
    static const char* const volumes[] = {"0:/", "1:/"};
    // Runs after f_fdisk since formatting needs the new partition table. The first failure ends
    // the loop, so an error on "0:/" leaves "1:/" unformatted.
    for (const char* volume : volumes) {
        MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
        Work work;
        res = f_mkfs(volume, &opt, work.p, kWorkSize);
        if (res != FR_OK) {
            KELO_LOG_E(TAG, "f_mkfs \"%s\" failed: %d", volume, res);
            return storage_ext_parse_error(res);
        }
    }
    return FSE_OK;
}

}  // extern "C"
