// File-system driver registration and the calls routed to it.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

// A read-only in-memory driver: files by path, one directory listing.
struct MemFile {
    // Each open file has its own copy of the contents, so later changes to g_files don't reach it.
    std::string data;
    // Stays within 0 and the data size; mem_read subtracts it from the size and relies on that.
    uint32_t pos = 0;
};
std::map<std::string, std::string> g_files;
std::vector<std::string> g_opened_paths;

void *mem_open(lv_fs_drv_t *drv, const char *path, lv_fs_mode_t mode) {
    (void)drv;
    (void)mode;
    // Recorded before the lookup, so paths that don't exist are listed as well.
    g_opened_paths.push_back(path);
    auto it = g_files.find(path);
    if (it == g_files.end())
        return nullptr;
    // The object passes to the file handle as a raw pointer, and mem_close deletes it.
    return new MemFile{it->second, 0};
}
lv_fs_res_t mem_close(lv_fs_drv_t *, void *f) {
    delete static_cast<MemFile *>(f);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t *, void *f, void *buf, uint32_t btr, uint32_t *br) {
    auto *m = static_cast<MemFile *>(f);
    // Reads stop at the end of the data: with 10 bytes, position 8 and 4 wanted, 2 are copied. At
    // the end the call succeeds with 0 bytes.
    uint32_t n = std::min<uint32_t>(btr, static_cast<uint32_t>(m->data.size()) - m->pos);
    memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t *, void *f, uint32_t pos, lv_fs_whence_t whence) {
    auto *m = static_cast<MemFile *>(f);
    uint32_t size = static_cast<uint32_t>(m->data.size());
    // From the end, pos counts backwards: size 10 and pos 3 give 7. A pos of 11 wraps to a huge
    // unsigned value, which the range check below rejects, leaving the old position.
    uint32_t target = whence == LV_FS_SEEK_SET   ? pos
                      : whence == LV_FS_SEEK_CUR ? m->pos + pos
                                                 : size - pos;
    if (target > size)
        return LV_FS_RES_INV_PARAM;
    m->pos = target;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t *, void *f, uint32_t *pos) {
    *pos = static_cast<MemFile *>(f)->pos;
    return LV_FS_RES_OK;
}
struct MemDir {
    std::vector<std::string> names;
    // Index of the next name to hand out; it equals names.size() once the listing is used up.
    size_t next = 0;
};
void *mem_dir_open(lv_fs_drv_t *, const char *path) {
    if (strcmp(path, "/ext") != 0)
        return nullptr;
    // Owned by the directory handle until mem_dir_close deletes it.
    return new MemDir{{"a.png", "b.txt"}, 0};
}
lv_fs_res_t mem_dir_read(lv_fs_drv_t *, void *d, char *fn, uint32_t fn_len) {
    auto *m = static_cast<MemDir *>(d);
    if (m->next == m->names.size()) {
        fn[0] = '\0';
        return LV_FS_RES_HW_ERR;  // end of the listing, as the storage driver reports it
    }
    // A name longer than the buffer is cut and still terminated.
    snprintf(fn, fn_len, "%s", m->names[m->next++].c_str());
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_dir_close(lv_fs_drv_t *, void *d) {
    delete static_cast<MemDir *>(d);
    return LV_FS_RES_OK;
}

TEST(Fs, PathsReachTheDriverOfTheirLetterWithoutIt) {
    lvtest::init();
    g_files = {{"/ext/a.png", "0123456789"}};
    g_opened_paths.clear();
    // Static because the registry keeps the pointer after this test has ended.
    static lv_fs_drv_t drv;
    // Has to come before the fields are set, since it zeroes them. write_cb and ready_cb stay null
    // on purpose: the checks below expect writing to be unsupported and the driver to count as
    // ready.
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.open_cb = mem_open;
    drv.close_cb = mem_close;
    drv.read_cb = mem_read;
    drv.seek_cb = mem_seek;
    drv.tell_cb = mem_tell;
    drv.dir_open_cb = mem_dir_open;
    drv.dir_read_cb = mem_dir_read;
    drv.dir_close_cb = mem_dir_close;
    lv_fs_drv_register(&drv);
    EXPECT_EQ(lv_fs_get_drv('C'), &drv);
    EXPECT_TRUE(lv_fs_is_ready('C'));
    EXPECT_FALSE(lv_fs_is_ready('Z'));

    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/ext/a.png", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_EQ(g_opened_paths.back(), "/ext/a.png");
    char buf[8] = {};
    uint32_t br = 0;
    EXPECT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    EXPECT_EQ(br, 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(lv_fs_seek(&f, 3, LV_FS_SEEK_END), LV_FS_RES_OK);
    uint32_t pos = 0;
    EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    // The file has 10 bytes, so 3 back from the end is position 7.
    EXPECT_EQ(pos, 7u);
    // Starts at a value other than 0 to show that the failed write resets it.
    uint32_t bw = 99;
    EXPECT_EQ(lv_fs_write(&f, "x", 1, &bw), LV_FS_RES_NOT_IMP) << "no write callback";
    EXPECT_EQ(bw, 0u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);

    // Three ways to fail with one result: a known driver without such a file, a letter nobody
    // registered, and a path without a letter.
    EXPECT_EQ(lv_fs_open(&f, "C:/ext/missing.png", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_EQ(lv_fs_open(&f, "Q:/ext/a.png", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_EQ(lv_fs_open(&f, "/ext/a.png", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_EQ(lv_fs_read(&f, buf, 1, &br), LV_FS_RES_INV_PARAM) << "a failed open leaves no file";

    lv_fs_dir_t dir;
    ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext"), LV_FS_RES_OK);
    char name[16];
    std::vector<std::string> names;
    // The loop stops at the first result other than OK, which is how this driver signals the end.
    while (lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.txt"}));
    // The call that ended the loop must have emptied the buffer that held "b.txt".
    EXPECT_STREQ(name, "");
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_dir_open(&dir, "C:/nope"), LV_FS_RES_NOT_EX);

    char letters[8];
    EXPECT_NE(strchr(lv_fs_get_letters(letters), 'C'), nullptr);
}

}  // namespace
