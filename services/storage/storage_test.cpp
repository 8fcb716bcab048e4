// The storage service on the simulated board: start-up on good, blank, old
// and missing cards, the device's own partitioning, and cards made or checked
// by Debian's file-system tools.
#include "storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "storage_board.h"

namespace {

using storage_test::BoardConfig;
using storage_test::CardLayout;
using storage_test::Fs;
using storage_test::shell;
using storage_test::temp_path;

// A file that cannot be opened reads as an empty string, so a missing result shows up as a
// mismatch in the comparison that follows.
std::string read_host(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream closes on return, so the data is on disk before a later shell command reads it. The
// directory must already exist.
void write_host(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. The tests use
// different seeds, so mixed-up payloads do not compare equal.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Reads a whole file through the storage API ("" with *ok false on failure).
std::string device_read(Storage* storage, const char* path, bool* ok = nullptr) {
    File* file = storage_file_alloc(storage);
    std::string data;
    bool opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        // The buffer is sized from the file and then cut to the count really read, so a short read
        // gives a shorter string and fails the caller's comparison.
        data.resize(storage_file_size(file));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    // The error is taken before the file object is freed. This flag is the only way to tell an
    // empty file from a failed read.
    if (ok != nullptr)
        *ok = opened && storage_file_get_error(file) == FSE_OK;
    storage_file_free(file);
    return data;
}

bool device_write(Storage* storage, const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    // The close stands on the left of && so that it runs even when the open or the write failed;
    // its own failure counts as well.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Checks a copy of one partition; -n makes fsck report problems without repairing them. A failure
// is recorded without ending the test, so the copy is still deleted and later checks still run.
void expect_fsck_clean(const std::string& image, int partition, Fs fs) {
    std::string part = storage_test::extract_partition(image, partition);
    try {
        shell(std::string(fs == Fs::Exfat ? "fsck.exfat -n " : "fsck.fat -n ") + part);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "partition " << partition << ": " << e.what();
    }
    shell("rm -f " + part);
}

TEST(StorageService, BlankCardStaysNotReadyUntilTheDevicePartitionsIt) {
    std::string blank = temp_path("blank.img");
    std::string made = temp_path("made.img");
    shell("rm -f " + blank + " && truncate -s 300M " + blank);
    BoardConfig cfg;
    cfg.image = blank;
    cfg.save_card = made;
    // Each variable starts with a value its check rejects, so a body that did not run, or stopped
    // early, cannot pass.
    FS_Error before = FSE_OK, parts = FSE_INTERNAL, wrong_path = FSE_OK, bkp = FSE_INTERNAL,
             ext = FSE_INTERNAL;
    bool wrote = false;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        // The order matters: the status is read while the card is still blank, the wrong path is
        // tried before the right one, and both volumes need an explicit mount once the partitions
        // exist.
        before = storage_sd_status(s, "/ext");
        wrong_path = storage_sd_make_partitions(s, "/ext");
        parts = storage_sd_make_partitions(s, "/");
        bkp = storage_sd_mount(s, "/bkp");
        ext = storage_sd_mount(s, "/ext");
        wrote =
            storage_simply_mkdir(s, "/ext/dir") && device_write(s, "/ext/dir/hello.txt", "hello");
    });
    // A completed run ends in a board reset; with any other outcome the values collected above
    // mean nothing, so the test stops.
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_NE(r.log.find("Backup mount failed: not ready"), std::string::npos) << r.log;
    EXPECT_EQ(before, FSE_NOT_READY);
    EXPECT_EQ(wrong_path, FSE_INVALID_NAME);
    EXPECT_EQ(parts, FSE_OK);
    EXPECT_EQ(bkp, FSE_OK);
    EXPECT_EQ(ext, FSE_OK);
    EXPECT_TRUE(wrote);

    auto p1 = storage_test::partition(made, 1);
    auto p2 = storage_test::partition(made, 2);
    // 0x80000 sectors of 512 bytes are 268435456 bytes, or 256 MiB. The main partition must start
    // right behind the backup and run to the end of the 300 MiB card, which leaves it a little
    // under 44 MiB.
    EXPECT_EQ(p1.size, 0x80000ull * 512);
    EXPECT_EQ(p1.offset + p1.size, p2.offset);
    EXPECT_EQ(p2.offset + p2.size, 300ull << 20);
    expect_fsck_clean(made, 1, Fs::Exfat);
    expect_fsck_clean(made, 2, Fs::Exfat);

    // The next start accepts the layout: both volumes mount, the backup read-only.
    cfg.image = made;
    cfg.save_card.clear();
    std::string hello;
    // Starts true because the open is expected to fail.
    bool bkp_write = true;
    FS_Error bkp_err = FSE_OK;
    r = storage_test::run(cfg, [&](Storage* s) {
        hello = device_read(s, "/ext/dir/hello.txt");
        File* f = storage_file_alloc(s);
        bkp_write = storage_file_open(f, "/bkp/x.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        // The error belongs to the file object, so it has to be read before the free.
        bkp_err = storage_file_get_error(f);
        storage_file_free(f);
    });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_EQ(hello, "hello");
    EXPECT_FALSE(bkp_write);
    EXPECT_EQ(bkp_err, FSE_DENIED);
}

TEST(StorageService, StartUpRefusesOldLayoutsAndMissingCards) {
    std::string old = temp_path("old.img");
    CardLayout layout;
    layout.total_mib = 700;
    // 2048 sectors of 512 bytes are 1 MiB, so the backup takes 600 of the 700 MiB, against the 256
    // MiB of the device's own layout.
    layout.backup_sectors = 600 * 2048;
    storage_test::make_card(old, layout);
    struct Case {
        const char* name;
        std::string image;
        storage_test::CardKind kind;
        const char* log;
    } cases[] = {
        {"old layout", old, storage_test::CardKind::Sd,
         "Backup partition is too big, probably old partition table, size: 59"},
        {"no card", old, storage_test::CardKind::None, "Storage bsp init failed: 1"},
    };
    // Both cases must leave the service running with both volumes not ready; the log line is what
    // tells the two causes apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig cfg;
        cfg.image = c.image;
        cfg.kind = c.kind;
        FS_Error ext = FSE_OK, bkp = FSE_OK, stat = FSE_OK;
        auto r = storage_test::run(cfg, [&](Storage* s) {
            ext = storage_sd_status(s, "/ext");
            bkp = storage_sd_status(s, "/bkp");
            // This does not get as far as a backend: storage_get_data answers from the volume's
            // status.
            stat = storage_common_stat(s, "/ext/anything", nullptr);
        });
        ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
        EXPECT_EQ(ext, FSE_NOT_READY);
        EXPECT_EQ(bkp, FSE_NOT_READY);
        EXPECT_EQ(stat, FSE_NOT_READY);
    }
}

// The driver prefers an eMMC device; the volumes on it behave the same.
TEST(StorageService, EmmcCardMountsBothVolumes) {
    std::string img = temp_path("emmc.img");
    storage_test::make_card(img);
    BoardConfig cfg;
    cfg.image = img;
    cfg.kind = storage_test::CardKind::Emmc;
    FS_Error ext = FSE_INTERNAL, bkp = FSE_INTERNAL;
    std::string back;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        ext = storage_sd_status(s, "/ext");
        bkp = storage_sd_status(s, "/bkp");
        // The result is not kept, since a failed write shows when the file is read back.
        device_write(s, "/ext/e.txt", "emmc");
        back = device_read(s, "/ext/e.txt");
    });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    // The eMMC attempt itself has to succeed, so its failure message must be absent from the log.
    EXPECT_EQ(r.log.find("MMC init failed"), std::string::npos) << r.log;
    EXPECT_EQ(ext, FSE_OK);
    EXPECT_EQ(bkp, FSE_OK);
    EXPECT_EQ(back, "emmc");
}

