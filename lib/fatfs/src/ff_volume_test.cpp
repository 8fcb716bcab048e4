// Crafted and damaged volumes end in an error result, never in a crash, a
// hang or a write outside the volume. The damage is done to raw images by
// this file's own small readers of the on-disk formats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../testing/fat_fixture.h"
#include "diskio.h"
#include "fatfs_host.h"
#include "ff.h"

namespace {

using namespace fat_testing;

uint32_t rd16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}
uint32_t rd32(const uint8_t* p) {
    return rd16(p) | rd16(p + 2) << 16;
}
void wr16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void wr32(uint8_t* p, uint32_t v) {
    wr16(p, v);
    wr16(p + 2, v >> 16);
}

// Raw view of a volume image at offset 0.
struct Raw {
    uint8_t* img;
    bool exfat() const { return std::memcmp(img + 3, "EXFAT   ", 8) == 0; }
    uint32_t csize() const { return exfat() ? 1u << img[0x6D] : img[13]; }
    uint32_t fat_base() const { return exfat() ? rd32(img + 0x50) : rd16(img + 14); }
    uint32_t fat_size() const { return rd16(img + 22) ? rd16(img + 22) : rd32(img + 36); }
    uint32_t data_base() const {
        if (exfat())
            return rd32(img + 0x58);
        return fat_base() + img[16] * fat_size() + rd16(img + 17) * 32 / 512;
    }
    uint8_t* cluster(uint32_t c) const {
        return img + (uint64_t(data_base()) + uint64_t(c - 2) * csize()) * 512;
    }
    bool fat32() const { return !exfat() && rd16(img + 22) == 0; }
    uint32_t clusters() const {
        const uint32_t total = rd16(img + 19) ? rd16(img + 19) : rd32(img + 32);
        return (total - data_base()) / csize();
    }
    uint8_t* root() const {
        if (exfat())
            return cluster(rd32(img + 0x60));
        if (fat32())
            return cluster(rd32(img + 44));
        return img + uint64_t(fat_base() + img[16] * fat_size()) * 512;
    }
    // The entry (FAT: short entry; exFAT: file entry) whose name starts with `prefix`.
    uint8_t* find(const char* prefix) const {
        uint8_t* r = root();
        for (int i = 0; i < 64; i++) {
            uint8_t* e = r + i * 32;
            if (exfat() && e[0] == 0x85) {
                std::string name;
                for (int k = 0; k < 15; k++)
                    name += char(rd16(e + 64 + 2 + k * 2));
                if (name.rfind(prefix, 0) == 0)
                    return e;
            }
            if (!exfat() && e[11] != 0x0F && std::memcmp(e, prefix, std::strlen(prefix)) == 0)
                return e;
        }
        return nullptr;
    }
    uint32_t first_cluster(const uint8_t* e) const {
        return exfat() ? rd32(e + 32 + 20) : (fat32() ? rd16(e + 20) << 16 : 0) | rd16(e + 26);
    }
    void set_fat(uint32_t c, uint32_t v) const {
        uint8_t* fat = img + uint64_t(fat_base()) * 512;
        if (exfat() || fat32()) {
            wr32(fat + c * 4, v);
        } else if (clusters() < 4085) {
            uint8_t* p = fat + c + c / 2;  // FAT12.
            const uint32_t w = rd16(p);
            wr16(p, (c & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF));
        } else {
            wr16(fat + c * 2, v);
        }
    }
    // exFAT: recomputes the checksum of the set at `e`.
    static void fix_set(uint8_t* e) {
        const int n = (e[1] + 1) * 32;
        uint16_t sum = 0;
        for (int i = 0; i < n; i++) {
            if (i == 2 || i == 3)
                continue;
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
        }
        wr16(e + 2, sum);
    }
};

const Format kFat12 = {"fat12", FM_FAT, FS_FAT12, 8192, 4096};
const Format kFat16 = {"fat16", FM_FAT, FS_FAT16, 32768, 0};
const Format kFat32 = {"fat32", FM_FAT32, FS_FAT32, 81920, 0};
const Format kExfat = {"exfat", FM_EXFAT, FS_EXFAT, 16384, 0};

// A formatted volume with a three-cluster file "F.BIN", a directory "D"
// holding 100 files (several clusters), and a long-named file; `damage` then edits the image.
struct Case {
    const char* name;
    const Format* format;
    std::function<void(Raw&)> damage;
    FRESULT mount;     // Result of mounting the damaged volume.
    FRESULT open;      // Result of opening and reading all of F.BIN.
    FRESULT list_dir;  // Result of listing D to its end (a damaged F.BIN next
                       // to it must not hide it).
};

