// The case mapping agrees with the up-case table mkfs.exfat writes for every
// character of code page 437, so name hashes the library stores match what
// other implementations compute; and the code page round-trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../testing/peers.h"
#include "ff.h"

namespace {

using namespace fat_testing;

uint32_t rd32(const std::string& s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(FatText, CaseMappingMatchesTheUpcaseTableOfMkfsExfat) {
    TempDir tmp;
    const std::string img = tmp / "e.img";
    ASSERT_EQ(run("truncate -s 16M " + img + " && mkfs.exfat " + img).rc, 0);
    const std::string d = read_host(img);
    const uint32_t heap = rd32(d, 0x58), root = rd32(d, 0x60);
    const uint32_t csize = 1u << uint8_t(d[0x6D]);
    auto cluster_at = [&](uint32_t c) { return (size_t(heap) + size_t(c - 2) * csize) * 512; };
    std::vector<uint16_t> table(0x10000);
    for (uint32_t i = 0; i < table.size(); i++)
        table[i] = uint16_t(i);
    bool found = false;
    for (size_t e = cluster_at(root); e < cluster_at(root) + csize * 512; e += 32) {
        if (uint8_t(d[e]) != 0x82)
            continue;
        found = true;
        const size_t at = cluster_at(rd32(d, e + 20)), len = rd32(d, e + 24);
        // Compressed form: 0xFFFF and a count skip that many identity entries.
        uint32_t ch = 0;
        for (size_t i = 0; i + 1 < len && ch < 0x10000; i += 2) {
            const uint16_t v = uint8_t(d[at + i]) | uint8_t(d[at + i + 1]) << 8;
            if (v == 0xFFFF && i + 3 < len) {
                ch += uint8_t(d[at + i + 2]) | uint8_t(d[at + i + 3]) << 8;
                i += 2;
            } else {
                table[ch++] = v;
            }
        }
    }
    ASSERT_TRUE(found);
    for (uint32_t c = 1; c < 0x100; c++) {
        const uint32_t u = ff_oem2uni(WCHAR(c), 437);
        ASSERT_NE(u, 0u) << c;
        EXPECT_EQ(ff_uni2oem(u, 437), c) << c;
        EXPECT_EQ(ff_wtoupper(u), table[u]) << "code page byte " << c << ", U+" << std::hex << u;
    }
    EXPECT_EQ(ff_oem2uni(0x41, 850), 0);
    EXPECT_EQ(ff_uni2oem(0x3042, 437), 0);  // Hiragana has no place in code page 437.
}

}  // namespace
