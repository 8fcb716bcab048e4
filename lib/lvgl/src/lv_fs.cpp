// File-system driver registry and the path-based file calls.
#include <string.h>

#include "lvgl.h"

namespace {

// The first g_driver_count entries are in use, at most one per letter. The table holds the
// callers' pointers, so a driver must stay alive once it is registered.
constexpr int kMaxDrivers = 8;
lv_fs_drv_t *g_drivers[kMaxDrivers];
int g_driver_count;

// "L:/path" -> driver of L and "/path"; null when the path has no known letter.
lv_fs_drv_t *resolve(const char *path, const char **rest) {
    // path[0] is tested before path[1], so an empty string is not read past its end.
    if (path == nullptr || path[0] == '\0' || path[1] != ':')
        return nullptr;
    lv_fs_drv_t *drv = lv_fs_get_drv(path[0]);
    // "C:/ext/a.png" leaves "/ext/a.png". rest points into the caller's string and is set only
    // when a driver is found.
    if (drv != nullptr)
        *rest = path + 2;
    return drv;
}

// Opens a file or directory `h` (its driver handle in h->*d) through the ready
// driver of `path` and its callback `open`; `h` stays closed on failure.
template <typename Handle, typename Open, typename... Args>
lv_fs_res_t open_handle(Handle *h, void *Handle::*d, const char *path, Open lv_fs_drv_t::*open,
                        Args... args) {
    // The handle is emptied before anything can fail. A null drv marks it as closed, and the other
    // calls here reject such a handle.
    h->*d = nullptr;
    h->drv = nullptr;
    const char *rest = nullptr;
    lv_fs_drv_t *drv = resolve(path, &rest);
    if (drv == nullptr)
        return LV_FS_RES_NOT_EX;
    // A driver without a ready callback counts as ready.
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv))
        return LV_FS_RES_HW_ERR;
    if (drv->*open == nullptr)
        return LV_FS_RES_NOT_IMP;
    void *opened = (drv->*open)(drv, rest, args...);
    // A driver reports failure with a null handle and no reason, so the result is LV_FS_RES_NOT_EX
    // whatever went wrong.
    if (opened == nullptr)
        return LV_FS_RES_NOT_EX;
    h->*d = opened;
    h->drv = drv;
    return LV_FS_RES_OK;
}

// Closes `h` with the driver's callback `close`; `h` is closed afterwards even
// when the driver fails.
template <typename Handle, typename Close>
lv_fs_res_t close_handle(Handle *h, void *Handle::*d, Close lv_fs_drv_t::*close) {
    // A handle that is already closed has no driver, so a second close ends here and the driver's
    // callback does not see the same handle twice.
    if (h == nullptr || h->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res =
        h->drv->*close != nullptr ? (h->drv->*close)(h->drv, h->*d) : LV_FS_RES_NOT_IMP;
    // Cleared after the callback has used both fields, and also when the driver has no close
    // callback.
    h->*d = nullptr;
    h->drv = nullptr;
    return res;
}

// Reads or writes with the driver's callback `io`; *done (when given) is the
// byte count moved, 0 on a bad call.
template <typename Buf, typename Io>
lv_fs_res_t transfer(lv_fs_file_t *file_p, Buf *buf, uint32_t len, uint32_t *done,
                     Io lv_fs_drv_t::*io) {
    // Set before the checks, so a caller that looks only at the count sees 0 on a rejected call.
    if (done != nullptr)
        *done = 0;
    if (file_p == nullptr || file_p->drv == nullptr || buf == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->*io == nullptr)
        return LV_FS_RES_NOT_IMP;
    // The driver gets a valid counter even when the caller passed none, and a driver that fails
    // without setting it reports 0.
    uint32_t moved = 0;
    lv_fs_res_t res = (file_p->drv->*io)(file_p->drv, file_p->file_d, buf, len, &moved);
    if (done != nullptr)
        *done = moved;
    return res;
}

}  // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t *drv) {
    LV_ASSERT_NULL(drv);
    // Call this before filling in the fields, since it wipes them. Callbacks left null make the
    // matching calls return LV_FS_RES_NOT_IMP.
    memset(drv, 0, sizeof(*drv));
}

void lv_fs_drv_register(lv_fs_drv_t *drv) {
    LV_ASSERT_NULL(drv);
    for (int i = 0; i < g_driver_count; i++) {
        // A driver with a letter already in use takes over its entry, so the count does not grow.
        // Files that are already open keep the pointer to the old driver.
        if (g_drivers[i]->letter == drv->letter) {
            g_drivers[i] = drv;
            return;
        }
    }
    // Only a new letter needs a free entry, so replacing a driver works with a full table too.
    LV_ASSERT(g_driver_count < kMaxDrivers);
    g_drivers[g_driver_count++] = drv;
}

lv_fs_drv_t *lv_fs_get_drv(char letter) {
    for (int i = 0; i < g_driver_count; i++) {
        if (g_drivers[i]->letter == letter)
            return g_drivers[i];
    }
    return nullptr;
}

// An unknown letter is not ready. For a known one the callback is asked on each call; the answer
// is not remembered.
bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t *drv = lv_fs_get_drv(letter);
    if (drv == nullptr)
        return false;
    return drv->ready_cb == nullptr || drv->ready_cb(drv);
}

// buf needs one byte per registered driver and one for the terminator. The letters come in table
// order.
char *lv_fs_get_letters(char *buf) {
    int i = 0;
    for (; i < g_driver_count; i++)
        buf[i] = g_drivers[i]->letter;
    buf[i] = '\0';
    return buf;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode) {
    LV_ASSERT_NULL(file_p);
    // The mode follows the path as an extra argument to open_cb; directories use the same helper
    // without one.
    return open_handle(file_p, &lv_fs_file_t::file_d, path, &lv_fs_drv_t::open_cb, mode);
}

lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p) {
    return close_handle(file_p, &lv_fs_file_t::file_d, &lv_fs_drv_t::close_cb);
}

lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br) {
    return transfer(file_p, buf, btr, br, &lv_fs_drv_t::read_cb);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw) {
    return transfer(file_p, buf, btw, bw, &lv_fs_drv_t::write_cb);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p == nullptr || file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    // Position and origin go through unchecked, so the driver decides what is out of range.
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos) {
    if (file_p == nullptr || file_p->drv == nullptr || pos == nullptr)
        return LV_FS_RES_INV_PARAM;
    *pos = 0;
    // The position has already been set to 0, so it is defined even when the driver cannot tell
    // it.
    if (file_p->drv->tell_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t *rddir_p, const char *path) {
    LV_ASSERT_NULL(rddir_p);
    return open_handle(rddir_p, &lv_fs_dir_t::dir_d, path, &lv_fs_drv_t::dir_open_cb);
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t *rddir_p, char *fn, uint32_t fn_len) {
    // Emptied ahead of the checks, so a rejected call does not leave the previous name in the
    // buffer.
    if (fn != nullptr && fn_len > 0)
        fn[0] = '\0';
    if (rddir_p == nullptr || rddir_p->drv == nullptr || fn == nullptr || fn_len == 0) {
        return LV_FS_RES_INV_PARAM;
    }
    if (rddir_p->drv->dir_read_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    // The result is the driver's own, including the way it reports the end of the listing.
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t *rddir_p) {
    return close_handle(rddir_p, &lv_fs_dir_t::dir_d, &lv_fs_drv_t::dir_close_cb);
}

}  // extern "C"
