// Interoperability with Debian's FAT and exFAT tools: volumes the library
// formats and fills pass fsck and read back with mtools; volumes the tools
// make and fill are read byte for byte and stay sound after the library
// writes to them. Cards use the device's layout: partition 1 of 0x80000
// sectors, partition 2 the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../testing/fat_fixture.h"
#include "../testing/peers.h"
#include "fatfs_host.h"
#include "ff.h"

namespace {

using namespace fat_testing;

// 256 MiB at 512 bytes a sector. With the 2048 sectors in front of partition 1, partition 2 starts
// at sector 526336, byte 269484032, which is the offset extract() and implant() hand to dd.
constexpr LBA_t kBkpSectors = 0x80000;
constexpr LBA_t kExtStart = 2048 + kBkpSectors;

// Host names (UTF-8) and their code page 437 spelling on the library side.
struct Name {
    const char* utf8;
    // The tree maps are keyed by this spelling; utf8_of() turns a key into the host name just
    // before a host file is touched.
    const char* cp437;
};
// The literal with \xE1 is split because a hex escape takes in every hex digit after it, so the
// "e" that follows would become part of the escape. \x8B and \x82 are followed by "v" and ".",
// which end them.
const Name kNames[] = {
    {"README.TXT", "README.TXT"},
    {"a long file name with spaces.txt", "a long file name with spaces.txt"},
    {"Grüße café.txt",
     "Gr\x81\xE1"
     "e caf\x82.txt"},
    {"Naïve Mixed.bin", "Na\x8Bve Mixed.bin"},
    {"empty", "empty"},
    {"docs/deep/deeper/x.dat", "docs/deep/deeper/x.dat"},
    {"docs/MixedCase.Md", "docs/MixedCase.Md"},
};

// The tree both sides write: the names above plus a directory of many files.
std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> t;
    // The seed sets both size and contents, so it rises by one per name: 700 bytes for the first,
    // 2800 for the second, 34300 for the seventh. The comma expression bumps it after the
    // assignment is complete.
    unsigned seed = 1;
    for (const Name& n : kNames)
        t[n.cp437] = pattern(std::string(n.utf8) == "empty" ? 0 : 700 * seed * seed, seed), seed++;
    // Sizes run from 0 to 2183 bytes, so file 0 is a second empty file. On FAT each of these names
    // takes two long-name entries and a short one, 5760 bytes for the 60 files, so the directory
    // has to span many sectors.
    for (int i = 0; i < 60; i++)
        t["many/file number " + std::to_string(i) + ".txt"] = pattern(i * 37, unsigned(i));
    return t;
}

// Matches whole paths, not single components. A path outside kNames comes back unchanged, which is
// right for plain ASCII such as "docs/moved/deeper/x.dat"; a new path with accented letters needs
// its own row in the table.
std::string utf8_of(const std::string& cp437) {
    for (const Name& n : kNames) {
        if (cp437 == n.cp437)
            return n.utf8;
    }
    return cp437;
}

// "docs/deep/x.dat" gives "docs/deep"; a name without a slash gives "", which stands for the
// volume root in library_check_tree().
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Writes the tree at volume prefix `vol` through the library.
void library_write_tree(const std::string& vol, const std::map<std::string, std::string>& t) {
    for (const auto& [path, data] : t) {
        std::string dir;
        // Creates the parents from the top down: "docs/deep/deeper/x.dat" makes "docs",
        // "docs/deep" and "docs/deep/deeper". Stepping past the slash keeps find() from returning
        // the same one again. FR_EXIST is accepted because files share parents. A failed ASSERT
        // leaves this helper, not the calling test.
        for (size_t at = 0; (at = path.find('/', at)) != std::string::npos; at++) {
            dir = path.substr(0, at);
            const FRESULT r = f_mkdir((vol + dir).c_str());
            ASSERT_TRUE(r == FR_OK || r == FR_EXIST) << dir;
        }
        ASSERT_EQ(put_file((vol + path).c_str(), data), FR_OK) << path;
    }
}