FRESULT read_all(const char* path) {
    FRESULT res;
    get_file(path, &res);
    return res;
}

class Damaged : public testing::TestWithParam<Case> {};

TEST_P(Damaged, GivesTheExpectedErrors) {
    const Case& c = GetParam();
    RamVolume vol(*c.format);
    const DWORD csz = vol.fs().csize * 512u;
    ASSERT_EQ(put_file("0:/F.BIN", pattern(3 * csz, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/D"), FR_OK);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(put_file(("0:/D/file " + std::to_string(i)).c_str(), "x"), FR_OK);
    ASSERT_EQ(put_file("0:/Long name file.txt", "long"), FR_OK);
    f_mount(nullptr, "0:", 0);
    Raw raw{vol.data()};
    c.damage(raw);
    EXPECT_EQ(vol.remount(), c.mount);
    const uint64_t writes = fatfs_host::writes();
    if (c.mount == FR_OK) {
        EXPECT_EQ(read_all("0:/F.BIN"), c.open);
        FRESULT res;
        list_dir("0:/D", &res);
        EXPECT_EQ(res, c.list_dir);
        // Walking and reading the whole volume never changes it.
        list_dir("0:/", &res);
        read_all("0:/Long name file.txt");
        EXPECT_EQ(fatfs_host::writes(), writes);
    }
}

const Case kCases[] = {
    // Boot sectors.
    {"fat32_fat_size_times_count_wraps", &kFat32,
     [](Raw& r) {
         wr32(r.img + 36, 0x80000001);
         r.img[16] = 2;
     },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"fat16_reserved_and_fats_beyond_volume", &kFat16, [](Raw& r) { wr16(r.img + 14, 0xFFF0); },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"fat16_fat_too_small_for_clusters", &kFat16, [](Raw& r) { wr16(r.img + 22, 2); },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"fat32_root_cluster_past_end", &kFat32, [](Raw& r) { wr32(r.img + 44, 0x0FFFFFF0); },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"fat_zero_sectors_per_cluster", &kFat12, [](Raw& r) { r.img[13] = 0; }, FR_NO_FILESYSTEM,
     FR_OK, FR_OK},
    {"exfat_zero_clusters", &kExfat, [](Raw& r) { wr32(r.img + 0x5C, 0); }, FR_NO_FILESYSTEM, FR_OK,
     FR_OK},
    {"exfat_huge_cluster_shift", &kExfat, [](Raw& r) { r.img[0x6D] = 40; }, FR_NO_FILESYSTEM, FR_OK,
     FR_OK},
    {"exfat_fat_shorter_than_clusters", &kExfat, [](Raw& r) { wr32(r.img + 0x54, 1); },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"exfat_heap_beyond_volume", &kExfat, [](Raw& r) { wr32(r.img + 0x5C, 0x7FFFFF00); },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    {"exfat_no_allocation_bitmap", &kExfat,
     [](Raw& r) {
         for (int i = 0; i < 16; i++) {
             if (r.root()[i * 32] == 0x81)
                 r.root()[i * 32] = 0x01;
         }
     },
     FR_NO_FILESYSTEM, FR_OK, FR_OK},
    // Cluster chains.
    {"fat_chain_past_end", &kFat16,
     [](Raw& r) { r.set_fat(r.first_cluster(r.find("F       BIN")), 0xFFF0); }, FR_OK, FR_INT_ERR,
     FR_OK},
    {"fat12_chain_ends_early", &kFat12,
     [](Raw& r) { r.set_fat(r.first_cluster(r.find("F       BIN")), 0xFFF); }, FR_OK, FR_INT_ERR,
     FR_OK},
    {"fat32_chain_to_free_cluster", &kFat32,
     [](Raw& r) { r.set_fat(r.first_cluster(r.find("F       BIN")), 60000); }, FR_OK, FR_INT_ERR,
     FR_OK},
    {"fat_directory_chain_loops", &kFat16,
     [](Raw& r) {
         const uint32_t d = r.first_cluster(r.find("D          "));
         r.set_fat(rd16(r.img + uint64_t(r.fat_base()) * 512 + d * 2), d);
     },
     FR_OK, FR_OK, FR_INT_ERR},
    {"exfat_directory_chain_loops", &kExfat,
     [](Raw& r) {
         const uint32_t d = r.first_cluster(r.find("D"));
         uint32_t n = rd32(r.img + uint64_t(r.fat_base()) * 512 + d * 4);
         r.set_fat(n, d);
     },
     FR_OK, FR_OK, FR_INT_ERR},
    // Directory entries.
    {"fat_size_beyond_volume", &kFat16,
     [](Raw& r) { wr32(r.find("F       BIN") + 28, 0xFFFFFFFF); }, FR_OK, FR_INT_ERR, FR_OK},
    {"exfat_size_4gib_minus_1", &kExfat,
     [](Raw& r) {
         uint8_t* e = r.find("F.BIN");
         wr32(e + 32 + 24, 0xFFFFFFFF);
         wr32(e + 32 + 8, 0xFFFFFFFF);
         Raw::fix_set(e);
     },
     FR_OK, FR_INT_ERR, FR_OK},
    {"exfat_valid_length_above_size", &kExfat,
     [](Raw& r) {
         uint8_t* e = r.find("F.BIN");
         wr32(e + 32 + 8, rd32(e + 32 + 24) + 1);
         Raw::fix_set(e);
     },
     FR_OK, FR_INT_ERR, FR_OK},
    {"exfat_contiguous_run_past_end", &kExfat,
     [](Raw& r) {
         uint8_t* e = r.find("F.BIN");
         e[32 + 1] |= 2;
         wr32(e + 32 + 20, rd32(r.img + 0x5C));
         Raw::fix_set(e);
     },
     FR_OK, FR_INT_ERR, FR_OK},
    {"exfat_bad_set_checksum", &kExfat, [](Raw& r) { r.find("F.BIN")[2] ^= 1; }, FR_OK, FR_INT_ERR,
     FR_OK},
    // No set at all: the entries are skipped, the file is gone.
    {"exfat_set_count_too_small", &kExfat,
     [](Raw& r) {
         uint8_t* e = r.find("F.BIN");
         e[1] = 0;
         Raw::fix_set(e);
     },
     FR_OK, FR_NO_FILE, FR_OK},
};

INSTANTIATE_TEST_SUITE_P(Volumes, Damaged, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Allocation records that contradict the volume (an exFAT bitmap that does
// not mark itself, the up-case table or the root directory; a FAT without
// its media entries or with the FAT32 root chain free): the volume still
// reads, but nothing changes it and no free count comes from it.
struct Unsound {
    const char* name;
    const Format* format;
    std::function<void(Raw&)> damage;
};

// The root entry of an exFAT volume with type `type` (bitmap 0x81, up-case 0x82).
uint8_t* exfat_root_entry(const Raw& r, uint8_t type) {
    for (int i = 0; i < 64; i++) {
        if (r.root()[i * 32] == type)
            return r.root() + i * 32;
    }
    return nullptr;
}

void exfat_unmark(const Raw& r, uint32_t cluster) {
    uint8_t* bitmap = r.cluster(rd32(exfat_root_entry(r, 0x81) + 20));
    bitmap[(cluster - 2) / 8] &= uint8_t(~(1u << ((cluster - 2) % 8)));
}

class UnsoundRecords : public testing::TestWithParam<Unsound> {};

TEST_P(UnsoundRecords, TheVolumeReadsButNothingChangesIt) {
    const Unsound& c = GetParam();
    RamVolume vol(*c.format);
    ASSERT_EQ(put_file("0:/kept.txt", "kept"), FR_OK);
    f_mount(nullptr, "0:", 0);
    Raw raw{vol.data()};
    c.damage(raw);
    const std::vector<uint8_t> before(vol.data(), vol.data() + vol.size());
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_EQ(get_file("0:/kept.txt"), "kept");
    EXPECT_EQ(put_file("0:/new.txt", "new"), FR_INT_ERR);
    EXPECT_EQ(f_mkdir("0:/dir"), FR_INT_ERR);
    EXPECT_EQ(f_unlink("0:/kept.txt"), FR_INT_ERR);
    DWORD nfree;
    FATFS* fs;
    EXPECT_EQ(f_getfree("0:", &nfree, &fs), FR_INT_ERR);
    EXPECT_TRUE(std::memcmp(before.data(), vol.data(), before.size()) == 0);
}

const Unsound kUnsound[] = {
    {"exfat_bitmap_zeroed", &kExfat,
     [](Raw& r) {
         const uint8_t* e = exfat_root_entry(r, 0x81);
         std::memset(r.cluster(rd32(e + 20)), 0, rd32(e + 24));
     }},
    {"exfat_bitmap_without_itself", &kExfat,
     [](Raw& r) { exfat_unmark(r, rd32(exfat_root_entry(r, 0x81) + 20)); }},
    {"exfat_bitmap_without_upcase", &kExfat,
     [](Raw& r) { exfat_unmark(r, rd32(exfat_root_entry(r, 0x82) + 20)); }},
    {"exfat_bitmap_without_root", &kExfat, [](Raw& r) { exfat_unmark(r, rd32(r.img + 0x60)); }},
    {"fat12_media_entry_free", &kFat12, [](Raw& r) { r.set_fat(0, 0); }},
    {"fat16_second_entry_free", &kFat16, [](Raw& r) { r.set_fat(1, 0); }},
    {"fat32_root_chain_free", &kFat32, [](Raw& r) { r.set_fat(rd32(r.img + 44), 0); }},
};

INSTANTIATE_TEST_SUITE_P(Volumes, UnsoundRecords, testing::ValuesIn(kUnsound),
                         [](const testing::TestParamInfo<Unsound>& i) { return i.param.name; });

TEST(DamagedLabel, ExfatLabelLongerThanItsFieldIsAnError) {
    RamVolume vol(kExfat);
    ASSERT_EQ(f_setlabel("0:Label"), FR_OK);
    f_mount(nullptr, "0:", 0);
    Raw raw{vol.data()};
    for (int i = 0; i < 16; i++) {
        if (raw.root()[i * 32] == 0x83)
            raw.root()[i * 32 + 1] = 15;
    }
    ASSERT_EQ(vol.remount(), FR_OK);
    TCHAR label[24];
    EXPECT_EQ(f_getlabel("0:", label, nullptr), FR_INT_ERR);
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{});
}

TEST(DamagedLfn, ALongNameWithABadChecksumFallsBackToTheShortName) {
    RamVolume vol(kFat16);
    ASSERT_EQ(put_file("0:/A long name.txt", "x"), FR_OK);
    f_mount(nullptr, "0:", 0);
    Raw raw{vol.data()};
    raw.root()[13] ^= 0xFF;  // The checksum byte of the first long-name entry.
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{"ALONGN~1.TXT"});
}

// exFAT bytes between the valid length and the size hold no data: readers get
// zeros and a writer turns them into zeros on the volume.
TEST(ExfatValidLength, BytesPastTheValidLengthReadAsZeros) {
    RamVolume vol(kExfat);
    const std::string data = pattern(10000, 5);
    ASSERT_EQ(put_file("0:/F.BIN", data), FR_OK);
    f_mount(nullptr, "0:", 0);
    Raw raw{vol.data()};
    uint8_t* e = raw.find("F.BIN");
    wr32(e + 32 + 8, 3000);
    Raw::fix_set(e);
    ASSERT_EQ(vol.remount(), FR_OK);
    const std::string expect = data.substr(0, 3000) + std::string(7000, '\0');
    EXPECT_TRUE(get_file("0:/F.BIN") == expect);
    ASSERT_EQ(put_file("0:/F.BIN", "", FA_WRITE), FR_OK);
    f_mount(nullptr, "0:", 0);
    e = raw.find("F.BIN");
    EXPECT_EQ(rd32(e + 32 + 8), 10000u);
    EXPECT_EQ(std::memcmp(raw.cluster(raw.first_cluster(e)), expect.data(), 4096), 0);
    ASSERT_EQ(vol.remount(), FR_OK);
    EXPECT_TRUE(get_file("0:/F.BIN") == expect);
}

// The device's partition 1 must lie on the drive.
TEST(DamagedPartition, APartitionBeyondTheDriveIsNoFileSystem) {
    std::vector<uint8_t> drive(4096 * 512);
    fatfs_host::attach_memory(drive.data(), drive.size());
    BYTE work[512];
    const LBA_t parts[4] = {2000, 0, 0, 0};
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    const MKFS_PARM opt = {FM_FAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    wr32(drive.data() + 446 + 12, 100000);
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_mount(&fs, "1:", 1), FR_NO_FILESYSTEM);  // Partition 2 is empty.
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_host::detach();
}

}  // namespace
