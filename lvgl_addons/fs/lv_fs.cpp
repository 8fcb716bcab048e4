/*
 * Makes the Storage service available to LVGL as a drive, by filling a driver table with callbacks
 * and registering it. LVGL passes the driver to each callback, and the open callbacks take the
 * storage handle from its user_data. They return a File object as LVGL's opaque handle, which the
 * other callbacks cast back. The close callbacks release that object, so a handle must not be used
 * after closing, whatever the result was.
 */
#include "lv_fs.h"

#include "kelo/record.h"
#include "lvgl.h"
#include "storage.h"

namespace {

lv_fs_res_t result(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

// A file object of drv's storage that `open` opened, or null (freed again).
template <typename Open>
void* opened(lv_fs_drv_t* drv, Open open) {
    File* file = storage_file_alloc(storage_of(drv));
    if (open(file))
        return file;
    storage_file_free(file);
    return nullptr;
}

// Closes the file or directory with `close` and frees its file object either way.
lv_fs_res_t close_and_free(void* file_p, bool (*close)(File*)) {
    File* file = static_cast<File*>(file_p);
    bool ok = close(file);
    storage_file_free(file);
    return result(ok);
}

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    // Write-only requests also get read-write access. A missing file makes the open fail, as only
    // existing ones are opened.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    return opened(
        drv, [&](File* file) { return storage_file_open(file, path, access, FSOM_OPEN_EXISTING); });
}

lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t*, void* file_p) {
    return close_and_free(file_p, storage_file_close);
}

lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw,
                                uint32_t* bw) {
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint64_t position = storage_file_tell(file);
    uint64_t size = storage_file_size(file);
    uint64_t target = 0;
    switch (whence) {
        case LV_FS_SEEK_SET:
            target = pos;
            break;
        case LV_FS_SEEK_CUR:
            target = position + pos;
            break;
        case LV_FS_SEEK_END:
            // The offset counts backwards from the end: with size 100, pos 30 leads to 70. A
            // larger pos than the size stops at 0 instead of wrapping around.
            target = pos <= size ? size - pos : 0;
            break;
        default:
            break;
    }
    return result(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    return opened(drv, [&](File* file) { return storage_dir_open(file, path); });
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    // Clamped because a plain cast would wrap: a buffer of 70000 bytes would be passed on as 4464.
    uint16_t len = fn_len > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(fn_len);
    return result(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, len));
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t*, void* rddir_p) {
    return close_and_free(rddir_p, storage_dir_close);
}

// LVGL keeps a pointer to the registered driver, so it needs static storage.
lv_fs_drv_t driver;

}  // namespace

extern "C" void lv_storage_driver_init(void) {
    // Resets the table to defaults, so it has to come before the assignments below.
    lv_fs_drv_init(&driver);
    driver.letter = 'C';
    driver.cache_size = 0;
    driver.ready_cb = nullptr;
    driver.open_cb = lv_storage_fs_open;
    driver.close_cb = lv_storage_fs_close;
    driver.read_cb = lv_storage_fs_read;
    driver.write_cb = lv_storage_fs_write;
    driver.seek_cb = lv_storage_fs_seek;
    driver.tell_cb = lv_storage_fs_tell;
    driver.dir_open_cb = lv_storage_fs_dir_open;
    driver.dir_read_cb = lv_storage_fs_dir_read;
    driver.dir_close_cb = lv_storage_fs_dir_close;
    // Set before registering, since the open callbacks depend on it.
    driver.user_data = kelo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&driver);
}
