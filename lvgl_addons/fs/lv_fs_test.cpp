// The display library's file driver, through the library's own file calls,
// on the storage service of the simulated board.
#include "lv_fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl.h"
#include "storage.h"
#include "storage_board.h"

// The library's assertion hook belongs to the GUI's adaptation layer; here a
// failed library assertion fails the test.
extern "C" void lv_assert_handler(const char* file, int line, const char* expr) {
    ADD_FAILURE() << "lvgl assertion " << expr << " at " << file << ":" << line;
    sim::end_run(sim::Outcome::Crashed, "lvgl assertion");
}

namespace {

std::string card() {
    static std::string path = [] {
        std::string p = storage_test::temp_path("lvfs.img");
        storage_test::make_card(p);
        return p;
    }();
    return path;
}

bool put(Storage* s, const char* path, const std::string& data) {
    File* f = storage_file_alloc(s);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(f, data.data(), data.size()) == data.size();
    storage_file_free(f);
    return ok;
}

TEST(LvStorageFs, FilesAndDirectoriesThroughTheLibrary) {
    storage_test::BoardConfig cfg;
    cfg.image = card();
    auto r = storage_test::run(cfg, [](Storage* s) {
        lv_storage_driver_init();
        ASSERT_TRUE(storage_simply_mkdir(s, "/ext/img"));
        ASSERT_TRUE(put(s, "/ext/img/four.bin", "wxyz"));
        ASSERT_TRUE(put(s, "/ext/img/two.bin", "ab"));

        // A missing file is not created by a read open.
        lv_fs_file_t file;
        EXPECT_NE(lv_fs_open(&file, "C:/ext/missing.png", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(storage_common_stat(s, "/ext/missing.png", nullptr), FSE_NOT_EXIST);

        ASSERT_EQ(lv_fs_open(&file, "C:/ext/img/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        uint32_t pos = 99;
        // Ten back from the end of a four-byte file is its start.
        EXPECT_EQ(lv_fs_seek(&file, 10, LV_FS_SEEK_END), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(lv_fs_seek(&file, 1, LV_FS_SEEK_END), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_seek(&file, 0, LV_FS_SEEK_CUR), LV_FS_RES_OK);
        char buf[8] = {};
        uint32_t got = 0;
        EXPECT_EQ(lv_fs_read(&file, buf, sizeof buf, &got), LV_FS_RES_OK);
        EXPECT_EQ(std::string(buf, got), "z");
        EXPECT_EQ(lv_fs_seek(&file, 1, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_read(&file, buf, 2, &got), LV_FS_RES_OK);
        EXPECT_EQ(std::string(buf, got), "xy");
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        // Writing needs an existing file.
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/img/two.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t put_count = 0;
        EXPECT_EQ(lv_fs_write(&file, "AB", 2, &put_count), LV_FS_RES_OK);
        EXPECT_EQ(put_count, 2u);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/img"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char name[64];
        while (lv_fs_dir_read(&dir, name, sizeof name) == LV_FS_RES_OK)
            names.push_back(name);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(names, (std::vector<std::string>{"four.bin", "two.bin"}));
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_dir_open(&dir, "C:/ext/nodir"), LV_FS_RES_OK);
    });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
}

}  // namespace
