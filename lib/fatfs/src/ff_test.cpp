// Behaviour of the FatFs interface on every volume type, over a RAM drive.
#include "ff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "../testing/fat_fixture.h"
#include "diskio.h"
#include "fatfs_host.h"

namespace {

using fat_testing::Format;
using fat_testing::get_file;
using fat_testing::list_dir;
using fat_testing::pattern;
using fat_testing::put_file;

// The FAT12 and FAT16 rows ask for the same FM_FAT format and expect different types, so their two
// numbers decide which type comes out; changing them can move a row to the other type.
const Format kFormats[] = {
    {"fat12", FM_FAT, FS_FAT12, 8192, 4096},
    {"fat16", FM_FAT, FS_FAT16, 32768, 0},
    {"fat32", FM_FAT32, FS_FAT32, 81920, 0},
    {"exfat", FM_EXFAT, FS_EXFAT, 16384, 0},
};

// Googletest builds a new fixture for every test and format, so each test starts from its own
// freshly formatted volume and nothing it leaves behind reaches the next one.
class FatApi : public testing::TestWithParam<Format> {
  protected:
    fat_testing::RamVolume vol{GetParam()};
    // Cluster size in bytes: csize counts 512-byte sectors. Tests derive their sizes from it so
    // that the same boundary cases are hit on every format.
    DWORD cluster() { return vol.fs().csize * 512u; }
    // A failed f_getfree is recorded as a test failure but does not stop the caller, which then
    // goes on with whatever count is in n.
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* fs;
        EXPECT_EQ(f_getfree("0:", &n, &fs), FR_OK);
        return n;
    }
};

TEST_P(FatApi, FormatsTheRequestedType) {
    EXPECT_EQ(vol.fs().fs_type, GetParam().expect_type);
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{});
}

TEST_P(FatApi, FilesOfEverySizeReadBackAfterRemount) {
    const DWORD c = cluster();
    // The sizes sit on and next to the sector and cluster edges, where an off-by-one would drop or
    // add a sector or a cluster. Size 0 covers a file that has an entry but no data.
    const size_t sizes[] = {0, 1, 511, 512, 513, c - 1, c, c + 1, 3 * c + 17, 100000};
    for (size_t i = 0; i < std::size(sizes); i++) {
        const std::string name = "0:/f" + std::to_string(i) + ".bin";
        ASSERT_EQ(put_file(name.c_str(), pattern(sizes[i], unsigned(i))), FR_OK) << sizes[i];
    }
    // Reading back after a new mount shows that the data and entries reached the drive, not just
    // the cache.
    ASSERT_EQ(vol.remount(), FR_OK);
    for (size_t i = 0; i < std::size(sizes); i++) {
        const std::string name = "0:/f" + std::to_string(i) + ".bin";
        FILINFO fi;
        ASSERT_EQ(f_stat(name.c_str(), &fi), FR_OK);
        EXPECT_EQ(fi.fsize, sizes[i]);
        // FAT time stamps pack the date in the upper 16 bits and the time in the lower 16, so the
        // shift leaves the date.
        EXPECT_EQ(fi.fdate, fatfs_host::kFixedTime >> 16);
        EXPECT_EQ(get_file(name.c_str()), pattern(sizes[i], unsigned(i))) << sizes[i];
    }
}

TEST_P(FatApi, UnalignedReadsWritesAndSeeks) {
    const std::string data = pattern(5 * cluster() + 300, 7);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/mix.bin", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
    // Odd-sized pieces cross sector and cluster boundaries.
    for (size_t at = 0; at < data.size();) {
        // Pieces vary with the position: the first is 777 bytes, the next 777 + 777 = 1554, then
        // 777 + 2331 % 1500 = 1608. The min keeps the last piece inside the data.
        const UINT n = UINT(std::min<size_t>(data.size() - at, 777 + at % 1500));
        UINT bw;
        ASSERT_EQ(f_write(&f, data.data() + at, n, &bw), FR_OK);
        ASSERT_EQ(bw, n);
        at += n;
    }
    const FSIZE_t points[] = {0, 1, 511, 512, cluster() - 3, 2 * cluster(), data.size() - 5};
    for (FSIZE_t p : points) {
        ASSERT_EQ(f_lseek(&f, p), FR_OK);
        char buf[1000];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // A read near the end is short but still succeeds: from data.size() - 5 it returns 5
        // bytes, not 1000.
        EXPECT_EQ(br, std::min<FSIZE_t>(sizeof buf, data.size() - p));
        EXPECT_EQ(std::string(buf, br), data.substr(p, br)) << p;
    }
    // Overwrite in the middle, then a relative move.
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
    UINT bw;
    // Bytes 1000 to 1002 lie inside the second sector (512 to 1023), so the write has to keep the
    // rest of that sector; the full comparison at the end of the test would show any loss.
    ASSERT_EQ(f_write(&f, "XYZ", 3, &bw), FR_OK);
    EXPECT_EQ(f_tell(&f), 1003u);
    EXPECT_FALSE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string expect = data;
    expect.replace(1000, 3, "XYZ");
    EXPECT_EQ(get_file("0:/mix.bin"), expect);
}

