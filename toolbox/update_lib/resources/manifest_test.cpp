// The resource manifest reader over a buffered file stream on the simulated
// card, forwards and backwards.
#include "toolbox/update_lib/resources/manifest.h"

#include <gtest/gtest.h>

#include "toolbox/storage_testing_support.h"

using namespace toolbox_test;

namespace {

const std::string kHash = "00112233445566778899aabbccddeeff";

std::string describe(const ResourceManifestEntry* e) {
    if (e == nullptr)
        return "none";
    static const char* types = "?VTDF";
    std::string out = std::string(1, types[e->type]) + ":" + kelo_string_get_cstr(e->name);
    if (e->type == ResourceManifestEntryTypeFile)
        out += ":" + std::to_string(e->size);
    return out;
}

struct Walk {
    std::vector<std::string> forward, backward;
};

// All entries forwards, then backwards until none (bounded, so that a reader
// that never ends fails the test instead of hanging it).
Walk walk(Storage* storage, const std::string& text) {
    EXPECT_TRUE(device_write(storage, "/ext/Manifest", text));
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    EXPECT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
    Walk w;
    for (int i = 0; i < 100; i++) {
        ResourceManifestEntry* e = resource_manifest_reader_next(reader);
        if (e == nullptr)
            break;
        w.forward.push_back(describe(e));
    }
    for (int i = 0; i < 100; i++) {
        ResourceManifestEntry* e = resource_manifest_reader_previous(reader);
        if (e == nullptr)
            break;
        w.backward.push_back(describe(e));
    }
    resource_manifest_reader_free(reader);
    return w;
}

std::vector<std::string> reversed(std::vector<std::string> v) {
    return {v.rbegin(), v.rend()};
}

TEST(ResourceManifestReader, ForwardsAndBackwards) {
    with_storage([](Storage* storage) {
        const std::vector<std::string> expected = {"V:1",     "T:2",   "D:a",
                                                   "F:a/x:3", "D:a/b", "F:a/b/y:4"};
        const std::string plain =
            "V:1\nT:2\nD:a\nF:" + kHash + ":3:a/x\nD:a/b\nF:" + kHash + ":4:a/b/y\n";
        Walk w = walk(storage, plain);
        EXPECT_EQ(w.forward, expected);
        EXPECT_EQ(w.backward, reversed(expected));

        // Skipped lines of every kind between the entries, CR LF line ends, a
        // trailing blank line and no final line feed: the backward walk still
        // ends, and still sees the last entry.
        const std::string noisy =
            "# comment\r\nV:1\r\n\r\n   \nT:2\nX:9\nD\nD:a\nF:" + kHash.substr(1) +
            ":1:bad\nF:" + kHash + ":3:a/x\nF:" + kHash + ":7\nD:a/b\nD:../up\nF:" + kHash +
            ":4:a/b/y\n" + std::string(3000, 'Z') + "\n\n";
        w = walk(storage, noisy);
        EXPECT_EQ(w.forward, expected);
        EXPECT_EQ(w.backward, reversed(expected));
        w = walk(storage, plain.substr(0, plain.size() - 1));
        EXPECT_EQ(w.forward, expected);
        EXPECT_EQ(w.backward, reversed(expected));

        // Names with ':' stay whole.
        w = walk(storage, "F:" + kHash + ":5:dir/a:b.txt\n");
        EXPECT_EQ(w.forward, std::vector<std::string>{"F:dir/a:b.txt:5"});

        // A size that is no number ends the walk.
        w = walk(storage, "D:a\nF:" + kHash + ":abc:a/x\nD:b\n");
        EXPECT_EQ(w.forward, std::vector<std::string>{"D:a"});
    });
}

TEST(ResourceManifestReader, HashAndRewind) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(
            device_write(storage, "/ext/Manifest", "F:12zz" + kHash.substr(4) + ":9:f\nD:d\n"));
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/NoManifest"));
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        ResourceManifestEntry* e = resource_manifest_reader_next(reader);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->hash[0], 0x12);
        EXPECT_EQ(e->hash[1], 0);
        EXPECT_EQ(describe(resource_manifest_reader_next(reader)), "D:d");
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
        EXPECT_TRUE(resource_manifest_rewind(reader));
        EXPECT_EQ(describe(resource_manifest_reader_next(reader)), "F:f:9");
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);  // nothing before the first
        resource_manifest_reader_free(reader);
    });
}

// A manifest of many blocks: lines of every length cross the backward walk's
// block edges, and an over-long line spans several blocks. Forward steps
// after backward ones continue after the current entry.
TEST(ResourceManifestReader, BackwardAcrossBlocks) {
    with_storage([](Storage* storage) {
        std::string text;
        std::vector<std::string> expected;
        for (int i = 0; i < 700; i++) {
            const std::string name =
                "d/" + std::string(1 + (i * 37) % 180, 'a' + i % 26) + std::to_string(i);
            text += "F:" + kHash + ":" + std::to_string(i) + ":" + name + "\n";
            expected.push_back("F:" + name + ":" + std::to_string(i));
            if (i == 350)
                text += std::string(9000, 'Z') + "\n";
        }
        ASSERT_GT(text.size(), 10u * 4096);
        ASSERT_TRUE(device_write(storage, "/ext/Manifest", text));
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        std::vector<std::string> forward, backward;
        for (ResourceManifestEntry* e;
             forward.size() < 1000 && (e = resource_manifest_reader_next(reader));)
            forward.push_back(describe(e));
        for (ResourceManifestEntry* e;
             backward.size() < 1000 && (e = resource_manifest_reader_previous(reader));)
            backward.push_back(describe(e));
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, reversed(expected));

        while (resource_manifest_reader_next(reader) != nullptr) {
        }
        for (int i = 0; i < 400; i++)
            ASSERT_NE(resource_manifest_reader_previous(reader), nullptr);
        EXPECT_EQ(describe(resource_manifest_reader_next(reader)), expected[301]);
        EXPECT_EQ(describe(resource_manifest_reader_previous(reader)), expected[300]);
        resource_manifest_reader_free(reader);
    });
}

}  // namespace
