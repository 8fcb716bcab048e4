// The client API's rules on a card with the device's layout: open-once,
// read-only backup volume, path selection and aliases, directory listing,
// chunked transfers, composite helpers and the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kelo/event_flag.h"
#include "kelo/kernel.h"
#include "kelo/thread.h"
#include "storage.h"
#include "storage_board.h"

namespace {

using storage_test::BoardConfig;

// The static's initialiser runs on the first call only, so the card is made once and later tests
// get the same path back.
std::string layout_card() {
    static std::string path = [] {
        std::string p = storage_test::temp_path("api.img");
        storage_test::make_card(p);
        return p;
    }();
    return path;
}

// Runs `body` on a fresh copy of the card and expects a clean end.
void on_card(const std::function<void(Storage*)>& body) {
    // Nothing but the image is set, so the bodies run with the board's default settings.
    BoardConfig cfg;
    cfg.image = layout_card();
    auto r = storage_test::run(cfg, body);
    // An ASSERT inside a body returns from that body alone, so the run can still end in a reset
    // after one fails. This check covers the run itself and prints its detail and log.
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
}

// True only when the open succeeds and every byte is written; a short write counts as a failure.
// There is no explicit close: tests that put a file and then open it rely on storage_file_free
// ending the open.
bool put(Storage* s, const char* path, const std::string& data) {
    File* f = storage_file_alloc(s);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(f, data.data(), data.size()) == data.size();
    storage_file_free(f);
    return ok;
}

// Code 42 matches none of the named codes above it in the table, so it must reach the fallback
// text. The table keeps plain ints to allow such a value, hence the cast in the call.
TEST(StorageApi, ErrorTexts) {
    struct {
        int code;
        const char* text;
    } cases[] = {{FSE_OK, "OK"},
                 {FSE_NOT_READY, "filesystem not ready"},
                 {FSE_EXIST, "file/dir already exist"},
                 {FSE_NOT_EXIST, "file/dir not exist"},
                 {FSE_INVALID_PARAMETER, "invalid parameter"},
                 {FSE_DENIED, "access denied"},
                 {FSE_INVALID_NAME, "invalid name/path"},
                 {FSE_INTERNAL, "internal error"},
                 {FSE_NOT_IMPLEMENTED, "function not implemented"},
                 {FSE_ALREADY_OPEN, "file is already open"},
                 {42, "unknown error"}};
    for (const auto& c : cases)
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(c.code)), c.text);
}

