/* File-system drivers: paths "L:/path" reach the driver registered for
 * the drive letter L as "/path". */
#pragma once

#include "lv_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0x00,
    LV_FS_SEEK_CUR = 0x01,
    LV_FS_SEEK_END = 0x02,
} lv_fs_whence_t;

typedef struct lv_fs_drv_t lv_fs_drv_t;

/** A driver: callbacks left null report LV_FS_RES_NOT_IMP. */
struct lv_fs_drv_t {
    char letter;
    uint32_t cache_size; /* this library keeps no read cache: must be 0 */
    bool (*ready_cb)(lv_fs_drv_t *drv);
    void *(*open_cb)(lv_fs_drv_t *drv, const char *path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t *drv, void *file_p);
    lv_fs_res_t (*read_cb)(lv_fs_drv_t *drv, void *file_p, void *buf, uint32_t btr, uint32_t *br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t *drv, void *file_p, const void *buf, uint32_t btw,
                            uint32_t *bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t *drv, void *file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t *drv, void *file_p, uint32_t *pos_p);
    void *(*dir_open_cb)(lv_fs_drv_t *drv, const char *path);
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t *drv, void *rddir_p, char *fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t *drv, void *rddir_p);
    void *user_data;
};

typedef struct {
    void *file_d;
    lv_fs_drv_t *drv;
} lv_fs_file_t;

typedef struct {
    void *dir_d;
    lv_fs_drv_t *drv;
} lv_fs_dir_t;

/** Zeroes a driver record. */
void lv_fs_drv_init(lv_fs_drv_t *drv);
/** Registers a driver; the record must stay alive. A later driver with
 *  the same letter replaces the earlier one. */
void lv_fs_drv_register(lv_fs_drv_t *drv);
lv_fs_drv_t *lv_fs_get_drv(char letter);
bool lv_fs_is_ready(char letter);
/** The registered letters as a text, in registration order. */
char *lv_fs_get_letters(char *buf);

/** Opens "L:/path". LV_FS_RES_NOT_EX for an unknown letter, a path
 *  without "L:" or a driver that returns null. */
lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br);
lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos);
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t *rddir_p, const char *path);
/** Reads the next entry's name into fn (fn_len bytes with terminator). */
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t *rddir_p, char *fn, uint32_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t *rddir_p);

#ifdef __cplusplus
}
#endif
