// DfuSe files (bodies built here, suffixes by dfu-suffix) on the simulated
// card, walked against the board's flash geometry.
#include "toolbox/update_lib/dfu_file.h"

#include <gtest/gtest.h>

#include "kelo_hal_flash.h"
#include "toolbox/storage_testing_support.h"
#include "toolbox/update_lib/dfu_test_support.h"

using namespace dfu_test;
using namespace toolbox_test;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

// Collects what the two callbacks report, in call order, so a test can compare page numbers, block
// bytes and progress values after the walk.
struct Recorder {
    std::vector<std::tuple<int, std::vector<uint8_t>>> blocks;
    std::vector<int> progress;
};
// DfuPageTaskCb carries no context argument, so record_block reaches its Recorder through this
// pointer. check_file must set it before a walk starts.
Recorder* recorder;

// Copies the block, so later comparisons do not depend on how long `data` stays valid. It returns
// true each time because false would stop the walk.
bool record_block(uint16_t page, const uint8_t* data, uint16_t length) {
    recorder->blocks.emplace_back(page, std::vector<uint8_t>(data, data + length));
    return true;
}

void record_progress(uint8_t progress, void* context) {
    static_cast<Recorder*>(context)->progress.push_back(progress);
}

// The range is half-open and ends at the free end address, not at the end of the flash. An element
// in pages beyond that address is therefore skipped rather than refused.
bool inside_flash(uint32_t address) {
    return address >= kelo_hal_flash_get_base() && address < kelo_hal_flash_get_free_end_address();
}

struct Outcome {
    bool fits;  // the check before the CRC pass
    bool crc;
    uint8_t targets;
    bool walked;
    Recorder recorded;
};

