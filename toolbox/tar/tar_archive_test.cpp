// Archives from GNU tar and Python's tarfile, plain and inside the compressed
// container, unpacked onto the simulated card; bad archives and unsafe paths.
#include "toolbox/tar/tar_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "microtar.h"
#include "sim/time.h"
#include "toolbox/compress_test_support.h"
#include "toolbox/storage_testing_support.h"

namespace fs = std::filesystem;
using namespace toolbox_test;

namespace {

// Reads the whole file in binary. A file that cannot be opened gives an empty string, not an
// error, so a missing archive shows up later as a failed open on the card.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The assertion returns from this helper and not from its caller: after a failed command gnu_tar
// and python_tar still go on to slurp, with the test already marked as failed.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A resource tree on the host: directories, empty and odd-sized files, a path
// longer than 100 characters.
class TarFixture : public ::testing::Test {
  protected:
    // mkdtemp writes the final name into its argument, so the pattern must be a writable array and
    // not a string literal. The seed is fixed, which gives the same tree on every run.
    void SetUp() override {
        char pattern[] = "/tmp/tar_archive_test_XXXXXX";
        root_ = mkdtemp(pattern);
        tree_ = root_ / "tree";
        std::mt19937 rng(11);
        // Writes one file to the host tree and keeps the same bytes in files_, so the expected
        // content never has to be read back.
        auto put = [&](const std::string& rel, size_t size) {
            std::string data(size, '\0');
            // About three bytes in four come from the eight letters of "resource", the rest are
            // arbitrary bytes. The data therefore has repeats for the compressor to find, yet also
            // holds zeros and line ends that a text-mode step would damage.
            for (auto& c : data)
                c = (rng() % 4) ? "resource"[rng() % 8] : static_cast<char>(rng());
            // For "empty.txt" the parent is tree_ itself, so the first put also makes the root of
            // the tree.
            fs::create_directories((tree_ / rel).parent_path());
            std::ofstream(tree_ / rel, std::ios::binary) << data;
            files_[rel] = data;
        };
        // The sizes probe the 512-byte blocks of the format: 0 has no data block, 512 fills one
        // without padding, and 70000 is 136 blocks plus 368 bytes, so its last block is padded.
        put("empty.txt", 0);
        put("fonts/a.bin", 70000);
        put("fonts/b.bin", 512);
        put("img/icons/x.png", 20001);
        // This path has 60 + 1 + 64 = 125 characters, more than the 100-byte name field holds.
        // ustar has to split it at the slash into prefix and name, while the gnu and pax formats
        // store it in an extra entry.
        put(std::string(60, 'd') + "/" + std::string(60, 'f') + ".dat", 3000);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The format name serves as both tar option and file name. The shell expands the star after
    // the cd, so entry names are relative to the tree and match the keys of files_.
    std::string gnu_tar(const char* format) {
        const fs::path archive = root_ / (std::string(format) + ".tar");
        run("cd " + tree_.string() + " && tar --format=" + format + " --sort=name -cf " +
            archive.string() + " *");
        return slurp(archive);
    }

    // Here `format` is the name of a constant in the tarfile module, such as PAX_FORMAT. Listing
    // the top level is enough because add() descends into directories by itself; sorting makes the
    // entry order repeatable, which os.listdir does not promise.
    std::string python_tar(const char* format) {
        const fs::path archive = root_ / (std::string(format) + ".tar");
        run("cd " + tree_.string() +
            " && python3 -c \"import tarfile,os\n"
            "with tarfile.open('" +
            archive.string() + "','w',format=tarfile." + format +
            ") as t:\n"
            "  for n in sorted(os.listdir('.')): t.add(n)\"");
        return slurp(archive);
    }

    // Unpacks `archive` (written to the card as `name`) into /ext/out and
    // checks every file byte for byte.
    void expect_unpacks(Storage* storage, const std::string& archive, const char* name,
                        TarOpenMode mode) {
        // The destination is the same for every call, so within one with_storage run a later
        // archive is unpacked over the files of the one before.
        const std::string path = std::string("/ext/") + name;
        ASSERT_TRUE(device_write(storage, path, archive));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        TarArchive* tar = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(tar, path.c_str(), mode));
        EXPECT_TRUE(tar_archive_unpack_to(tar, "/ext/out", nullptr));
        // Starting at -1 makes a call that leaves the outputs alone fail the checks below.
        int32_t processed = -1;
        int32_t total = -1;
        EXPECT_TRUE(tar_archive_get_read_progress(tar, &processed, &total));
        // The total counts bytes of the archive as stored on the card. For a compressed archive
        // that is the compressed size, not the size of the tar inside.
        EXPECT_EQ(total, static_cast<int32_t>(archive.size()));
        EXPECT_GT(processed, 0);
        tar_archive_free(tar);
        for (const auto& [rel, data] : files_) {
            // For empty.txt the expected content is an empty string, so the success of the read is
            // checked separately from the bytes.
            bool ok = false;
            EXPECT_TRUE(device_read(storage, "/ext/out/" + rel, &ok) == data)
                << name << ": " << rel;
            EXPECT_TRUE(ok) << name << ": " << rel;
        }
    }