// A FAT32 main volume filled by mcopy: nested directories, long names and
// names outside ASCII (code page 437 on the device side).
TEST(StorageService, ReadsAndWritesAFat32VolumeThatMtoolsAgreesWith) {
    std::string img = temp_path("fat32.img");
    CardLayout layout;
    layout.main = Fs::Fat32;
    storage_test::make_card(img, layout);
    std::string tree = temp_path("tree");
    shell("rm -rf " + tree + " && mkdir -p '" + tree + "/Long directory name/nested/deeper'");
    // One read command returns its count in 16 bits, at most 65535 bytes, so 300000 bytes take at
    // least five commands and test how the pieces join.
    const std::string big = random_bytes(300000, 1);
    write_host(tree + "/Long directory name/nested/deeper/data.bin", big);
    write_host(tree + "/Café crème.txt", "accents");
    write_host(tree + "/a file with a rather long name of many words.txt", "long");
    // The UTF-8 locale lets mcopy understand the accented host names. The glob stays outside
    // quotes so that the shell expands it and the tree's contents, not the tree itself, land in
    // the root of partition 2.
    shell("LC_ALL=C.UTF-8 mcopy -s -i " + storage_test::mtools_image(img, 2) + " " + tree +
          "/* ::/");

    std::string out = temp_path("fat32.out.img");
    BoardConfig cfg;
    cfg.image = img;
    cfg.save_card = out;
    std::string got_big, got_accents, got_long;
    std::vector<std::string> root;
    const std::string device_big = random_bytes(200000, 2);
    bool wrote = false;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        got_big = device_read(s, "/ext/Long directory name/nested/deeper/data.bin");
        // In code page 437, \x82 is é and \x8A is è, so this names the file written above as "Café
        // crème.txt".
        got_accents = device_read(s,
                                  "/ext/Caf\x82"
                                  " cr\x8A"
                                  "me.txt");
        // The file was stored in lower case; finding it by capitals shows that lookup ignores
        // case, while the listing below must return the stored spelling.
        got_long = device_read(s, "/ext/A FILE WITH A RATHER LONG NAME OF MANY WORDS.TXT");
        File* dir = storage_file_alloc(s);
        // The root is listed before the device writes anything, so "From device" and "short.txt"
        // are not expected among the names. The buffer holds 255 characters, the longest FAT name,
        // and the terminator.
        if (storage_dir_open(dir, "/ext")) {
            char name[256];
            while (storage_dir_read(dir, nullptr, name, sizeof name))
                root.push_back(name);
        }
        storage_file_free(dir);
        // \x9A, \x94 and \xE1 are Ü, ö and ß in code page 437, which makes the name
        // "Übergröße.bin". The literal is split because a hex escape runs on through any hex
        // digits: the "b" after \x9A and the "e" after \xE1 would otherwise be read as part of the
        // number.
        wrote = storage_simply_mkdir(s, "/ext/From device") &&
                device_write(s,
                             "/ext/From device/\x9A"
                             "bergr\x94"
                             "\xE1"
                             "e.bin",
                             device_big) &&
                device_write(s, "/ext/short.txt", "x");
    });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 binary bytes.
    EXPECT_TRUE(got_big == big);
    EXPECT_EQ(got_accents, "accents");
    EXPECT_EQ(got_long, "long");
    std::vector<std::string> want = {
        "Caf\x82"
        " cr\x8A"
        "me.txt",
        "Long directory name", "a file with a rather long name of many words.txt"};
    // The order of directory entries is not part of what is tested, so both lists are sorted
    // before comparing.
    std::sort(root.begin(), root.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(root, want);
    // Stops here on failure, because the copy below needs the file the device wrote.
    ASSERT_TRUE(wrote);

    std::string back = temp_path("back.bin");
    // The name is given in UTF-8 this time, so the copy succeeds only if the device stored the
    // code page bytes as the right characters. -n lets mcopy overwrite a leftover file without
    // asking.
    shell("LC_ALL=C.UTF-8 mcopy -n -i " + storage_test::mtools_image(out, 2) +
          " '::/From device/Übergröße.bin' " + back);
    EXPECT_TRUE(read_host(back) == device_big);
    expect_fsck_clean(out, 2, Fs::Fat32);
    // The backup was not written to, and must still be intact after the work on its neighbour.
    expect_fsck_clean(out, 1, Fs::Exfat);
}

