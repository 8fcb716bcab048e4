// Replays the fuzz corpus in the normal test suite; DISABLED_MakeSeeds
// regenerates the seed corpus (run it with --gtest_also_run_disabled_tests
// and FF_FUZZ_SEEDS set to the corpus folder).
#include "ff_fuzz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../testing/peers.h"
#include "ff.h"

namespace {

namespace fs = std::filesystem;
using fat_testing::run;

// Reads each corpus file whole into memory and passes it to run_one, so a new input joins the
// suite just by being put in the folder.
TEST(FatFuzzCorpus, EveryInputRunsCleanly) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(FF_FUZZ_CORPUS)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().string());
        ff_fuzz::run_one(data.data(), data.size());
        n++;
    }
    // An empty or wrong folder would otherwise pass without running anything.
    EXPECT_GE(n, 8u);
}

void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
}

// Expects a mounted volume and its prefix with the slash, such as "0:/". It returns void because
// the ASSERT_ macros need that; a failed one leaves just this function.
void fill(const std::string& vol) {
    BYTE buf[700];
    // 700 bytes run past one 512-byte sector, so each file needs a second, partly filled one.
    // Values wrap at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < sizeof buf; i++)
        buf[i] = BYTE(i * 7);
    ASSERT_EQ(f_mkdir((vol + "dir").c_str()), FR_OK);
    ASSERT_EQ(f_mkdir((vol + "dir/nested deeper").c_str()), FR_OK);
    // Covers a plain 8.3 name, long names, a lower-case one and code page 437 letters. The e is
    // written \x65 because a plain e would be read as part of the hex escape before it.
    const char* names[] = {"README.TXT", "dir/a long name for a file.bin", "dir/nested deeper/x",
                           "Gr\x81\xE1\x65.txt"};
    for (const char* n : names) {
        FIL f;
        UINT bw;
        ASSERT_EQ(f_open(&f, (vol + n).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_write(&f, buf, sizeof buf, &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    // The label text takes the volume prefix without a slash, so "0:/" is cut to give "0:SEED".
    ASSERT_EQ(f_setlabel((vol.substr(0, 2) + "SEED").c_str()), FR_OK);
}

TEST(FatFuzzCorpus, DISABLED_MakeSeeds) {
    const char* dir = std::getenv("FF_FUZZ_SEEDS");
    ASSERT_TRUE(dir);
    constexpr LBA_t kPart1 = 80000;
    struct Layout {
        const char* name;
        BYTE fmt[2];
        DWORD au[2];
    };
    const Layout layouts[] = {
        {"lib_fat32_exfat", {FM_FAT32, FM_EXFAT}, {0, 0}},
        {"lib_fat16_fat12", {FM_FAT, FM_FAT}, {0, 4096}},
        {"lib_exfat_fat16", {FM_EXFAT, FM_FAT}, {0, 0}},
    };
    for (const Layout& l : layouts) {
        ff_fuzz::start_blank_drive();
        BYTE work[512];
        // f_fdisk takes values above 100 as sectors, not percentages, and a 0 ends the list. The
        // partitions must exist before f_mkfs, which formats them in place.
        const LBA_t parts[4] = {kPart1, ff_fuzz::kFuzzSectors - kPart1, 0, 0};
        ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
        FATFS fsys[2];
        for (int v = 0; v < 2; v++) {
            const std::string vol = std::string(1, char('0' + v)) + ":/";
            const MKFS_PARM opt = {l.fmt[v], 0, 0, 0, l.au[v]};
            ASSERT_EQ(f_mkfs(vol.c_str(), &opt, work, sizeof work), FR_OK);
            ASSERT_EQ(f_mount(&fsys[v], vol.c_str(), 1), FR_OK);
            fill(vol);
            // Unregistered here because fsys goes out of scope at the end of the pass.
            f_mount(nullptr, vol.c_str(), 0);
        }
        save(dir, std::string(l.name) + "_walk", ff_fuzz::encode_drive(0x0B));
        save(dir, std::string(l.name) + "_change", ff_fuzz::encode_drive(0xFF));
        save(dir, std::string(l.name) + "_grow", ff_fuzz::encode_drive(0x1F));
    }
    // Volumes made by Debian's tools on the same layout.
    fat_testing::TempDir tmp;
    const std::string card = tmp / "card.img";
    // Partition 1 gets 80000 - 2048 = 77952 sectors; the second line has no size and so takes the
    // rest of the card.
    const std::string layout = "label: dos\nstart=2048, size=" + std::to_string(kPart1 - 2048) +
                               "\nstart=" + std::to_string(kPart1) + "\n";
    const std::pair<const char*, const char*> peers[] = {
        {"peer_fat32_exfat", "mkfs.fat -F 32 -n PEER"},
        {"peer_fat12_exfat", "mkfs.fat -F 12 -n PEER"}};
    for (const auto& [name, mkfs] : peers) {
        // The old card is removed first so the second pass starts from zeros, not from the first
        // image.
        ASSERT_EQ(run("rm -f " + card + " && truncate -s " +
                      std::to_string(ff_fuzz::kFuzzSectors * 512ull) + " " + card + " && printf " +
                      fat_testing::quote(layout) + " | sfdisk -q " + card)
                      .rc,
                  0);
        // The volume is built in its own file, then copied 2048 sectors into the card; notrunc
        // keeps the rest of the card.
        ASSERT_EQ(run("truncate -s " + std::to_string((kPart1 - 2048) * 512ull) + " " + tmp / "p1" +
                      " && " + mkfs + " " + tmp / "p1" + " && mkdir -p " +
                      fat_testing::quote(tmp / "t/sub dir") + " && echo hello > " +
                      fat_testing::quote(tmp / "t/sub dir/Long Named File.txt") +
                      " && mcopy -s -i " + tmp / "p1" + " " + tmp / "t/*" + " :: && dd if=" +
                      tmp / "p1" + " of=" + card + " bs=512 seek=2048 conv=notrunc status=none")
                      .rc,
                  0);
        // seek_bytes makes dd count the offset in bytes, as 80000 * 512 = 40960000 is no multiple
        // of the 1M block size.
        ASSERT_EQ(run("truncate -s " + std::to_string((ff_fuzz::kFuzzSectors - kPart1) * 512ull) +
                      " " + tmp / "p2" + " && mkfs.exfat -L PEER " + tmp / "p2" +
                      " && dd if=" + tmp / "p2" + " of=" + card + " bs=1M oflag=seek_bytes seek=" +
                      std::to_string(kPart1 * 512ull) + " conv=notrunc status=none")
                      .rc,
                  0);
        const std::string image = fat_testing::read_host(card);
        save(dir, name,
             ff_fuzz::encode(reinterpret_cast<const uint8_t*>(image.data()), image.size(), 0xFF));
    }
}

}  // namespace
