/*
 * Exercises the header and element checks on files held in memory, with no storage or flash
 * involved. Each test builds a body, has a suffix appended and passes the bytes through a
 * DfuSource that reads from the vector. The `check` helper chains the two checks as a caller must,
 * headers first for the target count, then elements against a simulated flash. Switching the
 * address rule off lets cases reach the page checks that the rule would otherwise bypass by
 * skipping the element.
 */
#include "toolbox/update_lib/dfu_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "toolbox/crc32_calc.h"
#include "toolbox/update_lib/dfu_test_support.h"

using namespace dfu_test;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;
// Matches the vendor, product and default device that with_suffix writes, so a file fails on
// identity only when a test asks for another device.
constexpr DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};

// Follows the DfuReadAt contract by answering the number of bytes copied, fewer at the end of the
// data. The offset test comes first because the subtraction below would otherwise wrap.
uint32_t mem_read(void* context, uint32_t offset, void* buffer, uint32_t size) {
    const auto* data = static_cast<const std::vector<uint8_t>*>(context);
    if (offset >= data->size())
        return 0;
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(data->size() - offset));
    memcpy(buffer, data->data() + offset, n);
    return n;
}

// The source borrows the vector, which must outlive it and keep its size. The const_cast only fits
// the void pointer, as mem_read casts back to const.
DfuSource source_of(const std::vector<uint8_t>& data) {
    return DfuSource{mem_read, const_cast<std::vector<uint8_t>*>(&data),
                     static_cast<uint32_t>(data.size())};
}

// A 4 MiB flash: pages 0 to 511, every one of them a page task can name.
int32_t page_number_4m(uint32_t address) {
    // The end is exclusive: 512 pages of 8192 bytes put the first refused address at 0x08400000.
    if (address < kBase || address >= kBase + 512 * kPage)
        return -1;
    return static_cast<int32_t>((address - kBase) / kPage);
}

// A 2 MiB part: pages 0 to 255.
int32_t page_number_2m(uint32_t address) {
    if (address < kBase || address >= kBase + 256 * kPage)
        return -1;
    return static_cast<int32_t>((address - kBase) / kPage);
}

// Follows the 4 MiB part whatever page function `check` is given, so the tests for the smaller
// part turn the rule off.
bool inside_flash(uint32_t address) {
    return page_number_4m(address) >= 0;
}

// Returns the first error of either check. A header error ends it early, because `targets` is not
// set then.
DfuLayoutResult check(const std::vector<uint8_t>& file, bool with_rule = true,
                      int32_t (*page_number)(uint32_t) = page_number_4m) {
    const DfuSource source = source_of(file);
    uint8_t targets = 0;
    DfuLayoutResult result = dfu_layout_check_headers(&source, &kParams, &targets);
    if (result != DfuLayoutOk)
        return result;
    const DfuFlashGeometry geometry = {kPage, page_number, with_rule ? inside_flash : nullptr};
    DfuElement failed = {};
    return dfu_layout_check_elements(&source, targets, &geometry, &failed);
}

// Walks the same file twice, once through the full check and once by hand with the cursor, to
// confirm the target and element indices. The 20000 bytes occupy pages 0 to 2, so the elements at
// pages 4 and 10 do not overlap them.
TEST(DfuLayout, FilesSuffixedByDfuSuffixPass) {
    const auto file = with_suffix(
        body({TestTarget{{{kBase, pattern(20000, 1)}, {kBase + 4 * kPage, pattern(5, 2)}}},
              TestTarget{{{kBase + 10 * kPage, pattern(kPage, 3)}}}}));
    // The suffix CRC that dfu-suffix writes makes the whole file's CRC all ones.
    EXPECT_EQ(crc32_calc_buffer(0, file.data(), file.size()), 0xFFFFFFFFu);
    EXPECT_EQ(check(file), DfuLayoutOk);

    const DfuSource source = source_of(file);
    DfuCursor cursor;
    dfu_layout_cursor_init(&cursor, source.size, 2);
    DfuElement e;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> seen;
    // The loop ends on any result but Ok, so an early error shows up as missing entries in `seen`.
    while (dfu_layout_next_element(&source, &cursor, &e) == DfuLayoutOk) {
        seen.emplace_back(e.target, e.index, e.address, e.size);
    }
    EXPECT_EQ(seen, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
                        {0, 0, kBase, 20000},
                        {0, 1, kBase + 4 * kPage, 5},
                        {1, 0, kBase + 10 * kPage, kPage}}));
}