TEST(StorageApi, PathsSelectAVolumeAndAliasesResolvePerApplication) {
    on_card([](Storage* s) {
        // The volume name must match as a whole component and in exact case: "/extX" and
        // "/extra/x" begin with "/ext" yet are invalid names. "/ext/missing" does select a volume,
        // so its answer is about the file instead.
        struct {
            const char* path;
            FS_Error err;
        } stats[] = {
            {"/int/x", FSE_INVALID_NAME},    {"/extX", FSE_INVALID_NAME},
            {"/EXT/x", FSE_INVALID_NAME},    {"/extra/x", FSE_INVALID_NAME},
            {"/ext/missing", FSE_NOT_EXIST},
        };
        for (const auto& c : stats)
            EXPECT_EQ(storage_common_stat(s, c.path, nullptr), c.err) << c.path;
        EXPECT_EQ(storage_sd_status(s, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(s, "/bkp"), FSE_OK);

        // "/data" is this thread's application folder, made on first use.
        ASSERT_TRUE(put(s, "/data/config.json", "{}"));
        FileInfo info = {};
        // Reading the file back through its full path proves where the alias led; the size of 2 is
        // the two bytes of "{}".
        EXPECT_EQ(storage_common_stat(s, "/ext/apps_data/storage_test/config.json", &info), FSE_OK);
        EXPECT_EQ(info.size, 2u);
        KeloString* path = kelo_string_alloc_set_str("/assets/img.png");
        // The string is rewritten in place, so the caller must own it and loses the aliased form.
        storage_common_resolve_path(s, path);
        EXPECT_STREQ(kelo_string_get_cstr(path), "/ext/apps_assets/storage_test/img.png");
        kelo_string_free(path);

        // With the last argument true, the second path may also lie below the first: "x/y/" is
        // inside "x", and the different case of "Apps_data" and the closing slash do not matter.
        EXPECT_TRUE(
            storage_common_equivalent_path(s, "/ext/apps_data/x", "/ext/Apps_data/x/y/", true));
        // With false the paths must name the same entry. "/data/x" is resolved before the
        // comparison, so it equals the full path, again ignoring case.
        EXPECT_TRUE(
            storage_common_equivalent_path(s, "/data/x", "/ext/apps_data/storage_test/X", false));
        EXPECT_FALSE(storage_common_equivalent_path(s, "/ext/a", "/bkp/a", false));
    });
}

TEST(StorageApi, BackupVolumeIsReadOnly) {
    on_card([](Storage* s) {
        File* f = storage_file_alloc(s);
        // Read access with a creating mode would still create or truncate.
        struct {
            FS_AccessMode access;
            FS_OpenMode mode;
        } refused[] = {{FSAM_WRITE, FSOM_OPEN_EXISTING},
                       {FSAM_READ, FSOM_OPEN_ALWAYS},
                       {FSAM_READ, FSOM_CREATE_ALWAYS},
                       {FSAM_READ, FSOM_CREATE_NEW},
                       {FSAM_READ, FSOM_OPEN_APPEND}};
        // One File serves all five attempts. A refused open still leaves it attached, so it must
        // be closed before the next open, and the error is read before that close can replace it.
        for (const auto& c : refused) {
            EXPECT_FALSE(storage_file_open(f, "/bkp/new.txt", c.access, c.mode));
            EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
            storage_file_close(f);
        }
        // The stat shows that no refused open left a file behind, which the error codes alone
        // would not prove.
        EXPECT_EQ(storage_common_stat(s, "/bkp/new.txt", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_mkdir(s, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(s, "/bkp/x"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(s, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_partitions(s, "/"), FSE_DENIED);
        // Listing works.
        EXPECT_TRUE(storage_dir_open(f, "/bkp"));
        // The File now holds an open directory; the free has to end that too, as no directory
        // close comes first.
        storage_file_free(f);
    });
}

TEST(StorageApi, OpenOnceAcrossThreadsAndWithinOne) {
    // Data passed between the two threads. Flag 1 means the second thread is about to open, flag 2
    // that its results are written and its File is freed. The plain fields may be read only after
    // flag 2.
    struct Shared {
        Storage* s;
        KeloEventFlag* opened;
        bool second_ok = false;
        uint32_t second_done_ms = 0;
    };
    on_card([](Storage* s) {
        ASSERT_TRUE(put(s, "/ext/a.bin", "abc"));
        File* first = storage_file_alloc(s);
        ASSERT_TRUE(storage_file_open(first, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));

        // The same file under another case is the same file on FAT: this
        // thread holding it gets a refusal at once instead of waiting forever.
        File* again = storage_file_alloc(s);
        // The create-always mode would empty the file if it were let through, so the refusal must
        // come before the backend opens anything.
        EXPECT_FALSE(storage_file_open(again, "/ext/A.BIN", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(again), FSE_ALREADY_OPEN);
        storage_file_free(again);
        // Removal is refused on the same comparison as opening: one path differs in case, the next
        // in a doubled slash.
        EXPECT_EQ(storage_common_remove(s, "/ext/a.BIN"), FSE_ALREADY_OPEN);
        EXPECT_EQ(storage_common_remove(s, "/ext//a.bin"), FSE_ALREADY_OPEN);

        // Another thread waits until the first object is closed.
        static Shared shared;
        // The thread body captures nothing so that it can convert to a plain function pointer, and
        // therefore reaches this data through a static. The assignment resets what an earlier run
        // of the test in the same process left.
        shared = Shared{s, kelo_event_flag_alloc()};
        KeloThread* other = kelo_thread_alloc_ex(
            "Other", 4096,
            [](void*) -> int32_t {
                File* f = storage_file_alloc(shared.s);
                // Set before the open, because the open itself is expected to block; setting it
                // afterwards would leave the main thread waiting for a flag that needs its own
                // close.
                kelo_event_flag_set(shared.opened, 1);
                shared.second_ok =
                    storage_file_open(f, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING);
                shared.second_done_ms = kelo_get_tick();
                storage_file_free(f);
                kelo_event_flag_set(shared.opened, 2);
                return 0;
            },
            nullptr);
        kelo_thread_start(other);
        kelo_event_flag_wait(shared.opened, 1, KeloFlagWaitAny, KeloWaitForever);
        // Flag 1 only says that the open is about to start. The delay gives the other thread time
        // to send its request and wait while the first File is still open.
        kelo_delay_ms(50);
        // Taken before the close, so a second open that completes in the same tick still passes.
        // An open that had not waited would have finished about 50 ms earlier and fail the
        // comparison.
        uint32_t closed_ms = kelo_get_tick();
        EXPECT_TRUE(storage_file_close(first));
        kelo_event_flag_wait(shared.opened, 2, KeloFlagWaitAny, KeloWaitForever);
        EXPECT_TRUE(shared.second_ok);
        EXPECT_GE(shared.second_done_ms, closed_ms);
        // A second close of the same object is refused and publishes nothing.
        EXPECT_FALSE(storage_file_close(first));
        EXPECT_EQ(storage_file_get_error(first), FSE_INVALID_PARAMETER);
        storage_file_free(first);
        // The join comes before the flag is freed, since the other thread uses the flag up to its
        // last step.
        kelo_thread_join(other);
        kelo_thread_free(other);
        kelo_event_flag_free(shared.opened);
    });
}

// A read larger than one request is split at whole sectors: each request is
// one card command for a file on consecutive clusters, with no sector read on
// its own where a request would end mid-sector.
TEST(StorageApi, LargeReadsSplitAtWholeSectors) {
    on_card([](Storage* s) {
        const std::string data(200000, 'r');
        ASSERT_TRUE(put(s, "/ext/large.bin", data));
        File* f = storage_file_alloc(s);
        ASSERT_TRUE(storage_file_open(f, "/ext/large.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Three full requests of 65024 bytes, 127 sectors of 512 each. The total of 195072 stays
        // below the file's 200000, so the end of the file cannot shorten the last one.
        std::vector<uint8_t> back(3 * 65024);
        // Sampled after the open, so the card commands for finding the file are not counted.
        const uint64_t before = storage_test::card()->operations();
        EXPECT_EQ(storage_file_read(f, back.data(), back.size()), back.size());
        EXPECT_EQ(storage_test::card()->operations() - before, 3u);
        storage_file_free(f);
    });
}

TEST(StorageApi, FilesReadWriteSeekAndEnd) {
    on_card([](Storage* s) {
        File* f = storage_file_alloc(s);
        EXPECT_FALSE(storage_file_open(f, "/ext/none.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(f), FSE_NOT_EXIST);
        // A failed open keeps the File marked as open until it is closed, so callers must close it
        // before using it again.
        EXPECT_TRUE(storage_file_is_open(f));
        storage_file_close(f);
        EXPECT_FALSE(storage_file_is_open(f));

        // Larger than one request: 65024-byte requests and a last short one.
        std::vector<uint8_t> data(150000);
        // i * 31 alone repeats every 256 bytes; the i >> 8 term changes each block. Bytes 65024
        // apart differ by 254, so a request's data repeated or swapped shows up in the comparison.
        // The 150000 bytes make two full requests and one of 19952.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
        ASSERT_TRUE(storage_file_open(f, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(f, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_size(f), data.size());
        EXPECT_TRUE(storage_file_eof(f));
        ASSERT_TRUE(storage_file_seek(f, 100, true));
        // A relative seek: 100 from the start plus 10 gives the 110 expected below.
        ASSERT_TRUE(storage_file_seek(f, 10, false));
        EXPECT_EQ(storage_file_tell(f), 110u);
        ASSERT_TRUE(storage_file_seek(f, 0, true));
        // The extra 1000 bytes make the read run into the end of the file, where it must return
        // the 150000 available. The buffer is then cut to that size to be compared.
        std::vector<uint8_t> back(data.size() + 1000);
        EXPECT_EQ(storage_file_read(f, back.data(), back.size()), data.size());
        back.resize(data.size());
        EXPECT_TRUE(back == data);
        // Truncation cuts at the current position, so the seek decides the new size.
        ASSERT_TRUE(storage_file_seek(f, 1000, true));
        ASSERT_TRUE(storage_file_truncate(f));
        EXPECT_EQ(storage_file_size(f), 1000u);
        EXPECT_TRUE(storage_file_sync(f));
        storage_file_close(f);
        EXPECT_FALSE(storage_file_open(f, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(f), FSE_EXIST);
        storage_file_free(f);
        // A read of zero bytes on a File that was never opened returns 0. The previous object is
        // already freed, so f is given a new one inside the call.
        EXPECT_EQ(storage_file_read(f = storage_file_alloc(s), back.data(), 0), 0u);
        storage_file_free(f);
    });
}

TEST(StorageApi, DirectoriesAndHelpers) {
    on_card([](Storage* s) {
        ASSERT_TRUE(storage_simply_mkdir(s, "/ext/dir"));
        // An existing directory is a success for the helper, while the plain call reports
        // FSE_EXIST for it.
        EXPECT_TRUE(storage_simply_mkdir(s, "/ext/dir"));
        EXPECT_EQ(storage_common_mkdir(s, "/ext/dir"), FSE_EXIST);
        ASSERT_TRUE(put(s, "/ext/dir/log.txt", "1"));
        ASSERT_TRUE(put(s, "/ext/dir/log1.txt", "22"));
        ASSERT_TRUE(storage_simply_mkdir(s, "/ext/dir/sub"));
        EXPECT_TRUE(storage_file_exists(s, "/ext/dir/log.txt"));
        EXPECT_FALSE(storage_file_exists(s, "/ext/dir/sub"));
        EXPECT_FALSE(storage_file_exists(s, "/ext/dir/nothing"));
        FileInfo info = {};
        ASSERT_EQ(storage_common_stat(s, "/ext/dir/sub", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));

        KeloString* next = kelo_string_alloc();
        // "log.txt" and "log1.txt" exist, so "log" gives "log2"; "new" is free and stays
        // unnumbered. With a limit of 3 the four characters of "log2" do not fit, and the base
        // name comes back although it is taken.
        struct {
            const char* base;
            uint8_t max_len;
            const char* want;
        } names[] = {{"log", 255, "log2"}, {"new", 255, "new"}, {"log", 3, "log"}};
        for (const auto& c : names) {
            storage_get_next_filename(s, "/ext/dir", c.base, ".txt", next, c.max_len);
            EXPECT_STREQ(kelo_string_get_cstr(next), c.want);
        }
        kelo_string_free(next);

        // Entries in directory order; the end answers FSE_NOT_EXIST with an empty name.
        File* d = storage_file_alloc(s);
        ASSERT_TRUE(storage_dir_open(d, "/ext/dir"));
        std::vector<std::string> names_seen;
        std::vector<uint64_t> sizes;
        char name[64];
        while (storage_dir_read(d, &info, name, sizeof name)) {
            names_seen.push_back(name);
            // 999 marks a directory, so the check does not depend on whatever size is reported for
            // one.
            sizes.push_back(file_info_is_dir(&info) ? 999 : info.size);
        }
        // A false read can mean the end or a failure; only the error tells them apart.
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(names_seen, (std::vector<std::string>{"log.txt", "log1.txt", "sub"}));
        EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 2, 999}));
        ASSERT_TRUE(storage_dir_rewind(d));
        // Room for four characters and the terminator: a longer name is cut to fit, not refused.
        // The null info shows that the details are optional.
        char cut[5];
        ASSERT_TRUE(storage_dir_read(d, nullptr, cut, sizeof cut));
        EXPECT_STREQ(cut, "log.");
        storage_file_free(d);
        EXPECT_EQ(storage_common_remove(s, "/ext/dir/log.txt"), FSE_OK);
        EXPECT_FALSE(storage_file_exists(s, "/ext/dir/log.txt"));
    });
}

TEST(StorageApi, VolumeInformation) {
    on_card([](Storage* s) {
        uint64_t total = 0, free_space = 0;
        ASSERT_EQ(storage_common_fs_info(s, "/ext", &total, &free_space), FSE_OK);
        // Totals are in bytes: 60 MiB is 62914560, so a figure in KiB or sectors would fail here.
        EXPECT_GT(total, 60ull << 20);
        EXPECT_LE(total, 64ull << 20);
        EXPECT_LE(free_space, total);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(s, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.kb_total % 512, 0u);
        EXPECT_STREQ(info.product_name, "KELO1");
        EXPECT_EQ(info.manufacturing_year, 2024);
    });
}

// A volume beyond 4 GiB reports its size without wrapping at 32 bits.
TEST(StorageApi, LargeVolumeTotalsUse64Bits) {
    std::string img = storage_test::temp_path("large.img");
    storage_test::CardLayout layout;
    // 6 GiB. Cut to 32 bits, a size this large would come out near 2 GiB and miss the lower bound
    // of 5 GiB.
    layout.total_mib = 6 * 1024;
    storage_test::make_card(img, layout);
    BoardConfig cfg;
    cfg.image = img;
    // Stays 0 if the query fails, which the lower bound then catches.
    uint64_t total = 0;
    auto r = storage_test::run(
        cfg, [&](Storage* s) { storage_common_fs_info(s, "/ext", &total, nullptr); });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_GT(total, 5ull << 30);
    EXPECT_LE(total, 6ull << 30);
}

}  // namespace