void library_check_tree(const std::string& vol, const std::map<std::string, std::string>& t) {
    for (const auto& [path, data] : t) {
        FRESULT res;
        // Comparing inside EXPECT_TRUE keeps a mismatch from dumping the binary contents of both
        // strings into the log.
        EXPECT_TRUE(get_file((vol + path).c_str(), &res) == data) << path;
        EXPECT_EQ(res, FR_OK) << path;
    }
    // Every directory lists exactly what the tree holds.
    std::map<std::string, std::set<std::string>> dirs;
    // Builds the expected listings by walking from each file up to the root. "docs/MixedCase.Md"
    // puts "MixedCase.Md" under "docs" and then "docs/" under "". The trailing slash marks a
    // directory and has to agree with what list_dir() returns.
    for (const auto& [path, data] : t) {
        std::string p = path;
        for (;;) {
            const std::string d = dir_of(p);
            // The offset skips the parent and its slash; names in the root have neither, so they
            // start at 0.
            dirs[d].insert(p.substr(d.empty() ? 0 : d.size() + 1) + (p == path ? "" : "/"));
            if (d.empty())
                break;
            p = d;
        }
    }
    for (const auto& [d, names] : dirs) {
        FRESULT res;
        auto listed = list_dir((vol + d).c_str(), &res);
        EXPECT_EQ(res, FR_OK) << d;
        // Sets are compared because the order of entries on the volume is not the order of the
        // map. A stray entry fails this just as a missing one does.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names) << d;
    }
}

void host_write_tree(const std::string& root, const std::map<std::string, std::string>& t) {
    for (const auto& [path, data] : t)
        write_host(root + "/" + utf8_of(path), data);
}

void host_check_tree(const std::string& root, const std::map<std::string, std::string>& t) {
    // The count catches files the tree does not have, which the loop over the tree below cannot
    // see. Directories are not counted.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        files += e.is_regular_file();
    EXPECT_EQ(files, t.size());
    for (const auto& [path, data] : t)
        EXPECT_TRUE(read_host(root + "/" + utf8_of(path)) == data) << path;
}

struct Kind {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    bool exfat;
    const char* mkfs;  // Peer command that formats a partition file.
    BYTE fmt;          // The library's format options for the same type.
    // Cluster size in bytes; 0 leaves the choice to f_mkfs.
    DWORD au;
    // The fs_type attach() expects after mounting, so a volume formatted as a neighbouring type
    // fails at once.
    BYTE type;
    LBA_t ext_sectors;  // Size of partition 2.
};

// Sizes and types depend on each other. Given FM_FAT, f_mkfs tries FAT16 first: on 16384 sectors,
// 4096-byte clusters leave about 2000 clusters, too few for FAT16, so FAT12 is taken. With 0
// there, one-sector clusters would make it FAT16. The fat32 row needs at least 65525 clusters,
// which 86016 sectors reach with one-sector clusters.
const Kind kKinds[] = {
    {"fat12", false, "mkfs.fat -F 12 -n PEER", FM_FAT, 4096, FS_FAT12, 16384},
    {"fat16", false, "mkfs.fat -F 16 -n PEER", FM_FAT, 0, FS_FAT16, 65536},
    {"fat32", false, "mkfs.fat -F 32 -n PEER", FM_FAT32, 0, FS_FAT32, 86016},
    {"exfat", true, "mkfs.exfat -L PEER", FM_EXFAT, 0, FS_EXFAT, 65536},
};

class Interop : public testing::TestWithParam<Kind> {
  protected:
    // Declared first because the two paths below are built from it and members are initialised in
    // order of declaration.
    TempDir tmp;
    std::string card = tmp / "card.img";
    std::string part = tmp / "ext.img";
    // Registered with the library by f_mount, so it has to be unmounted before the fixture is
    // destroyed.
    FATFS fs;