TEST(DfuLayout, CorruptionsAreRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> one = pattern(100, 9);
    const auto good_body = body({TestTarget{{{kBase, one}}}});
    // The edits below come after the suffix was written and so spoil the CRC too. The layout
    // checks do not compute it, which lets the specific result show.
    auto bad_signature = with_suffix(good_body);
    bad_signature[0] = 'd';
    auto bad_version = with_suffix(good_body);
    bad_version[5] = 2;
    auto bad_length = with_suffix(good_body);
    // Five bytes from the end is byte 11 of the 16-byte suffix, its length field.
    bad_length[bad_length.size() - 5] = 15;
    auto bad_image_size = with_suffix(good_body);
    // Inserted in front of the suffix, so the last 16 bytes still form a valid one and only the
    // size comparison can fail.
    bad_image_size.insert(bad_image_size.end() - 16, 0);  // one byte more than the prefix says

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        DfuLayoutResult expected;
        // Set to false where the rule would hide the expected result. An element running from page
        // 511 into page 512 has its last byte refused by inside_flash, so with the rule it would
        // be skipped and the file accepted.
        bool with_rule = true;
    } cases[] = {
        {"too short", std::vector<uint8_t>(20, 0), DfuLayoutTooShort},
        {"prefix signature", bad_signature, DfuLayoutBadSignature},
        {"prefix version", bad_version, DfuLayoutBadVersion},
        {"image size", bad_image_size, DfuLayoutBadImageSize},
        {"suffix length", bad_length, DfuLayoutBadSuffixLength},
        {"bcdDFU", with_suffix(good_body, "ffff", "0100"), DfuLayoutBadBcdDfu},
        {"device 0x0200", with_suffix(good_body, "0200"), DfuLayoutIdentityMismatch},
        {"no targets", with_suffix(body({})), DfuLayoutNoTargets},
        {"more targets than present", with_suffix(body({TestTarget{{{kBase, one}}}}, 2)),
         DfuLayoutTargetPastEnd},
        {"element count 2^31", with_suffix(body({TestTarget{{{kBase, one}}, 0x80000000u}})),
         DfuLayoutElementPastEnd},
        {"element size past the end", with_suffix(body({TestTarget{{{kBase, one, 0xFFFFFFF0u}}}})),
         DfuLayoutElementPastEnd},
        {"bytes after the last target", with_suffix(body({TestTarget{{{kBase, one}}}}, 0, 3)),
         DfuLayoutTrailingBytes},
        {"later element misaligned",
         with_suffix(body({TestTarget{{{kBase, one}, {kBase + 3 * kPage + 16, one}}}})),
         DfuLayoutMisaligned},
        {"empty element", with_suffix(body({TestTarget{{{kBase, {}}}}})), DfuLayoutEmptyElement},
        {"address plus size wraps",
         with_suffix(body({TestTarget{{{0xFFFFE000u, pattern(kPage + 1, 1)}}}})),
         DfuLayoutAddressWraps, false},
        {"element crossing past page 511",
         with_suffix(body({TestTarget{{{kBase + 511 * kPage, pattern(kPage + 1, 4)}}}})),
         DfuLayoutOutsideFlash, false},
        {"overlapping elements",
         with_suffix(body({TestTarget{{{kBase, pattern(kPage + 1, 1)}, {kBase + kPage, one}}}})),
         DfuLayoutOverlap},
        {"overlap across targets",
         with_suffix(body(
             {TestTarget{{{kBase + 2 * kPage, one}}}, TestTarget{{{kBase + 2 * kPage, one}}}})),
         DfuLayoutOverlap},
        {"outside the flash without a rule", with_suffix(body({TestTarget{{{0x20000000u, one}}}})),
         DfuLayoutOutsideFlash, false},
        {"outside the flash, skipped by the rule",
         with_suffix(body({TestTarget{{{0x20000000u, one}}}})), DfuLayoutOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.file, c.with_rule), c.expected) << c.what;
    }
}

// Page numbers are 16 bits wide: pages 255, 256 and 511 of a 4 MiB part
// are accepted, and a 2 MiB part refuses what lies beyond its page 255.
TEST(DfuLayout, PagesAbove255AndTheEndOfASmallerPart) {
    const auto one = pattern(16, 7);
    // The first element is one byte longer than a page and so takes pages 255 and 256. The next
    // starts at 257, directly after it without overlap.
    const auto upper = with_suffix(body({TestTarget{{{kBase + 255 * kPage, pattern(kPage + 1, 5)},
                                                     {kBase + 257 * kPage, one},
                                                     {kBase + 511 * kPage, one}}}}));
    EXPECT_EQ(check(upper, false), DfuLayoutOk);
    // The first element begins on the last page of the smaller part, but its last byte lies on
    // page 256, where page_number_2m answers -1.
    EXPECT_EQ(check(upper, false, page_number_2m), DfuLayoutOutsideFlash);
    const auto low = with_suffix(body({TestTarget{{{kBase + 255 * kPage, one}}}}));
    EXPECT_EQ(check(low, false, page_number_2m), DfuLayoutOk);
}

}  // namespace