// Runs the update's checks in sequence on one open handle: elements, CRC, headers, then the walk.
// The early element check comes before the CRC, so its answer for a damaged file is recorded
// separately in `fits`.
Outcome check_file(Storage* storage, const std::vector<uint8_t>& file) {
    EXPECT_TRUE(device_write(storage, "/ext/fw.dfu", file.data(), file.size()));
    File* f = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(f, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    Outcome out{};
    recorder = &out.recorded;
    const DfuUpdateTask task = {record_block, record_progress, inside_flash, &out.recorded};
    out.fits = dfu_file_check_elements(&task, f, &vyr_dfu_params);
    out.crc = dfu_file_validate_crc(f, nullptr, nullptr);
    out.targets = dfu_file_validate_headers(f, &vyr_dfu_params);
    // The short circuit keeps the walk from running on a file with a wrong CRC or no valid
    // targets. Files that pass both still go through the walk's own element check, which must
    // refuse them before record_block is called.
    out.walked = out.crc && out.targets > 0 && dfu_file_process_targets(&task, f, out.targets);
    storage_file_free(f);
    return out;
}

// 20000 bytes from page 2 split into 8192, 8192 and 3616, so pages 2, 3 and 4 each get one block.
// The element at 0x20000000 fails inside_flash and adds none, and the second target adds page 10,
// which makes four blocks.
TEST(DfuFile, ElementsReachThePageTaskPageByPage) {
    const auto data = pattern(20000, 1);
    const auto file =
        with_suffix(body({TestTarget{{{kBase + 2 * kPage, data}, {0x20000000u, pattern(10, 2)}}},
                          TestTarget{{{kBase + 10 * kPage, pattern(5, 3)}}}}));
    const std::string log = with_storage([&](Storage* storage) {
        Outcome out = check_file(storage, file);
        EXPECT_TRUE(out.fits);
        EXPECT_TRUE(out.crc);
        EXPECT_EQ(out.targets, 2);
        EXPECT_TRUE(out.walked);
        ASSERT_EQ(out.recorded.blocks.size(), 4u);
        EXPECT_EQ(std::get<0>(out.recorded.blocks[0]), 2);
        EXPECT_EQ(std::get<0>(out.recorded.blocks[1]), 3);
        EXPECT_EQ(std::get<0>(out.recorded.blocks[2]), 4);
        EXPECT_EQ(std::get<1>(out.recorded.blocks[2]).size(), 3616u);
        std::vector<uint8_t> joined;
        for (int i = 0; i < 3; i++) {
            const auto& block = std::get<1>(out.recorded.blocks[i]);
            joined.insert(joined.end(), block.begin(), block.end());
        }
        // Joining the three blocks shows that the page split neither drops, repeats nor reorders
        // bytes.
        EXPECT_TRUE(joined == data);
        EXPECT_EQ(std::get<0>(out.recorded.blocks[3]), 10);
        // 0, 40, 81, 100 for the first element; 0, 100 for the skipped one.
        EXPECT_EQ(out.recorded.progress, (std::vector<int>{0, 40, 81, 100, 0, 100, 0, 100}));
    });
    EXPECT_NE(
        log.find(
            "Update task address callback failed for element at 0x20000000, size 10, skipping"),
        std::string::npos);
}

TEST(DfuFile, CorruptFilesFailBeforeAnyPageIsTouched) {
    const auto one = pattern(100, 9);
    const auto good_body = body({TestTarget{{{kBase, one}}}});
    auto bad_crc = with_suffix(good_body);
    // Offset 20 lies in the target prefix, in a field the layout checks do not read. Only the CRC
    // notices the change, so the element check still passes and one target is counted.
    bad_crc[20] ^= 1;
    auto bad_prefix = with_suffix(good_body);
    bad_prefix[1] = 'X';
    auto bad_size = with_suffix(good_body);
    // The extra byte makes the file one longer than the prefix's image size plus 16, which the
    // header check rejects.
    bad_size.insert(bad_size.begin() + 20, 0);

    // `fits`: what the check before the CRC pass says; headers it leaves to
    // the header check, which runs after the CRC pass.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool fits;
        bool crc;
        uint8_t targets;
        // Text that must occur somewhere in the log captured for the case.
        const char* log;
    } cases[] = {
        {"whole-file CRC", bad_crc, true, false, 1, "DFU file CRC mismatch"},
        {"prefix", bad_prefix, true, false, 0, "prefix signature is not DfuSe"},
        {"size not image size + 16", bad_size, true, false, 0, "image size is not the file size"},
        {"device 0x0200", with_suffix(good_body, "0200"), true, true, 0,
         "suffix vendor, product or device mismatch"},
        {"sizes past the end", with_suffix(body({TestTarget{{{kBase, one, 0x7FFFFFF0u}}}})), false,
         true, 1, "element runs past the image"},
        {"later element misaligned",
         with_suffix(body({TestTarget{{{kBase, one}, {kBase + kPage + 4, one}}}})), false, true, 1,
         "element address not page-aligned"},
        {"overlap", with_suffix(body({TestTarget{{{kBase, one}}}, TestTarget{{{kBase, one}}}})),
         false, true, 2, "elements overlap in a flash page"},
    };
    for (const auto& c : cases) {
        // Each case gets its own storage and log, so a message from one case cannot satisfy
        // another.
        const std::string log = with_storage([&](Storage* storage) {
            Outcome out = check_file(storage, c.file);
            EXPECT_EQ(out.fits, c.fits) << c.what;
            EXPECT_EQ(out.crc, c.crc) << c.what;
            EXPECT_EQ(out.targets, c.targets) << c.what;
            EXPECT_FALSE(out.walked) << c.what;
            // In the misaligned case the first element is valid, so an empty list shows that the
            // whole structure is checked before the first block is handed out.
            EXPECT_TRUE(out.recorded.blocks.empty()) << c.what;
        });
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what;
    }
}

// The page task gets 16-bit page numbers: an image across pages 255 and 256
// and one at the flash's last page reach it with their own numbers.
TEST(DfuFile, PagesAbove255ReachThePageTask) {
    with_storage([&](Storage* storage) {
        const uint16_t last = static_cast<uint16_t>(kelo_hal_flash_get_page_count() - 1u);
        // True when the last page ends at or before the free end address, which decides whether
        // page `last` is expected below.
        const bool last_free =
            kBase + (uint32_t(last) + 1) * kPage <= kelo_hal_flash_get_free_end_address();
        const auto file =
            with_suffix(body({TestTarget{{{kBase + 255 * kPage, pattern(kPage + 100, 1)},
                                          {kBase + uint32_t(last) * kPage, pattern(300, 2)}}}}));
        const Outcome out = check_file(storage, file);
        ASSERT_TRUE(out.walked);
        std::vector<int> pages;
        for (const auto& block : out.recorded.blocks)
            pages.push_back(std::get<0>(block));
        // The last page may be the updater's own, which the address rule skips.
        EXPECT_EQ(pages,
                  last_free ? (std::vector<int>{255, 256, last}) : (std::vector<int>{255, 256}));
        // Guards the point of the test: the flash must have at least 512 pages, so `last` cannot
        // fit in 8 bits.
        EXPECT_GE(last, 511);
    });
}

}  // namespace