    // Creates a sparse card image. Partition 2 gets no size in the script, so sfdisk gives it the
    // rest of the card, which is exactly ext_sectors. The script serves as printf's format string
    // and must therefore hold no percent sign.
    void SetUp() override {
        // The device's layout, written by sfdisk.
        const LBA_t total = kExtStart + GetParam().ext_sectors;
        ASSERT_EQ(run("truncate -s " + std::to_string(uint64_t(total) * 512) + " " + card).rc, 0);
        const std::string script = "label: dos\nstart=2048, size=" + std::to_string(kBkpSectors) +
                                   ", type=7\nstart=" + std::to_string(kExtStart) + ", type=7\n";
        auto r = run("printf " + quote(script) + " | sfdisk -q " + card);
        ASSERT_EQ(r.rc, 0) << r.out;
    }
    // Runs after a test that stopped early on a failed ASSERT as well as after one that already
    // called detach(), so both calls have to bear being repeated.
    void TearDown() override {
        f_mount(nullptr, "1:", 0);
        fatfs_host::detach();
    }
    // Needs a formatted volume in partition 2. Option 1 makes f_mount read the volume at once, so
    // fs_type and volbase are filled in for the checks; the volbase check proves that "1:" is
    // partition 2 of the card.
    void attach() {
        std::string err;
        ASSERT_TRUE(fatfs_host::attach_file(card, true, &err)) << err;
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        ASSERT_EQ(fs.fs_type, GetParam().type);
        ASSERT_EQ(fs.volbase, kExtStart);
    }
    // Call this before extract(), so the tools read an image that the library has finished with.
    void detach() {
        f_mount(nullptr, "1:", 0);
        fatfs_host::detach();
    }
    // Copies partition 2 into its own file (for fsck and mtools) and back.
    void extract() {
        // skip_bytes lets the offset be given in bytes while dd copies 1 MiB blocks. No count is
        // needed because partition 2 ends where the card ends.
        ASSERT_EQ(run("dd if=" + card + " of=" + part + " bs=1M iflag=skip_bytes skip=" +
                      std::to_string(uint64_t(kExtStart) * 512) + " conv=sparse status=none")
                      .rc,
                  0);
    }
    void implant() {
        // conv=sparse skips blocks of zeros instead of writing them, so the target must still read
        // as zeros, as it does on the fresh card from SetUp. Over a used partition, old data would
        // show through. notrunc stops dd from cutting the card at the seek offset.
        ASSERT_EQ(run("dd if=" + part + " of=" + card +
                      " bs=1M oflag=seek_bytes seek=" + std::to_string(uint64_t(kExtStart) * 512) +
                      " conv=notrunc,sparse status=none")
                      .rc,
                  0);
    }
    // Refreshes the partition file first, so the mdir, mcopy and exfatlabel calls after it see the
    // same state. The text is searched besides the exit code, so a report of orphans fails even
    // with code 0.
    void expect_fsck_clean() {
        extract();
        auto r = run(std::string(GetParam().exfat ? "fsck.exfat -n " : "fsck.fat -n ") + part);
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(r.out.find("Orphan"), std::string::npos) << r.out;
    }
};