#ifdef CARDTOOL
// The card tool's card mounts at start and passes fsck; a card formatted by
// mkfs.exfat and filled by the card tool is read byte for byte, and what the
// device writes there reads back with the card tool and passes fsck.
TEST(StorageService, CardToolAndMkfsExfatCards) {
    std::string tool_card = temp_path("tool.img");
    shell(std::string(CARDTOOL) + " create " + tool_card + " 320M --force");
    expect_fsck_clean(tool_card, 1, Fs::Exfat);
    expect_fsck_clean(tool_card, 2, Fs::Exfat);

    std::string img = temp_path("exfat.img");
    storage_test::make_card(img);
    std::string tree = temp_path("exfat_tree");
    shell("rm -rf " + tree + " && mkdir -p '" + tree + "/update/deep dir'");
    const std::string payload = random_bytes(700000, 3);
    write_host(tree + "/update/deep dir/payload.bin", payload);
    // A file without content is a case of its own: it has a directory entry but no data to read.
    write_host(tree + "/update/empty.txt", "");
    shell(std::string(CARDTOOL) + " put " + img + " " + tree + "/update /ext/update");

    // Both cards go through the same start, write and check; only the second holds the files put
    // there by the card tool, so only it is read back for them.
    for (const std::string& card : {tool_card, img}) {
        SCOPED_TRACE(card);
        BoardConfig cfg;
        cfg.image = card;
        cfg.save_card = card + ".out";
        FS_Error ext = FSE_INTERNAL, bkp = FSE_INTERNAL;
        std::string got;
        bool empty_ok = false;
        // 123457 is 241 sectors of 512 bytes plus 65 bytes, so the last sector is only partly
        // filled.
        const std::string device_data = random_bytes(123457, 4);
        bool wrote = false;
        auto r = storage_test::run(cfg, [&](Storage* s) {
            ext = storage_sd_status(s, "/ext");
            bkp = storage_sd_status(s, "/bkp");
            if (card == img) {
                got = device_read(s, "/ext/update/deep dir/payload.bin");
                // The text would be empty after a failed read as well, so only the flag is kept.
                device_read(s, "/ext/update/empty.txt", &empty_ok);
            }
            wrote = device_write(s, "/ext/device.bin", device_data);
        });
        ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
        EXPECT_EQ(ext, FSE_OK);
        EXPECT_EQ(bkp, FSE_OK);
        EXPECT_TRUE(wrote);
        if (card == img) {
            EXPECT_TRUE(got == payload);
            EXPECT_TRUE(empty_ok);
        }
        std::string back = temp_path("device.bin");
        // Reads from the saved card, which holds what the device left behind, and not from the
        // image it started with.
        shell(std::string(CARDTOOL) + " get " + cfg.save_card + " /ext/device.bin " + back);
        EXPECT_TRUE(read_host(back) == device_data);
        expect_fsck_clean(cfg.save_card, 1, Fs::Exfat);
        expect_fsck_clean(cfg.save_card, 2, Fs::Exfat);
    }
}
#endif