TEST_P(FatApi, SeekingPastTheEndNeverShowsFreedData) {
    const DWORD c = cluster();
    // Filling four clusters with 0xAA marks them, so that any old byte showing up in a later file
    // is recognisable.
    ASSERT_EQ(put_file("0:/old.bin", std::string(4 * c, '\xAA')), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/old.bin", FA_READ | FA_WRITE), FR_OK);
    // Truncating at 10 keeps the first cluster and frees the other three. The kept cluster still
    // has 0xAA after byte 10.
    ASSERT_EQ(f_lseek(&f, 10), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The freed clusters go to the next file, which grows by seeking.
    ASSERT_EQ(f_open(&f, "0:/new.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // Seeking past the end of a writable file extends it. This takes four clusters, more than the
    // three just freed, and every byte must read as zero though none was written.
    ASSERT_EQ(f_lseek(&f, 3 * c + 5), FR_OK);
    EXPECT_EQ(f_size(&f), 3 * c + 5);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(get_file("0:/new.bin"), std::string(3 * c + 5, '\0'));
    ASSERT_EQ(f_open(&f, "0:/old.bin", FA_WRITE), FR_OK);
    // Here the old bytes are in the file's own first cluster: growing from 10 to 2 * c must clear
    // the tail of that cluster as well as the added one.
    ASSERT_EQ(f_lseek(&f, 2 * c), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(get_file("0:/old.bin"), std::string(10, '\xAA') + std::string(2 * c - 10, '\0'));
    // A file open only for reading stops at its end.
    ASSERT_EQ(f_open(&f, "0:/old.bin", FA_READ), FR_OK);
    // Without write access the seek cannot extend the file, so the position is clipped to the
    // size, 2 * c, and the call still succeeds.
    ASSERT_EQ(f_lseek(&f, 10 * c), FR_OK);
    EXPECT_EQ(f_tell(&f), 2 * c);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_P(FatApi, TruncateUnlinkAndFreeSpaceBalance) {
    const DWORD before = free_clusters();
    const DWORD c = cluster();
    ASSERT_EQ(put_file("0:/a.bin", pattern(5 * c, 1)), FR_OK);
    // The entry goes into the root directory, which has room already, so only the five data
    // clusters are charged.
    EXPECT_EQ(free_clusters(), before - 5);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/a.bin", FA_WRITE | FA_READ), FR_OK);
    // A size of 2 * c + 1 needs three clusters, since the single extra byte keeps the third one;
    // truncation therefore gives back two of the five.
    ASSERT_EQ(f_lseek(&f, 2 * c + 1), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 2 * c + 1);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), before - 3);
    EXPECT_EQ(get_file("0:/a.bin"), pattern(5 * c, 1).substr(0, 2 * c + 1));
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_EQ(free_clusters(), before - 3);  // Counted again from the volume.
    ASSERT_EQ(f_unlink("0:/a.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    EXPECT_EQ(f_unlink("0:/a.bin"), FR_NO_FILE);
    // A null FILINFO makes f_stat a plain existence check.
    EXPECT_EQ(f_stat("0:/a.bin", nullptr), FR_NO_FILE);
}

TEST_P(FatApi, DirectoriesGrowAndShrink) {
    const DWORD before = free_clusters();
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d/e"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/d"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/x/y"), FR_NO_PATH);
    // Enough long names to need several clusters of directory entries.
    std::vector<std::string> names;
    // On FAT a 36-character name takes three long-name entries of 13 characters plus the short
    // entry, 4 * 32 = 128 bytes, so 150 files need 19200 bytes. On exFAT it takes five entries,
    // 160 bytes.
    for (int i = 0; i < 150; i++) {
        names.push_back("a rather long file name number " + std::to_string(i) + ".txt");
        ASSERT_EQ(put_file(("0:/d/e/" + names.back()).c_str(), std::to_string(i)), FR_OK) << i;
    }
    FRESULT res;
    auto listed = list_dir("0:/d/e", &res);
    ASSERT_EQ(res, FR_OK);
    // The comparison is unsorted: in a directory without removals, entries must come back in the
    // order of creation.
    EXPECT_EQ(listed, names);
    for (int i = 0; i < 150; i += 37) {
        EXPECT_EQ(get_file(("0:/d/e/" + names[i]).c_str()), std::to_string(i));
    }
    EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);  // Not empty.
    // The removals below start with nothing cached from the creation, so they have to find the
    // entries on the drive.
    ASSERT_EQ(vol.remount(), FR_OK);
    for (const auto& n : names)
        ASSERT_EQ(f_unlink(("0:/d/e/" + n).c_str()), FR_OK);
    EXPECT_EQ(list_dir("0:/d/e"), std::vector<std::string>{});
    ASSERT_EQ(f_unlink("0:/d/e"), FR_OK);
    ASSERT_EQ(f_unlink("0:/d"), FR_OK);
    // The match covers the clusters of both directories, including those the inner one gained
    // while growing, and those of the 150 files.
    EXPECT_EQ(free_clusters(), before);
}

// The name index never hides an entry nor lets a name in twice: a long
// mixed run of creates, removals, moves, case-blind and short-name lookups
// in one directory, which is removed and made again half way, agrees with a
// model before and after a remount.
TEST_P(FatApi, TheNameIndexAgreesWithTheDirectory) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/o"), FR_OK);
    // The model: the names expected in 0:/d and in 0:/o. Each step must change these sets exactly
    // as it changes the volume, or later expectations are wrong.
    std::set<std::string> d, o;
    uint32_t x = 1;
    // A linear congruential generator with a fixed seed, so a failing step comes back on every
    // run. The shift drops the low bits, which repeat after short periods when the modulus is a
    // power of two.
    auto rnd = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int step = 0; step < 1500; step++) {
        SCOPED_TRACE(step);
        // Only 300 names over 1500 steps, so creates often meet an existing name and removals
        // often hit a real one.
        const std::string name = "entry with a long name " + std::to_string(rnd(300)) + ".bin";
        const std::string path = "0:/d/" + name, other = "0:/o/" + name;
        // Out of six equal draws three create, one removes, one moves and one looks up, so the
        // directory tends to fill while slots are still freed and reused.
        switch (rnd(6)) {
            case 0:
            case 1:
            case 2:
                EXPECT_EQ(put_file(path.c_str(), name, FA_WRITE | FA_CREATE_NEW),
                          d.count(name) ? FR_EXIST : FR_OK);
                // Inserting a name that is already present leaves the set as it was, which matches
                // the refused create.
                d.insert(name);
                break;
            case 3:
                // erase returns how many names it removed, so one call both updates the model and
                // gives the expected result.
                EXPECT_EQ(f_unlink(path.c_str()), d.erase(name) ? FR_OK : FR_NO_FILE);
                break;
            case 4:
                // A move happens only when exactly one of the directories has the name, in
                // whichever direction is possible. With the name in both or in neither, the step
                // does nothing.
                if (d.count(name) && !o.count(name)) {
                    ASSERT_EQ(f_rename(path.c_str(), other.c_str()), FR_OK);
                    d.erase(name);
                    o.insert(name);
                } else if (!d.count(name) && o.count(name)) {
                    ASSERT_EQ(f_rename(other.c_str(), path.c_str()), FR_OK);
                    o.erase(name);
                    d.insert(name);
                }
                break;
            default: {
                // The whole path is put in upper case, so the lookup must ignore case in the
                // directory name as well as in the file name.
                std::string upper = path;
                for (char& c : upper)
                    c = char(std::toupper(c));
                FILINFO fi;
                const FRESULT r = f_stat(upper.c_str(), &fi);
                EXPECT_EQ(r, d.count(name) ? FR_OK : FR_NO_FILE);
                if (r == FR_OK && fi.altname[0]) {
                    // The path string is built from altname before f_stat runs, so fi can serve as
                    // the output of the same call. An empty altname means there is no separate
                    // short name to try.
                    EXPECT_EQ(f_stat(("0:/d/" + std::string(fi.altname)).c_str(), &fi), FR_OK);
                }
            }
        }
        if (step == 700) {
            // f_unlink refuses a directory that is not empty, so it is emptied first. An index
            // that outlived the directory would then answer for names in the new 0:/d.
            for (const auto& n : d)
                ASSERT_EQ(f_unlink(("0:/d/" + n).c_str()), FR_OK);
            d.clear();
            ASSERT_EQ(f_unlink("0:/d"), FR_OK);
            ASSERT_EQ(f_mkdir("0:/x"), FR_OK);  // Likely on the removed directory's cluster.
            ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        auto listed = list_dir("0:/d");
        // Reused slots put the listing in a different order from the model's; std::set iterates
        // sorted, so sorting the listing makes the two comparable.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, std::vector<std::string>(d.begin(), d.end()));
        // Each file contains its own name, so an entry pointing at another file's data is caught,
        // also after moves between the directories.
        for (const auto& n : d)
            EXPECT_EQ(get_file(("0:/d/" + n).c_str()), n);
        ASSERT_EQ(vol.remount(), FR_OK);
    }
}

// Creating and removing a file cost the same card commands in a directory
// of 2000 entries as in one of 100 (no rescan for a lookup, a short-name
// choice or a removal in the order of creation).
TEST_P(FatApi, CreatingAndRemovingCostTheSameInABigDirectory) {
    auto commands = [] { return double(fatfs_host::reads() + fatfs_host::writes()); };
    auto path = [](const char* dir, int i) {
        return std::string("0:/") + dir + "/resource file number " + std::to_string(i) + ".png";
    };
    // Returns the average number of drive commands per file. Counting commands instead of time
    // keeps the result independent of the machine.
    auto create = [&](const char* dir, int from, int to) {
        const double before = commands();
        for (int i = from; i < to; i++)
            EXPECT_EQ(put_file(path(dir, i).c_str(), "", FA_WRITE | FA_CREATE_NEW), FR_OK);
        return (commands() - before) / (to - from);
    };
    auto remove = [&](const char* dir, int from, int to) {
        const double before = commands();
        for (int i = from; i < to; i++)
            EXPECT_EQ(f_unlink(path(dir, i).c_str()), FR_OK);
        return (commands() - before) / (to - from);
    };
    ASSERT_EQ(f_mkdir("0:/small"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/big"), FR_OK);
    const double create_small = create("small", 0, 100);
    create("big", 0, 1950);
    // The measured hundred straddles 2000 files. Had each create scanned the directory, the
    // average would grow with the file count and pass the 30 percent margin.
    const double create_big = create("big", 1950, 2050);
    EXPECT_LE(create_big, create_small * 1.3) << create_small << " commands a create at 100 files";
    const double remove_small = remove("small", 0, 100);
    // Removing the first 1000 unmeasured puts a long stretch of deleted entries ahead of the
    // measured ones; a search that walked over them from the start would cost more.
    remove("big", 0, 1000);
    const double remove_big = remove("big", 1000, 1100);
    EXPECT_LE(remove_big, remove_small * 1.3) << remove_small << " commands a removal at 100 files";
}

// Data on consecutive clusters moves in one card command however many
// clusters it spans; a chain that jumps ends the run there, not the read.
TEST_P(FatApi, ConsecutiveClustersMoveInOneCommand) {
    // On a fresh volume the eight clusters can be taken one after another, which is what the
    // single write command below depends on.
    const size_t size = 8 * cluster();
    const std::string first = pattern(size, 1);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/run.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    UINT bw;
    const uint64_t writes = fatfs_host::writes();
    ASSERT_EQ(f_write(&f, first.data(), UINT(size), &bw), FR_OK);
    EXPECT_EQ(fatfs_host::writes() - writes, 1u) << "allocation records stay cached until close";
    ASSERT_EQ(f_close(&f), FR_OK);

    // A file in between makes the next growth of run.bin jump.
    ASSERT_EQ(put_file("0:/between.bin", pattern(cluster(), 2)), FR_OK);
    // The first write filled its last cluster exactly, so the appended data begins in a new
    // cluster, beyond the one taken by between.bin.
    const std::string more = pattern(3 * cluster() + 100, 3);
    ASSERT_EQ(put_file("0:/run.bin", more, FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(vol.remount(), FR_OK);

    ASSERT_EQ(f_open(&f, "0:/run.bin", FA_READ), FR_OK);
    std::string back(size, 0);
    UINT br;
    // Counting starts after f_open, so the commands spent on mounting and finding the entry are
    // left out.
    const uint64_t reads = fatfs_host::reads();
    ASSERT_EQ(f_read(&f, back.data(), UINT(size), &br), FR_OK);
    EXPECT_LE(fatfs_host::reads() - reads, 2u) << "one data read and at most one FAT sector";
    EXPECT_EQ(back, first);
    back.assign(more.size(), 0);
    // This read begins where the chain jumps over between.bin, and br must still equal the whole
    // request.
    ASSERT_EQ(f_read(&f, back.data(), UINT(more.size()), &br), FR_OK);
    EXPECT_EQ(br, more.size());
    EXPECT_EQ(back, more);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(get_file("0:/between.bin"), pattern(cluster(), 2));
}

// A new directory's first entries are known to be zeros: filling it reads
// nothing back from the card.
TEST_P(FatApi, ANewDirectoryIsNotReadBack) {
    // A first file brings the volume's own records into the cache, so any read counted later would
    // come from the new directory or the files in it.
    ASSERT_EQ(put_file("0:/warm.bin", pattern(100, 1)), FR_OK);
    const uint64_t reads = fatfs_host::reads();
    ASSERT_EQ(f_mkdir("0:/fresh"), FR_OK);
    ASSERT_EQ(put_file("0:/fresh/a.bin", pattern(100, 2)), FR_OK);
    ASSERT_EQ(put_file("0:/fresh/b.bin", pattern(100, 3)), FR_OK);
    EXPECT_EQ(fatfs_host::reads() - reads, 0u);
    // The new mount discards the cache, so the entries written without reading the directory first
    // are now checked from the drive.
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_EQ(get_file("0:/fresh/a.bin"), pattern(100, 2));
    EXPECT_EQ(get_file("0:/fresh/b.bin"), pattern(100, 3));
}

// Lookups in the directory of the previous one skip the walk from the root;
// a directory that moves, goes or grows must not be found there afterwards.
TEST_P(FatApi, LookupsFollowDirectoryChanges) {
    ASSERT_EQ(f_mkdir("0:/a"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/a/b"), FR_OK);
    ASSERT_EQ(put_file("0:/a/b/x", "1"), FR_OK);
    // 0:/a/b was the directory of the last lookup. A remembered result that survived the rename
    // would let the create below succeed inside 0:/c.
    ASSERT_EQ(f_rename("0:/a/b", "0:/c"), FR_OK);
    EXPECT_EQ(put_file("0:/a/b/y", "2"), FR_NO_PATH);
    EXPECT_EQ(get_file("0:/c/x"), "1");
    // The same path now names a different directory. The two listings below tell them apart: z
    // must land here and x must stay in 0:/c.
    ASSERT_EQ(f_mkdir("0:/a/b"), FR_OK);
    ASSERT_EQ(put_file("0:/a/b/z", "3"), FR_OK);
    EXPECT_EQ(list_dir("0:/a/b"), std::vector<std::string>{"z"});
    EXPECT_EQ(list_dir("0:/c"), std::vector<std::string>{"x"});
    ASSERT_EQ(f_unlink("0:/a/b/z"), FR_OK);
    ASSERT_EQ(f_unlink("0:/a/b"), FR_OK);
    EXPECT_EQ(put_file("0:/a/b/w", "4"), FR_NO_PATH);

    // The directory grows by several clusters while files go into it.
    ASSERT_EQ(f_mkdir("0:/a/g"), FR_OK);
    // On FAT each of these names takes 4 entries of 32 bytes, 128 in all, so n files fill about
    // three clusters. With 4096-byte clusters n is 3 * 4096 / 128 = 96.
    const int n = int(3 * cluster() / 128);
    auto name = [](int i) {
        return "0:/a/g/a long name to fill the directory " + std::to_string(i);
    };
    for (int i = 0; i < n; i++)
        ASSERT_EQ(put_file(name(i).c_str(), std::to_string(i)), FR_OK) << i;
    // The first pass checks the state left in memory by the growth, the second what a new mount
    // finds on the drive.
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(list_dir("0:/a/g").size(), size_t(n));
        for (int i = 0; i < n; i += 7)
            EXPECT_EQ(get_file(name(i).c_str()), std::to_string(i)) << i;
        ASSERT_EQ(vol.remount(), FR_OK);
    }
}

TEST_P(FatApi, NamesAreCaseBlindLongAndCodePage437) {
    ASSERT_EQ(put_file("0:/A.txt", "upper"), FR_OK);
    EXPECT_EQ(put_file("0:/a.txt", "lower", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(put_file("0:/a.TXT", "lower"), FR_OK);  // The same file, replaced.
    // Replacing a file through another spelling changes its contents but keeps the name as first
    // created.
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{"A.txt"});
    EXPECT_EQ(get_file("0:/A.TXT"), "lower");

    const std::string longest(255, 'n');
    ASSERT_EQ(put_file(("0:/" + longest).c_str(), "x"), FR_OK);
    // 256 characters, one above FF_MAX_LFN: the name is refused, not cut to fit.
    EXPECT_EQ(put_file(("0:/" + longest + "n").c_str(), "x"), FR_INVALID_NAME);
    // Code page 437: "Über größe.txt" and its upper-case spelling match.
    const char cp437[] =
        "0:/\x9A"
        "ber gr\x94\xE1"
        "e.txt";
    // Ö is 0x99 where ö is 0x94, while ß stays 0xE1 in both spellings. The literals are split
    // after the escapes because B and E are hex digits and would otherwise be read as part of
    // them.
    const char cp437_upper[] =
        "0:/\x9A"
        "BER GR\x99\xE1"
        "E.TXT";
    ASSERT_EQ(put_file(cp437, "umlaut"), FR_OK);
    EXPECT_EQ(get_file(cp437_upper), "umlaut");
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
    ASSERT_EQ(put_file("0:/sub/trail. . ", "t"), FR_OK);  // Trailing dots and spaces go.
    EXPECT_EQ(list_dir("0:/sub"), std::vector<std::string>{"trail"});
    ASSERT_EQ(vol.remount(), FR_OK);
    auto names = list_dir("0:/");
    // Adding 3 skips the "0:/" prefix. The file names must come back with the same code page 437
    // bytes and in the order of creation.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", longest, std::string(cp437 + 3), "sub/"}));
    EXPECT_EQ(get_file("0:/sub//trail"), "t");  // Repeated separators are one.
}

TEST_P(FatApi, ForbiddenNamesAreRefused) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    const char* bad[] = {"0:/d/a*b", "0:/d/a?b",  "0:/d/a:b",   "0:/d/a<b",   "0:/d/a>b",
                         "0:/d/a|b", "0:/d/a\"b", "0:/d/a\x01", "0:/d/a\x7f", "0:/d/.",
                         "0:/d/..",  "0:/d/  ",   "0:/d/..."};
    for (const char* p : bad) {
        // The same names are tried as a file and as a directory, since both ways of creating an
        // entry must refuse them. The listing further down confirms that no attempt left one.
        EXPECT_EQ(put_file(p, "x"), FR_INVALID_NAME) << p;
        EXPECT_EQ(f_mkdir(p), FR_INVALID_NAME) << p;
    }
    EXPECT_EQ(f_open(nullptr, "0:/x", FA_READ), FR_INVALID_OBJECT);
    EXPECT_EQ(put_file("2:/x", "x"), FR_INVALID_DRIVE);
    EXPECT_EQ(put_file("x:/x", "x"), FR_INVALID_DRIVE);
    EXPECT_EQ(list_dir("0:/d"), std::vector<std::string>{});
    // Characters a short name cannot hold are fine in a long name.
    ASSERT_EQ(put_file("0:/d/a+b,c;d=e[f]g", "ok"), FR_OK);
    EXPECT_EQ(get_file("0:/d/A+B,C;D=E[F]G"), "ok");
}

TEST_P(FatApi, OpenModesAndTheirErrors) {
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/none", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/none/x", FA_READ), FR_NO_PATH);
    // The root has no entry of its own, so a path that ends there gives no name to open.
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
    ASSERT_EQ(put_file("0:/f", "12345"), FR_OK);
    EXPECT_EQ(f_open(&f, "0:/f/x", FA_READ), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    // Opening a directory for reading reports that no such file exists, while trying to create a
    // file over it is denied.
    EXPECT_EQ(f_open(&f, "0:/dir", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/dir", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "0:/f", FA_WRITE | FA_CREATE_NEW), FR_EXIST);

    ASSERT_EQ(put_file("0:/f", "678", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(get_file("0:/f"), "12345678");
    // FA_OPEN_ALWAYS starts at offset 0 and keeps the old contents: writing "ab" over "12345678"
    // gives "ab345678". FA_CREATE_ALWAYS below empties the file first.
    ASSERT_EQ(put_file("0:/f", "ab", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(get_file("0:/f"), "ab345678");
    ASSERT_EQ(put_file("0:/f", "c", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(get_file("0:/f"), "c");

    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    UINT n;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close invalidates the object, so a second one is reported as an error.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(&f, "0:/f", FA_WRITE), FR_OK);
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_DENIED);
    // A remount makes objects of the earlier mount stale.
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
}

TEST_P(FatApi, RenameAndMove) {
    ASSERT_EQ(put_file("0:/one.txt", "1"), FR_OK);
    ASSERT_EQ(put_file("0:/two.txt", "2"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d/sub"), FR_OK);
    EXPECT_EQ(f_rename("0:/one.txt", "0:/two.txt"), FR_EXIST);
    EXPECT_EQ(f_rename("0:/missing", "0:/x"), FR_NO_FILE);
    // Looking up the new name finds the file being renamed itself, and that must not count as an
    // existing target.
    ASSERT_EQ(f_rename("0:/one.txt", "0:/ONE.txt"), FR_OK);  // Only the case changes.
    ASSERT_EQ(f_rename("0:/ONE.txt", "0:/d/sub/moved with a long name.txt"), FR_OK);
    // Allowing this would cut the directory off from the root in a loop of its own, so the walk to
    // the target has to notice that it enters the directory being moved.
    EXPECT_EQ(f_rename("0:/d", "0:/d/sub/d"), FR_INVALID_NAME);  // Into itself.
    ASSERT_EQ(f_rename("0:/d/sub", "0:/sub2"), FR_OK);
    ASSERT_EQ(vol.remount(), FR_OK);
    auto names = list_dir("0:/");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d/", "sub2/", "two.txt"}));
    EXPECT_EQ(get_file("0:/sub2/moved with a long name.txt"), "1");
    // A moved directory still works as a directory (its ".." on FAT).
    ASSERT_EQ(put_file("0:/sub2/more", "m"), FR_OK);
    EXPECT_EQ(list_dir("0:/sub2"),
              (std::vector<std::string>{"moved with a long name.txt", "more"}));
}

TEST_P(FatApi, LabelsAndSerial) {
    TCHAR label[24];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    // The serial number comes from the clock at format time, which the host keeps fixed.
    EXPECT_EQ(vsn, fatfs_host::kFixedTime);
    ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
    ASSERT_EQ(vol.remount(), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT labels are stored in upper case, whereas exFAT keeps the case as given.
    EXPECT_STREQ(label, GetParam().expect_type == FS_EXFAT ? "Vantrel SD" : "VANTREL SD");
    // The label is 12 characters long, one more than the 11 a volume label can hold.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:a.b"), FR_INVALID_NAME);
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{});  // The label is no file.
    // An empty name after the prefix removes the label.
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

TEST_P(FatApi, AFullVolumeGivesShortWritesAndRecovers) {
    const DWORD c = cluster();
    const DWORD nfree = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_NEW), FR_OK);
    const std::string chunk = pattern(64 * 1024, 3);
    UINT bw = 0;
    FSIZE_t total = 0;
    // A full volume is not an error for f_write: it returns FR_OK with a smaller count. The loop
    // ends on the first short write, which is 0 bytes if the space was a multiple of 64 KiB.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), UINT(chunk.size()), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    // The cast widens before multiplying. Equality means every free cluster was used to its last
    // byte.
    EXPECT_EQ(total, FSIZE_t(nfree) * c);
    // Growing by one more cluster fails, and the position must then stay at the old end.
    EXPECT_EQ(f_lseek(&f, total + c), FR_DENIED);
    EXPECT_EQ(f_tell(&f), total);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(put_file("0:/more", "x"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/big"), FR_OK);
    EXPECT_EQ(free_clusters(), nfree);
}

// Runs each FatApi test once per row of kFormats. Googletest expands this when it starts, so the
// parameterised tests defined further down are included.
INSTANTIATE_TEST_SUITE_P(Types, FatApi, testing::ValuesIn(kFormats), fat_testing::PrintFormat);

// The device's layout: an MBR with a 0x80000-sector first partition and the
// rest as the second, each its own exFAT volume.
TEST(FatPartitions, DeviceLayoutGivesTwoIndependentVolumes) {
    char path[] = "/tmp/fat_layout_XXXXXX";
    // mkstemp replaces the X characters in place, so path has to be a writable array. The
    // descriptor only serves to set the file's size; the drive is then attached by path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const LBA_t total = 0x80000 + 0x20000;
    ASSERT_EQ(ftruncate(fd, off_t(total) * 512), 0);
    close(fd);
    ASSERT_TRUE(fatfs_host::attach_file(path, true, nullptr));
    BYTE work[512];
    // Sizes in sectors; the zeros leave the last two table entries unused.
    const LBA_t parts[4] = {0x80000, total - 0x80000, 0, 0};
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    BYTE mbr[512];
    ASSERT_EQ(disk_read(0, mbr, 0, 1), RES_OK);
    auto u32 = [&](int at) {
        return DWORD(mbr[at] | mbr[at + 1] << 8 | mbr[at + 2] << 16 | mbr[at + 3] << 24);
    };
    // The MBR table starts at byte 446 with 16 bytes per entry; offset 8 holds the first sector
    // and offset 12 the sector count, both little-endian.
    EXPECT_EQ(u32(446 + 8), 2048u);
    EXPECT_EQ(u32(446 + 12), 0x80000u);
    EXPECT_EQ(u32(462 + 8), 2048u + 0x80000u);
    // The first partition starts at sector 2048, so the second gets less than the 0x20000 sectors
    // asked for: 655360 - 2048 - 524288 = 129024.
    EXPECT_EQ(u32(462 + 12), total - 2048 - 0x80000);
    // Byte 4 of an entry is the partition type; 0 marks the third entry, at 446 + 32 = 478, as
    // unused.
    EXPECT_EQ(mbr[478 + 4], 0);

    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &exfat, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:", &exfat, work, sizeof work), FR_OK);
    FATFS bkp, ext;
    ASSERT_EQ(f_mount(&bkp, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
    EXPECT_EQ(bkp.fs_type, FS_EXFAT);
    EXPECT_EQ(ext.fs_type, FS_EXFAT);
    EXPECT_EQ(bkp.volbase, 2048u);
    EXPECT_EQ(ext.volbase, 2048u + 0x80000u);
    ASSERT_EQ(put_file("0:/backup.txt", "b"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/update"), FR_OK);
    ASSERT_EQ(put_file("1://update/../x", "bad"), FR_INVALID_NAME);
    ASSERT_EQ(f_unlink("1:/update"), FR_OK);
    ASSERT_EQ(put_file("1://main.txt", "m"), FR_OK);  // A doubled separator is one.
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{"backup.txt"});
    EXPECT_EQ(list_dir("1:/"), std::vector<std::string>{"main.txt"});
    // Total space as the storage backend computes it, without 32-bit wrap.
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    const uint64_t total_bytes = uint64_t(fs->n_fatent - 2) * fs->csize * 512;
    // The partition is 0x80000 * 512 bytes, exactly 256 MiB. The cluster area must be a little
    // smaller, because the file system's own structures take their share.
    EXPECT_GT(total_bytes, 250ull << 20);
    EXPECT_LE(total_bytes, 256ull << 20);
    // f_mount keeps a pointer to the caller's FATFS, so both volumes are unregistered before bkp
    // and ext go out of scope.
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_host::detach();
    unlink(path);
}

}  // namespace

namespace {

TEST_P(FatApi, TheFixedRootFillsUpOnlyOnFat12And16) {
    const bool fixed_root =
        GetParam().expect_type == FS_FAT12 || GetParam().expect_type == FS_FAT16;
    int made = 0;
    FRESULT res = FR_OK;
    // The files are empty and take no clusters, so only directory space can run out. Each
    // upper-case 8.3 name needs a single FAT entry, which makes 512 files fill a 512-entry root
    // exactly; elsewhere the directory grows.
    for (int i = 0; i < 600 && res == FR_OK; i++) {
        char name[24];
        std::snprintf(name, sizeof name, "0:/F%05d.TXT", i);
        res = put_file(name, "");
        made += res == FR_OK;
    }
    EXPECT_EQ(res, fixed_root ? FR_DENIED : FR_OK);
    EXPECT_EQ(made, fixed_root ? 512 : 600);
}

// Power cut: the drive stops taking writes after n of them, for n across a
// replace-and-grow of one file; after power returns the volume mounts, the
// other files are whole and the cut file reads without error.
TEST_P(FatApi, ACutAtAnyWriteLeavesTheOtherFilesWhole) {
    const std::string keep = pattern(3 * cluster() + 5, 11);
    ASSERT_EQ(put_file("0:/keep.bin", keep), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(put_file("0:/d/target with a long name.bin", pattern(2 * cluster(), 12)), FR_OK);
    // The cut moves one write later each time until the replacement completes
    // (how many writes it takes depends on the free-count state a cut leaves).
    long n = 0;
    for (bool done = false; !done && n < 1000; n++) {
        SCOPED_TRACE(n);
        // Every round restores the old two-cluster file first, so each cut interrupts the same
        // replacement.
        ASSERT_EQ(put_file("0:/d/target with a long name.bin", pattern(2 * cluster(), 12)), FR_OK);
        fatfs_host::fail_writes_after(n);
        done = put_file("0:/d/target with a long name.bin", pattern(5 * cluster(), 13)) == FR_OK;
        // A negative count lifts the limit, as when power returns. The remount after it then works
        // from what reached the drive.
        fatfs_host::fail_writes_after(-1);
        ASSERT_EQ(vol.remount(), FR_OK);
        EXPECT_TRUE(get_file("0:/keep.bin") == keep);
        FRESULT res;
        // After a cut the contents may be old, partial or empty, so only a read without error is
        // required; the full contents are checked once the replacement has completed.
        const std::string now = get_file("0:/d/target with a long name.bin", &res);
        EXPECT_EQ(res, FR_OK);
        if (done) {
            EXPECT_TRUE(now == pattern(5 * cluster(), 13));
        }
    }
    // n ends one past the round that completed, so more than 3 means at least three rounds were
    // really cut short.
    EXPECT_GT(n, 3);
}

}  // namespace

namespace {

TEST(FatMkfs, ChoosesTheTypeBySizeAndRefusesBadParameters) {
    struct Case {
        const char* name;
        uint64_t sectors;
        MKFS_PARM opt;
        UINT work;
        FRESULT result;
        BYTE type;   // Expected type when formatted.
        WORD csize;  // Expected sectors per cluster (0: any).
    };
    // Sector counts are of 512 bytes, so 32768 is 16 MiB and 1228800 is 600 MiB. A cluster of 1 <<
    // 20 bytes gives csize 2048; FAT stops at 128 sectors, so 1 << 17 (256 sectors) is refused
    // there, and FM_ANY turns to exFAT for 1 << 18.
    const Case cases[] = {
        {"any_16MiB_is_fat16", 32768, {FM_ANY, 0, 0, 0, 0}, 512, FR_OK, FS_FAT16, 1},
        {"any_2MiB_4k_is_fat12", 4096, {FM_ANY, 0, 0, 0, 4096}, 512, FR_OK, FS_FAT12, 8},
        {"any_600MiB_is_fat32", 1228800, {FM_ANY, 0, 0, 0, 0}, 512, FR_OK, FS_FAT32, 8},
        {"fat32_only_too_small", 32768, {FM_FAT32, 0, 0, 0, 0}, 512, FR_MKFS_ABORTED, 0, 0},
        {"fat_with_two_fats", 32768, {FM_FAT, 2, 0, 0, 0}, 512, FR_OK, FS_FAT16, 0},
        {"exfat_big_cluster", 131072, {FM_EXFAT, 0, 0, 0, 1 << 20}, 512, FR_OK, FS_EXFAT, 2048},
        {"any_big_cluster_is_exfat", 131072, {FM_ANY, 0, 0, 0, 1 << 18}, 512, FR_OK, FS_EXFAT, 512},
        {"fat_big_cluster", 32768, {FM_FAT, 0, 0, 0, 1 << 17}, 512, FR_INVALID_PARAMETER, 0, 0},
        {"cluster_not_power_of_two",
         32768,
         {FM_ANY, 0, 0, 0, 3000},
         512,
         FR_INVALID_PARAMETER,
         0,
         0},
        {"three_fats", 32768, {FM_FAT, 3, 0, 0, 0}, 512, FR_INVALID_PARAMETER, 0, 0},
        {"odd_root_entries", 32768, {FM_FAT, 0, 0, 100, 0}, 512, FR_INVALID_PARAMETER, 0, 0},
        {"work_too_small", 32768, {FM_ANY, 0, 0, 0, 0}, 100, FR_NOT_ENOUGH_CORE, 0, 0},
        {"drive_too_small", 64, {FM_ANY, 0, 0, 0, 0}, 512, FR_MKFS_ABORTED, 0, 0},
    };
    const PARTITION saved = VolToPart[0];
    // Partition 0 lets the volume be found on the drive itself instead of in a fixed partition.
    // The table is global, so the old mapping is put back after the loop.
    VolToPart[0] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t, void (*)(void*)> drive(
            static_cast<uint8_t*>(std::calloc(c.sectors, 512)), std::free);
        fatfs_host::attach_memory(drive.get(), c.sectors * 512);
        BYTE work[512];
        MKFS_PARM opt = c.opt;
        // FM_SFD places the volume at the start of the drive without a partition table. The flag
        // goes into a copy because the cases are const.
        opt.fmt |= FM_SFD;
        // The size passed is the case's own, not sizeof work, so the case with 100 bytes can be
        // refused although the array is larger.
        EXPECT_EQ(f_mkfs("0:", &opt, work, c.work), c.result);
        if (c.result == FR_OK) {
            FATFS fs;
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
            EXPECT_EQ(fs.fs_type, c.type);
            if (c.csize) {
                EXPECT_EQ(fs.csize, c.csize);
            }
            EXPECT_EQ(put_file("0:/x", "x"), FR_OK);
            // Unmounting comes first because fs is about to go out of scope, and detaching follows
            // before drive releases the memory at the end of the round.
            f_mount(nullptr, "0:", 0);
        }
        fatfs_host::detach();
    }
    VolToPart[0] = saved;
}

}  // namespace