TEST_P(Interop, WhatTheLibraryFormatsAndWritesPassesTheTools) {
    std::string err;
    ASSERT_TRUE(fatfs_host::attach_file(card, true, &err)) << err;
    // The zeros select f_mkfs defaults: one FAT, the drive's erase block as alignment and 512 root
    // entries.
    const MKFS_PARM opt = {GetParam().fmt, 0, 0, 0, GetParam().au};
    BYTE work[512];
    ASSERT_EQ(f_mkfs("1:", &opt, work, sizeof work), FR_OK);
    // Mounting comes after the format, since attach() checks the type and start that f_mkfs has
    // just written.
    attach();
    ASSERT_EQ(f_setlabel("1:Vantrel SD"), FR_OK);
    auto t = tree();
    library_write_tree("1:/", t);
    // Churn: a removed file, a cut file and a renamed directory.
    ASSERT_EQ(put_file("1:/gone.bin", pattern(9000, 9)), FR_OK);
    ASSERT_EQ(f_unlink("1:/gone.bin"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/many/file number 59.txt", FA_WRITE), FR_OK);
    // f_truncate cuts at the current position, hence the seek. The file shrinks from 59 * 37 =
    // 2183 bytes to 100, and the map entry is resized to match.
    ASSERT_EQ(f_lseek(&f, 100), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    t["many/file number 59.txt"].resize(100);
    ASSERT_EQ(f_rename("1:/docs/deep", "1:/docs/moved"), FR_OK);
    // Renaming the directory moves what lies below it, so the map key must follow. x.dat is the
    // one tree file under docs/deep; another one there would need the same change.
    auto moved = t.extract("docs/deep/deeper/x.dat");
    moved.key() = "docs/moved/deeper/x.dat";
    t.insert(std::move(moved));
    // Two files growing in turn: on exFAT both start contiguous and the first
    // one to meet the other's clusters gets a FAT chain.
    FIL a, b;
    ASSERT_EQ(f_open(&a, "1:/turn a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&b, "1:/turn b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Even rounds go to a and odd rounds to b, so each file ends at 120000 bytes. bw is not looked
    // at here: a short write shows up as a content mismatch in library_check_tree().
    for (unsigned i = 0; i < 6; i++) {
        const std::string chunk = pattern(40000, 20 + i);
        UINT bw;
        ASSERT_EQ(f_write(i % 2 ? &b : &a, chunk.data(), UINT(chunk.size()), &bw), FR_OK);
        t[i % 2 ? "turn b.bin" : "turn a.bin"] += chunk;
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    library_check_tree("1:/", t);
    detach();

    expect_fsck_clean();
    // mtools does not handle exFAT, so on that type the tools check structure and label while the
    // contents are checked through the library alone. FAT stores the label in upper case, hence
    // the different spelling in the other branch.
    if (GetParam().exfat) {
        auto r = run("exfatlabel " + part);
        EXPECT_NE(r.out.find("Vantrel SD"), std::string::npos) << r.out;
    } else {
        auto r = run("mdir -i " + part + " ::");
        EXPECT_NE(r.out.find("VANTREL SD"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("a long file name with spaces.txt"), std::string::npos) << r.out;
        ASSERT_EQ(run("mkdir " + tmp / "out").rc, 0);
        // The quotes keep the host shell from expanding the star, leaving it to mcopy. In these
        // commands "/" binds tighter than "+", so the path is joined before it is appended.
        r = run("mcopy -s -i " + part + " '::*' " + tmp / "out/");
        ASSERT_EQ(r.rc, 0) << r.out;
        host_check_tree(tmp / "out", t);
    }
}

TEST_P(Interop, WhatTheToolsMakeIsReadAndStaysSoundAfterWrites) {
    // The tools format a bare file of partition 2's exact size, which implant() then copies into
    // the card.
    ASSERT_EQ(
        run("truncate -s " + std::to_string(uint64_t(GetParam().ext_sectors) * 512) + " " + part)
            .rc,
        0);
    auto r = run(std::string(GetParam().mkfs) + " " + part);
    ASSERT_EQ(r.rc, 0) << r.out;
    auto t = tree();
    if (!GetParam().exfat) {
        host_write_tree(tmp / "in", t);
        // Here the star is left unquoted on purpose: the shell expands it inside the input
        // directory, so the top-level entries land in the volume's root.
        r = run("cd " + tmp / "in" + " && mcopy -s -i " + part + " * ::");
        ASSERT_EQ(r.rc, 0) << r.out;
    }
    implant();
    attach();
    TCHAR label[24];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "PEER");
    // mcopy could not fill an exFAT volume, so the library writes the tree onto what mkfs.exfat
    // made.
    if (GetParam().exfat)
        library_write_tree("1:/", t);
    library_check_tree("1:/", t);

    // The library adds, removes and cuts on the peer's volume.
    const std::string added = "docs/deep/added by the library with a long name.bin";
    t[added] = pattern(20000, 77);
    t["new dir/n.txt"] = "new";
    // Passes just the two new files; the rest of the tree must survive untouched, which the later
    // check of the full map shows.
    library_write_tree("1:/", {{added, t[added]}, {"new dir/n.txt", "new"}});
    // The file was created in mixed case, so removing it by an upper-case name tests the
    // case-insensitive lookup. The byte 0x8B stays as it was.
    ASSERT_EQ(f_unlink("1:/NA\x8BVE MIXED.BIN"), FR_OK);
    t.erase("Na\x8Bve Mixed.bin");
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/README.TXT", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    t["README.TXT"] += "tail";
    library_check_tree("1:/", t);
    detach();

    expect_fsck_clean();
    if (!GetParam().exfat) {
        ASSERT_EQ(run("mkdir " + tmp / "out").rc, 0);
        r = run("mcopy -s -i " + part + " '::*' " + tmp / "out/");
        ASSERT_EQ(r.rc, 0) << r.out;
        host_check_tree(tmp / "out", t);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Interop, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& i) { return i.param.name; });

// The device's own partitioning: f_fdisk and exFAT on both partitions with
// the device's label; sfdisk reads the table and fsck.exfat both volumes.
TEST(InteropLayout, DevicePartitioningPassesTheTools) {
    TempDir tmp;
    const std::string card = tmp / "card.img";
    const LBA_t total = 0x80000 + 0x10000;
    ASSERT_EQ(run("truncate -s " + std::to_string(uint64_t(total) * 512) + " " + card).rc, 0);
    ASSERT_TRUE(fatfs_host::attach_file(card, true, nullptr));
    BYTE work[512];
    // Values above 100 are sector counts and a 0 ends the list. The second request is 65536
    // sectors, but the first partition starts at 2048, so f_fdisk clips it to the 63488 sectors
    // that remain; the sfdisk check below expects that number.
    const LBA_t parts[4] = {0x80000, total - 0x80000, 0, 0};
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    const MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    FATFS fs[2];
    for (const char* vol : {"0:", "1:"}) {
        ASSERT_EQ(f_mkfs(vol, &opt, work, sizeof work), FR_OK);
        // With no FATFS registered for the volume the call must be refused; the same call succeeds
        // once f_mount has run.
        ASSERT_EQ(f_setlabel((std::string(vol) + "Vantrel SD").c_str()), FR_NOT_ENABLED);
        ASSERT_EQ(f_mount(&fs[vol[0] - '0'], vol, 1), FR_OK);
        ASSERT_EQ(f_setlabel((std::string(vol) + "Vantrel SD").c_str()), FR_OK);
        ASSERT_EQ(put_file((std::string(vol) + "/hello.txt").c_str(), "hello"), FR_OK);
        f_mount(nullptr, vol, 0);
    }
    fatfs_host::detach();
    auto r = run("sfdisk -d " + card);
    EXPECT_NE(r.out.find("start=        2048, size=      524288, type=7"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("start=      526336, size=       63488, type=7"), std::string::npos)
        << r.out;
    const std::pair<LBA_t, LBA_t> spans[] = {{2048, 0x80000},
                                             {2048 + 0x80000, total - 2048 - 0x80000}};
    for (auto [start, count] : spans) {
        const std::string p = tmp / "p.img";
        // Partition 1 is followed by another, so unlike extract() this copy needs a count, given
        // in bytes through count_bytes.
        ASSERT_EQ(run("dd if=" + card + " of=" + p + " bs=1M iflag=skip_bytes,count_bytes skip=" +
                      std::to_string(uint64_t(start) * 512) + " count=" +
                      std::to_string(uint64_t(count) * 512) + " conv=sparse status=none")
                      .rc,
                  0);
        r = run("fsck.exfat -n " + p);
        EXPECT_EQ(r.rc, 0) << r.out;
        r = run("exfatlabel " + p);
        EXPECT_NE(r.out.find("Vantrel SD"), std::string::npos) << r.out;
        std::filesystem::remove(p);
    }
}

}  // namespace

namespace {

// Sizes of large volumes need 64 bits: a 40 GiB card formatted by the
// library (exFAT by size) and one formatted by mkfs.exfat.
TEST(InteropLarge, FortyGibVolumesKeepTheirSize) {
    TempDir tmp;
    const std::string card = tmp / "big.img";
    // 83886080 sectors, above the 32 GiB limit from which f_mkfs prefers exFAT under FM_ANY.
    constexpr uint64_t kBytes = 40ull << 30;
    for (bool peer : {false, true}) {
        SCOPED_TRACE(peer ? "mkfs.exfat" : "library");
        ASSERT_EQ(
            run("rm -f " + card + " && truncate -s " + std::to_string(kBytes) + " " + card).rc, 0);
        if (peer) {
            ASSERT_EQ(run("mkfs.exfat " + card).rc, 0);
        }
        ASSERT_TRUE(fatfs_host::attach_file(card, true, nullptr));
        const PARTITION saved = VolToPart[0];
        // Maps volume 0 to the whole of drive 0 instead of a numbered partition, because
        // mkfs.exfat formats the image without a partition table. FM_SFD gives the library's
        // volume the same shape, so fsck.exfat can check the card file directly.
        VolToPart[0] = {0, 0};
        BYTE work[512];
        if (!peer) {
            const MKFS_PARM opt = {FM_ANY | FM_SFD, 0, 0, 0, 0};
            ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        }
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, FS_EXFAT);
        DWORD nfree;
        FATFS* pfs;
        ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
        // n_fatent counts the two reserved FAT entries, hence the minus 2. The cast comes first
        // because the product in bytes does not fit 32 bits. The 1 GiB margin leaves room for the
        // FAT and other metadata.
        const uint64_t total = uint64_t(pfs->n_fatent - 2) * pfs->csize * 512;
        EXPECT_GT(total, 39ull << 30);
        EXPECT_LE(total, kBytes);
        EXPECT_GT(uint64_t(nfree) * pfs->csize * 512, 39ull << 30);
        ASSERT_EQ(put_file("0:/x.bin", pattern(300000, 4)), FR_OK);
        EXPECT_TRUE(get_file("0:/x.bin") == pattern(300000, 4));
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = saved;
        fatfs_host::detach();
        auto r = run("fsck.exfat -n " + card);
        EXPECT_EQ(r.rc, 0) << r.out;
    }
}

// A resource stage on a FAT32 volume with two FATs made by mkfs.fat: old
// files and folders go, new ones come. Cut at write counts spread over the
// whole stage, the volume passes fsck.fat -n with lost clusters at worst
// (never cross-links, a wrong free count or damaged entries), and the stage
// run again completes and leaves a clean volume.
FRESULT resource_stage() {
    // Makes the removals repeatable: what an earlier, cut run already deleted counts as done.
    auto gone = [](FRESULT r) { return r == FR_OK || r == FR_NO_FILE || r == FR_NO_PATH; };
    for (int i = 0; i < 6; i++) {
        const std::string p =
            "0:/old/" + std::string(i % 2 ? "sub/" : "") + "resource " + std::to_string(i) + ".bin";
        if (FRESULT r = f_unlink(p.c_str()); !gone(r))
            return r;
    }
    // The child goes before its parent, and both after their files, because f_unlink refuses a
    // directory that is not empty.
    for (const char* d : {"0:/old/sub", "0:/old"}) {
        if (FRESULT r = f_unlink(d); !gone(r))
            return r;
    }
    for (const char* d : {"0:/new", "0:/new/d0", "0:/new/d1", "0:/new/d2"}) {
        if (FRESULT r = f_mkdir(d); r != FR_OK && r != FR_EXIST)
            return r;
    }
    for (int i = 0; i < 24; i++) {
        const std::string p =
            "0:/new/d" + std::to_string(i % 3) + "/new file " + std::to_string(i) + ".bin";
        if (FRESULT r = put_file(p.c_str(), pattern(300 + 197 * i, i)); r != FR_OK)
            return r;
    }
    return FR_OK;
}

// What fsck.fat -n reports beyond lost clusters: a free count short by
// exactly the clusters reclaimed belongs to them. Right after a cut
// (`cut`) the two FATs may also differ, each intact (the next run copies
// the first over the second), and the free count be unknown (it is while
// the FAT changes).
std::string beyond_lost_clusters(const std::string& out, bool cut) {
    std::string rest;
    long reclaimed = 0, summary_gap = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        long a, b;
        // "Reclaimed 12 unused clusters" adds 12. A summary of "100 vs. really 112" gives a gap of
        // 12, which those clusters explain; a gap of 13 would be reported.
        if (std::sscanf(line.c_str(), "Reclaimed %ld unused cluster", &a) == 1) {
            reclaimed += a;
        } else if (std::sscanf(line.c_str(), "Free cluster summary wrong (%ld vs. really %ld)", &a,
                               &b) == 2) {
            summary_gap = b - a;
        } else if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                   line.find("files, ") != std::string::npos ||
                   line.find("Leaving filesystem unchanged") != std::string::npos ||
                   line.find("Auto-correcting") != std::string::npos) {
        } else if (cut && (line.find("Free cluster summary uninitialized") != std::string::npos ||
                           line.find("FATs differ but appear to be intact") != std::string::npos ||
                           line.find("Using first FAT") != std::string::npos)) {
        } else {
            // Unrecognised lines count as damage, so unfamiliar wording from fsck fails the test
            // instead of slipping through.
            rest += line + "\n";
        }
    }
    // Compared after the last line, so the order of the two messages does not matter.
    if (summary_gap != 0 && summary_gap != reclaimed)
        rest += "free count off by " + std::to_string(summary_gap) + ", not the lost clusters\n";
    return rest;
}

TEST(InteropPowerCut, Fat32CutsLeaveLostClustersAtWorstAndTheStageCompletesAfter) {
    TempDir tmp;
    const std::string base = tmp / "base.img", work = tmp / "work.img";
    // The size is in KiB: 40 MiB, or 81920 sectors. One-sector clusters keep the count above the
    // 65525 that FAT32 needs.
    ASSERT_EQ(run("mkfs.fat -F 32 -f 2 -S 512 -s 1 -C " + base + " 40960").rc, 0);
    const PARTITION saved = VolToPart[0];
    VolToPart[0] = {0, 0};
    FATFS fs;
    std::string err;
    auto attach = [&](const std::string& image) {
        ASSERT_TRUE(fatfs_host::attach_file(image, true, &err)) << err;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    };
    auto detach = [&] {
        f_mount(nullptr, "0:", 0);
        fatfs_host::detach();
    };
    attach(base);
    ASSERT_EQ(f_mkdir("0:/old"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/old/sub"), FR_OK);
    // These paths must match the ones resource_stage() deletes; a file left behind would keep its
    // folder from being removed.
    for (int i = 0; i < 6; i++) {
        const std::string p =
            "0:/old/" + std::string(i % 2 ? "sub/" : "") + "resource " + std::to_string(i) + ".bin";
        ASSERT_EQ(put_file(p.c_str(), pattern(700 * i + 1, 50 + i)), FR_OK);
    }
    detach();
    ASSERT_EQ(run("cp --sparse=always " + base + " " + work).rc, 0);
    attach(work);
    // Taken after the mount, so total holds the writes of the stage alone.
    const uint64_t w0 = fatfs_host::writes();
    ASSERT_EQ(resource_stage(), FR_OK);
    const long total = long(fatfs_host::writes() - w0);
    detach();
    // 200 cuts spread evenly by write count (every write when fewer).
    const long cuts_wanted = total < 200 ? total : 200;
    int cuts = 0;
    for (long i = 0; i < cuts_wanted; i++, cuts++) {
        // With 1000 writes the cuts fall after 0, 5, 10 and so on up to 995. n stays below total,
        // so at least one write fails and the stage cannot report FR_OK.
        const long n = i * total / cuts_wanted;
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total) + " writes");
        ASSERT_EQ(run("cp --sparse=always " + base + " " + work).rc, 0);
        attach(work);
        // Set after the mount and lifted before the unmount, so the failure hits the stage itself.
        fatfs_host::fail_writes_after(n);
        EXPECT_NE(resource_stage(), FR_OK);
        fatfs_host::fail_writes_after(-1);
        detach();
        const RunResult cut = run("fsck.fat -n " + work);
        // Lost clusters are the only damage a cut may leave.
        EXPECT_EQ(beyond_lost_clusters(cut.out, true), "") << cut.out;
        // Mounting afresh makes the second run start from what reached the image, as after a real
        // power loss, not from state held in memory.
        attach(work);
        EXPECT_EQ(resource_stage(), FR_OK);
        // Files 0, 5, 10, 15 and 20 lie in d0, d2, d1, d0 and d2, so all three folders are
        // sampled.
        for (int i = 0; i < 24; i += 5) {
            const std::string p =
                "0:/new/d" + std::to_string(i % 3) + "/new file " + std::to_string(i) + ".bin";
            EXPECT_TRUE(get_file(p.c_str()) == pattern(300 + 197 * i, i)) << p;
        }
        detach();
        const RunResult after = run("fsck.fat -n " + work);
        // Passing false is stricter: the FAT copies must agree and the free count must be known
        // again. Clusters lost in the cut are still accepted.
        EXPECT_EQ(beyond_lost_clusters(after.out, false), "") << after.out;
    }
    EXPECT_GE(cuts, 200);
    VolToPart[0] = saved;
}

}  // namespace