// A card that fails in the middle of a write: the write reports the error,
// and the volume left behind is consistent.
TEST(StorageService, CardFailingMidWriteLeavesAConsistentVolume) {
    std::string img = temp_path("failing.img");
    storage_test::make_card(img);
    BoardConfig cfg;
    cfg.image = img;
    cfg.save_card = temp_path("failed.img");
    size_t written = 0;
    FS_Error err = FSE_OK;
    bool kept = false;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        // Written and closed before the fault is armed, so it must survive whatever happens to the
        // second file.
        kept = device_write(s, "/ext/kept.txt", "kept");
        // A few transfers into the next write, every operation fails.
        sim::Card* card = storage_test::card();
        // The limit is set against the card's running count, so operations already done do not use
        // it up: with 40 done, it becomes 46.
        card->faults().fail_after_ops = card->operations() + 6;
        File* f = storage_file_alloc(s);
        // 2 MiB, so that the write is still under way when the card starts to fail.
        const std::string data = random_bytes(2 << 20, 5);
        if (storage_file_open(f, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            written = storage_file_write(f, data.data(), data.size());
            // Read straight after the write, while the file object still holds the error of that
            // write.
            err = storage_file_get_error(f);
        }
        storage_file_free(f);
    });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_TRUE(kept);
    // A short count and the error must appear together: the write may not claim all 2097152 bytes.
    EXPECT_LT(written, 2u << 20);
    EXPECT_EQ(err, FSE_INTERNAL);
    EXPECT_NE(r.log.find("DMA operation error"), std::string::npos) << r.log;
    // Only the main partition is checked, since both files were written there.
    expect_fsck_clean(cfg.save_card, 2, Fs::Exfat);

    // The next start mounts it and finds what was there before.
    cfg.image = cfg.save_card;
    cfg.save_card.clear();
    std::string back;
    // The new run starts from the image saved after the failure, so it shows that the volume still
    // mounts and that the earlier file kept its content.
    r = storage_test::run(cfg, [&](Storage* s) { back = device_read(s, "/ext/kept.txt"); });
    ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_EQ(back, "kept");
}

}  // namespace