    // root_ holds the tree and the archives made from it, so removing it in TearDown clears
    // everything on the host.
    fs::path root_, tree_;
    // Path relative to the tree, with forward slashes, to the file's content.
    std::map<std::string, std::string> files_;
};

TEST_F(TarFixture, PlainArchivesOfGnuTarAndPythonUnpackByteForByte) {
    const std::string ustar = gnu_tar("ustar"), gnu = gnu_tar("gnu"),
                      pax = python_tar("PAX_FORMAT");
    with_storage([&](Storage* storage) {
        expect_unpacks(storage, ustar, "ustar.tar", TarOpenModeRead);
        expect_unpacks(storage, gnu, "gnu.tar", TarOpenModeRead);
        expect_unpacks(storage, pax, "pax.tar", TarOpenModeRead);
    });
}

TEST_F(TarFixture, CompressedArchivesAtSeveralWindowsUnpackByteForByte) {
    const std::string gnu = gnu_tar("gnu"), ustar = python_tar("USTAR_FORMAT");
    // heatshrink takes both sizes as powers of two: 8 and 4 mean a 256-byte window and matches of
    // up to 16 bytes. The pairs below run from 4 and 3, the smallest heatshrink allows, to 12 and
    // 11, where the lookahead is the largest possible for its window.
    auto compress = [](const std::string& tar, uint8_t window, uint8_t lookahead) {
        const auto bytes = compress_test::container(std::vector<uint8_t>(tar.begin(), tar.end()),
                                                    window, lookahead);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string c84 = compress(gnu, 8, 4), c114 = compress(ustar, 11, 4),
                      c1211 = compress(gnu, 12, 11), c43 = compress(ustar, 4, 3);
    with_storage([&](Storage* storage) {
        expect_unpacks(storage, c84, "a.tar.hs", TarOpenModeReadHeatshrink);
        expect_unpacks(storage, c114, "b.tar.hs", TarOpenModeReadHeatshrink);
        expect_unpacks(storage, c1211, "c.tar.hs", TarOpenModeReadHeatshrink);
        expect_unpacks(storage, c43, "d.tar.hs", TarOpenModeReadHeatshrink);
    });
}

// ---- Hand-made archives -------------------------------------------------

struct Entry {
    std::string name;
    // The ustar type flag: '0' is a regular file, '5' a directory, '2' a symbolic link, and a zero
    // byte the regular file of older archives.
    char type;
    std::string data;
    // Goes before the name with a slash between: prefix "a" and name "deep.txt" make a/deep.txt.
    std::string prefix = "";
};

// Builds ustar headers by hand, so a test can give names and types that the tar tools would change
// or refuse. The block starts as zeros, which ends short text fields and leaves unused ones empty.
std::string make_archive(const std::vector<Entry>& entries, bool finish = true) {
    std::string out;
    for (const auto& e : entries) {
        std::string block(512, '\0');
        memcpy(block.data(), e.name.data(), std::min<size_t>(e.name.size(), 100));
        memcpy(block.data() + 100, "0000644", 7);
        // Eleven octal digits and the closing zero fill the 12-byte field exactly: 200000 bytes
        // become 00000606500.
        snprintf(block.data() + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
        memcpy(block.data() + 136, "00000000000", 11);
        block[156] = e.type;
        if (e.type == '2')
            memcpy(block.data() + 157, "target", 6);
        // The literal is in two pieces because "\000" in one piece would be a single octal escape,
        // and the two version digits would be lost.
        memcpy(block.data() + 257,
               "ustar\0"
               "00",
               8);
        // Copied at full length, so a prefix must fit the 155-byte field.
        memcpy(block.data() + 345, e.prefix.data(), e.prefix.size());
        // The checksum is defined over the header with its own field read as eight spaces, so the
        // spaces must be in place before the sum. Afterwards six digits and a zero replace seven
        // of them and the last space stays, as the format expects.
        memset(block.data() + 148, ' ', 8);
        unsigned sum = 0;
        // Summed as unsigned bytes; plain char may be signed and would make bytes above 127
        // negative.
        for (unsigned char c : block)
            sum += c;
        snprintf(block.data() + 148, 8, "%06o", sum);
        // Pads data to a full block: 5 bytes get 507 zeros. The outer modulo turns the 512 that an
        // empty or exactly filled entry would get into 0.
        out += block + e.data + std::string((512 - e.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of an archive; without them it simply stops after the last
    // entry.
    if (finish)
        out += std::string(1024, '\0');
    return out;
}

struct Filter {
    int calls = 0;
};

// Returning false makes the unpacker leave the entry out. The count shows how many entries it
// asked about.
bool refuse_all(const char* name, bool is_directory, void* context) {
    static_cast<Filter*>(context)->calls++;
    return false;
}

// Unpacks through a fixed archive path that each call overwrites. The checks inside are EXPECT, so
// the handle is freed even after a failed open, and callers get the unpack result alone.
bool unpack(Storage* storage, const std::string& archive, const char* dest = "/ext/out",
            tar_unpack_file_cb filter = nullptr, void* context = nullptr) {
    EXPECT_TRUE(device_write(storage, "/ext/in.tar", archive));
    storage_simply_mkdir(storage, dest);
    TarArchive* tar = tar_archive_alloc(storage);
    EXPECT_TRUE(tar_archive_open(tar, "/ext/in.tar", TarOpenModeRead));
    tar_archive_set_file_callback(tar, filter, context);
    const bool ok = tar_archive_unpack_to(tar, dest, nullptr);
    tar_archive_free(tar);
    return ok;
}

TEST(TarArchive, EntriesOfThePart) {
    const std::string log = with_storage([](Storage* storage) {
        // "/" skipped, a directory before its file, a link skipped with a
        // warning, a pre-POSIX regular file and a prefixed path extracted.
        EXPECT_TRUE(unpack(storage, make_archive({{"/", '5', ""},
                                                  {"a/", '5', ""},
                                                  {"a/b.txt", '0', "hello"},
                                                  {"a/link", '2', ""},
                                                  {"old.txt", '\0', "v7"},
                                                  {"deep.txt", '0', "prefixed", "a"}})));
        EXPECT_EQ(device_read(storage, "/ext/out/a/b.txt"), "hello");
        EXPECT_EQ(device_read(storage, "/ext/out/old.txt"), "v7");
        EXPECT_EQ(device_read(storage, "/ext/out/a/deep.txt"), "prefixed");
        EXPECT_FALSE(device_exists(storage, "/ext/out/a/link"));

        // Both entries reach the filter although the directory was refused first, and a run in
        // which everything is filtered out still counts as a success.
        Filter filter;
        EXPECT_TRUE(unpack(storage, make_archive({{"f/", '5', ""}, {"f/x", '0', "x"}}),
                           "/ext/filtered", refuse_all, &filter));
        EXPECT_EQ(filter.calls, 2);
        EXPECT_FALSE(device_exists(storage, "/ext/filtered/f"));

        // Data ends inside an entry: the run fails, the partial file stays.
        std::string truncated = make_archive({{"t.bin", '0', std::string(5000, 't')}}, false);
        // Keeps the header, which promises 5000 bytes, and the first 3000 bytes of data.
        truncated.resize(512 + 3000);
        EXPECT_FALSE(unpack(storage, truncated, "/ext/trunc"));
        EXPECT_TRUE(device_exists(storage, "/ext/trunc/t.bin"));
    });
    EXPECT_NE(log.find("not extracting unsupported type \"a/link\""), std::string::npos);
    EXPECT_NE(log.find("filter: skipping entry \"f/x\""), std::string::npos);
    EXPECT_NE(log.find("Restoring '/ext/out'"), std::string::npos);
}

// The check before unpacking walks the headers only: a card read of a
// sector or so an entry (about 0.1 ms of device time), never the entries'
// data (200 kB each, 10 ms at the card's bus rate).
TEST(TarArchive, AHeaderWalkReadsNoData) {
    with_storage([](Storage* storage) {
        std::vector<Entry> entries;
        for (int i = 0; i < 12; i++)
            entries.push_back({"f" + std::to_string(i), '0', std::string(200000, 'x')});
        const std::string archive = make_archive(entries);
        ASSERT_TRUE(device_write(storage, "/ext/walk.tar", archive));
        TarArchive* tar = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(tar, "/ext/walk.tar", TarOpenModeRead));
        // Taken after the open, so the card operations of opening are not counted against the
        // walk.
        const auto before = storage_test::card()->operations();
        const sim::Nanoseconds start = sim::now();
        EXPECT_TRUE(tar_archive_check(tar));
        EXPECT_LE(storage_test::card()->operations() - before, entries.size() + 2);
        // 12 entries allow 6 ms, less than the 10 ms that the data of a single entry would take,
        // so reading even one of them through would fail here.
        EXPECT_LT(sim::now() - start,
                  static_cast<sim::Nanoseconds>(entries.size()) * 500 * sim::kMicrosecond);
        tar_archive_free(tar);
    });
}

TEST(TarArchive, PathsLeavingTheDestinationAreRefused) {
    const std::string log = with_storage([](Storage* storage) {
        // Seen from /ext/dest, "a/../../escape.txt" enters a, returns, and then leaves for /ext.
        // The last two use DOS-style forms, a drive prefix and a backslash as separator.
        for (const char* name : {"../escape.txt", "/ext/abs.txt", "a/../../escape.txt",
                                 "C:escape.txt", "..\\escape.txt"}) {
            EXPECT_FALSE(unpack(
                storage, make_archive({{"ok.txt", '0', "fine"}, {name, '0', "evil"}}), "/ext/dest"))
                << name;
        }
        EXPECT_FALSE(device_exists(storage, "/ext/escape.txt"));
        EXPECT_FALSE(device_exists(storage, "/ext/abs.txt"));
        EXPECT_FALSE(device_exists(storage, "/escape.txt"));
        // The good entry comes before the bad one in each archive: a refusal fails the run but
        // does not undo what was already extracted.
        EXPECT_EQ(device_read(storage, "/ext/dest/ok.txt"), "fine");
    });
    EXPECT_NE(log.find("refusing entry \"../escape.txt\""), std::string::npos);
}

TEST(TarArchive, OpenFilesAndTheArchiveItselfAreNotWaitedFor) {
    with_storage([](Storage* storage) {
        // An entry naming the archive: refused, the archive stays intact.
        const std::string self = make_archive({{"self.tar", '0', "overwritten"}});
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/pkg"));
        ASSERT_TRUE(device_write(storage, "/ext/pkg/self.tar", self));
        TarArchive* tar = tar_archive_alloc(storage);
        // The destination is the archive's own directory, so the entry's path is that of the file
        // being read.
        ASSERT_TRUE(tar_archive_open(tar, "/ext/pkg/self.tar", TarOpenModeRead));
        EXPECT_FALSE(tar_archive_unpack_to(tar, "/ext/pkg", nullptr));
        tar_archive_free(tar);
        EXPECT_EQ(device_read(storage, "/ext/pkg/self.tar"), self);

        // A file this thread holds open (in other letter case): bounded
        // attempts, then failure, never a wait for ever.
        File* held = storage_file_alloc(storage);
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        // FAT names ignore letter case, so HELD.TXT in the archive means this open file.
        ASSERT_TRUE(storage_file_open(held, "/ext/out/held.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_FALSE(unpack(storage, make_archive({{"HELD.TXT", '0', "x"}})));
        storage_file_free(held);
    });
}

TEST(TarArchive, OpenModesAndBadContainers) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(device_write(storage, "/ext/x.tar", make_archive({{"a", '0', "a"}})));
        TarArchive* tar = tar_archive_alloc(storage);
        // A value outside the enumerators must be refused, and the handle can still be freed
        // afterwards.
        EXPECT_FALSE(tar_archive_open(tar, "/ext/x.tar", static_cast<TarOpenMode>('x')));
        tar_archive_free(tar);

        // Not the container magic; a window the decoder cannot take.
        for (const std::string& header :
             {std::string("HSDX\x01\x08\x04", 7), std::string("HSDS\x01\x10\x04", 7),
              std::string("HSDS\x01\x08\x08", 7), std::string("HSD", 3)}) {
            // The added bytes keep the file longer than a header, so the refusal comes from the
            // header's content and not from a short file.
            ASSERT_TRUE(device_write(storage, "/ext/x.tar.hs", header + std::string(100, '\0')));
            tar = tar_archive_alloc(storage);
            EXPECT_FALSE(tar_archive_open(tar, "/ext/x.tar.hs", TarOpenModeReadHeatshrink));
            tar_archive_free(tar);
        }

        // A compressed stream cut short fails the run.
        const auto archive = make_archive({{"big.bin", '0', std::string(40000, 'q')}});
        auto container =
            compress_test::container(std::vector<uint8_t>(archive.begin(), archive.end()), 8, 4);
        // The front half keeps the container header, so the open succeeds and the damage is met
        // while unpacking.
        container.resize(container.size() / 2);
        ASSERT_TRUE(device_write(storage, "/ext/cut.tar.hs", container.data(), container.size()));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/cut"));
        tar = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(tar, "/ext/cut.tar.hs", TarOpenModeReadHeatshrink));
        EXPECT_FALSE(tar_archive_unpack_to(tar, "/ext/cut", nullptr));
        tar_archive_free(tar);

        // Write mode: no read progress, the outputs untouched.
        tar = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(tar, "/ext/w.tar", TarOpenModeWrite));
        // Arbitrary values that differ from each other, to show that neither output was written.
        int32_t processed = 7, total = 9;
        EXPECT_FALSE(tar_archive_get_read_progress(tar, &processed, &total));
        EXPECT_EQ(processed, 7);
        EXPECT_EQ(total, 9);
        tar_archive_free(tar);
    });
}

}  // namespace
