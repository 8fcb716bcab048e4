/*
 * Runs crc32_calc_file on files written to the test storage and checks the CRC against zlib, the
 * progress reports, the number of card operations and the result when the card fails. A Progress
 * travels through the callback's context pointer, and record appends each percentage to it in
 * order of arrival. The failure test also walks a manifest reader backwards over the same failing
 * card.
 */
#include "toolbox/crc32_calc_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "toolbox/storage_testing_support.h"
#include "toolbox/update_lib/resources/manifest.h"

using namespace toolbox_test;

namespace {

struct Progress {
    std::vector<int> seen;
};

// `context` must point to a Progress, as the callback's untyped pointer is cast without a check.
void record(uint8_t progress, void* context) {
    static_cast<Progress*>(context)->seen.push_back(progress);
}

TEST(Crc32File, WholeFileWithProgressPerFullChunk) {
    with_storage([](Storage* storage) {
        std::string data(1000, '\0');
        // The fixed seed makes the file contents repeatable.
        std::mt19937 rng(4);
        for (auto& c : data)
            c = static_cast<char>(rng());
        ASSERT_TRUE(device_write(storage, "/ext/crc.bin", data));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        Progress progress;
        uint32_t crc = 0;
        ASSERT_TRUE(crc32_calc_file(file, record, &progress, &crc));
        EXPECT_EQ(crc, static_cast<uint32_t>(
                           ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), 1000)));
        // The one report comes at 512 bytes: 512 * 100 / 1000 is 51 in integers. The pass ends at
        // 1000, not a multiple of 512, so 100 is not reported.
        EXPECT_EQ(progress.seen, std::vector<int>{51});  // the last 488 bytes report nothing
        EXPECT_TRUE(storage_file_eof(file));
        storage_file_free(file);
    });
}

// The pass reads in large sector-aligned chunks (a card command per 60 KiB
// of a file on consecutive clusters) and still reports every 512 bytes.
TEST(Crc32File, ReadsInLargeChunksAndReportsPer512Bytes) {
    with_storage([](Storage* storage) {
        const size_t size = 64 * 1024;
        ASSERT_TRUE(device_write(storage, "/ext/chunks.bin", std::string(size, '\x33')));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/chunks.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        Progress progress;
        uint32_t crc = 0;
        // Taken after writing and opening, so that only the operations of the pass are counted.
        const auto before = storage_test::card()->operations();
        ASSERT_TRUE(crc32_calc_file(file, record, &progress, &crc));
        // 65536 / 61440 is 1 in integers, so the limit is 3 operations. The data needs two reads,
        // 60 KiB and 4 KiB, which leaves one to spare.
        EXPECT_LE(storage_test::card()->operations() - before, size / 61440 + 2);
        // 128 reports: 120 from the first read and 8 from the second. The size is a multiple of
        // 512, so the last one falls on the end of the file and gives 100.
        EXPECT_EQ(progress.seen.size(), size / 512);
        EXPECT_EQ(progress.seen.back(), 100);
        storage_file_free(file);
    });
}

// 48 MiB: position x 100 passes 2^32 at about 41 MiB, so a 32-bit product
// would make the percentage fall back part-way.
TEST(Crc32File, ProgressOfALargeFileOnlyRises) {
    with_storage([](Storage* storage) {
        const size_t size = 48u << 20;
        ASSERT_TRUE(device_write(storage, "/ext/large.bin", std::string(size, '\x5a')));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/large.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        Progress progress;
        uint32_t crc = 0;
        ASSERT_TRUE(crc32_calc_file(file, record, &progress, &crc));
        // An empty list would count as sorted, and back() needs an element, so the test stops here
        // if nothing was reported.
        ASSERT_FALSE(progress.seen.empty());
        // Equal neighbours are allowed: 98304 reports share the values 0 to 100.
        EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
        EXPECT_EQ(progress.seen.back(), 100);
        storage_file_free(file);
    });
}

}  // namespace

namespace {

// A card that starts failing in the middle of a pass: every reader reports
// the failure to its caller instead of halting the device.
TEST(Crc32File, ReadErrorsAreReportedNotFatal) {
    const std::string log = with_storage([](Storage* storage) {
        ASSERT_TRUE(device_write(storage, "/ext/damaged.bin", std::string(256 * 1024, 'c')));
        ASSERT_TRUE(
            device_write(storage, "/ext/Manifest", std::string(40000, '#') + "\nD:a\nD:b\n"));
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        int entries = 0;
        while (resource_manifest_reader_next(reader) != nullptr)
            entries++;
        // The long line of '#' yields no entry. Reading to the end while the card still works
        // gives the later backward walk its starting point.
        EXPECT_EQ(entries, 2);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/damaged.bin", FSAM_READ, FSOM_OPEN_EXISTING));

        // Set relative to the current count, so the setup above is unaffected. The 256 KiB file
        // needs five reads of up to 60 KiB, so the failure falls inside the pass.
        storage_test::card()->faults().fail_after_ops = storage_test::card()->operations() + 1;
        uint32_t crc = 0;
        EXPECT_FALSE(crc32_calc_file(file, nullptr, nullptr, &crc));
        storage_file_free(file);
        // The backward walk over the failing card ends.
        for (int i = 0; i < 10 && resource_manifest_reader_previous(reader) != nullptr; i++) {
        }
        // The loop also stops after ten entries, so this call confirms that the walk has really
        // ended.
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);
        resource_manifest_reader_free(reader);
    });
    // The failures must have come back as return values, without a crash entry in the log.
    EXPECT_EQ(log.find("[CRASH]"), std::string::npos);
}

}  // namespace
