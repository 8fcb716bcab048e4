// Archives written by GNU tar and Python's tarfile read back byte for byte;
// malformed headers end in their error, never in a loop or a truncated name.
#include "microtar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An in-memory archive serving as the stream behind mem_ops. Changed only through the three
// functions below, `pos` never passes data.size().
struct MemorySource {
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t seeks = 0;
};

int mem_read(void* stream, void* data, unsigned size) {
    auto* src = static_cast<MemorySource*>(stream);
    // A request is met in full or refused with `pos` unchanged, as the operations table demands. A
    // header cut short therefore ends in MTAR_EREADFAIL, not in a partly filled block.
    if (src->pos + size > src->data.size())
        return MTAR_EREADFAIL;
    memcpy(data, src->data.data() + src->pos, size);
    src->pos += size;
    return static_cast<int>(size);
}

int mem_write(void* stream, const void* data, unsigned size) {
    auto* src = static_cast<MemorySource*>(stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Bytes go to the end of the vector whatever `pos` is, which suits an archive written front to
    // back into an empty source; a write after seeking backwards would not overwrite anything.
    src->data.insert(src->data.end(), bytes, bytes + size);
    src->pos += size;
    return static_cast<int>(size);
}

int mem_seek(void* stream, unsigned offset) {
    auto* src = static_cast<MemorySource*>(stream);
    src->seeks++;
    // An offset equal to the size is allowed: skipping the last entry of an archive without end
    // blocks succeeds, and the next header read reports the failure.
    if (offset > src->data.size())
        return MTAR_ESEEKFAIL;
    src->pos = offset;
    return 0;
}

// No test calls mtar_close, so the close slot can stay null.
const mtar_ops_t mem_ops = {mem_read, mem_write, mem_seek, nullptr};

struct Entry {
    unsigned type;
    std::string data;
};

// Drains one entry into the map behind `arg`. A non-zero result stops mtar_foreach and reaches the
// caller of read_all. If a name occurs twice, the later entry replaces the earlier one.
int collect(mtar_t* tar, const mtar_header_t* h, void* arg) {
    auto* out = static_cast<std::map<std::string, Entry>*>(arg);
    std::string data;
    // 700 is not a multiple of 512, so reads straddle block boundaries: a 777-byte entry arrives
    // as 700 and then 77 bytes.
    char buf[700];
    while (!mtar_eof_data(tar)) {
        const int n = mtar_read_data(tar, buf, sizeof(buf));
        // A zero count before the end of the data would keep this loop spinning, so it becomes an
        // error.
        if (n <= 0)
            return n == 0 ? MTAR_EFAILURE : n;
        data.append(buf, n);
    }
    (*out)[h->name] = Entry{h->type, data};
    return 0;
}

// Entries gathered before an error stay in `out`, so a test can check that a refused entry was
// never delivered.
int read_all(std::vector<uint8_t> bytes, std::map<std::string, Entry>* out) {
    MemorySource src{std::move(bytes)};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &mem_ops, &src);
    return mtar_foreach(&tar, collect, out);
}

// A file that cannot be opened gives an empty vector, so its absence shows only in what the caller
// does with the bytes.
std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A failed ASSERT leaves only this function: the calling test is marked as failed but goes on with
// its next statement.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class TarPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/microtar_test_XXXXXX";
        root_ = mkdtemp(pattern);
        tree_ = root_ / "tree";
        std::mt19937 rng(7);
        auto put = [&](const std::string& rel, size_t size) {
            std::string data(size, '\0');
            for (auto& c : data)
                c = static_cast<char>(rng());
            fs::create_directories((tree_ / rel).parent_path());
            // The temporary stream is closed at the end of this statement, so the bytes are in the
            // file before a tar command reads it.
            std::ofstream(tree_ / rel, std::ios::binary) << data;
            files_[rel] = data;
        };
        put("empty.txt", 0);
        put("one", 1);
        put("sub/block.bin", 512);
        // One byte past a block: 511 bytes of padding follow the data in the archive.
        put("sub/block_plus.bin", 513);
        put("sub/deep/big.bin", 100000);
        // 100 characters exactly, then a path that needs the ustar prefix or a
        // long-name record.
        put(std::string(96, 'n') + ".txt", 10);
        // 70 + 1 + 60 + 4 = 135 characters. Split at the slash, this is a 70-character prefix and
        // a 64-character name, within ustar's limits of 155 and 100.
        put(std::string(70, 'p') + "/" + std::string(60, 'q') + ".dat", 777);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Checks that what SetUp wrote is present, not that nothing else is: the directory of the long
    // path is also in `got` and is ignored. A missing entry ends the function before `it` is
    // dereferenced.
    void expect_tree(const std::map<std::string, Entry>& got) {
        for (const auto& [rel, data] : files_) {
            auto it = got.find(rel);
            ASSERT_NE(it, got.end()) << rel;
            EXPECT_EQ(it->second.type, unsigned(MTAR_TREG)) << rel;
            // Comparing inside EXPECT_TRUE keeps up to 100000 random bytes out of a failure
            // message.
            EXPECT_TRUE(it->second.data == data) << rel;
        }
        for (const char* dir : {"sub/", "sub/deep/"}) {
            auto it = got.find(dir);
            ASSERT_NE(it, got.end()) << dir;
            EXPECT_EQ(it->second.type, unsigned(MTAR_TDIR));
        }
    }

    fs::path root_, tree_;
    std::map<std::string, std::string> files_;
};

TEST_F(TarPeers, GnuTarFormats) {
    for (const char* format : {"ustar", "gnu", "pax"}) {
        const fs::path archive = root_ / (std::string(format) + ".tar");
        // Changing into the tree and letting the shell expand * stores bare relative names, which
        // match the keys of files_; archiving "." would put "./" before them.
        run("cd " + tree_.string() + " && tar --format=" + format + " -cf " + archive.string() +
            " --sort=name *");
        std::map<std::string, Entry> got;
        ASSERT_EQ(read_all(slurp(archive), &got), 0) << format;
        SCOPED_TRACE(format);
        expect_tree(got);
    }
}

TEST_F(TarPeers, PythonTarfileFormats) {
    for (const char* format : {"USTAR_FORMAT", "GNU_FORMAT", "PAX_FORMAT"}) {
        const fs::path archive = root_ / (std::string(format) + ".tar");
        // listdir gives bare names, as the keys of files_ need, and t.add descends into
        // directories by itself.
        run("cd " + tree_.string() +
            " && python3 -c \"import tarfile,os\n"
            "with tarfile.open('" +
            archive.string() + "','w',format=tarfile." + format +
            ") as t:\n"
            "  for n in sorted(os.listdir('.')): t.add(n)\"");
        std::map<std::string, Entry> got;
        ASSERT_EQ(read_all(slurp(archive), &got), 0) << format;
        SCOPED_TRACE(format);
        expect_tree(got);
    }
}

TEST_F(TarPeers, PaxPathBeyondTheLimitIsRefused) {
    // A pax 'path' of 300 characters cannot be represented: an error, not a
    // shortened name.
    const fs::path archive = root_ / "long.tar";
    run("cd " + root_.string() +
        " && python3 -c \"import tarfile,io\n"
        "with tarfile.open('long.tar','w',format=tarfile.PAX_FORMAT) as t:\n"
        "  i=tarfile.TarInfo('d/'+'z'*300); i.size=3; t.addfile(i, io.BytesIO(b'abc'))\"");
    std::map<std::string, Entry> got;
    EXPECT_EQ(read_all(slurp(archive), &got), MTAR_ENAMETOOLONG);
    // The error has to come before the callback runs, so not even a shortened name may reach the
    // map.
    EXPECT_TRUE(got.empty());
}

TEST_F(TarPeers, WrittenArchivesReadBackWithGnuTar) {
    MemorySource out;
    mtar_t tar;
    mtar_init(&tar, MTAR_WRITE, &mem_ops, &out);
    const std::string long_name = std::string(70, 'p') + "/" + std::string(60, 'q') + ".dat";
    ASSERT_EQ(mtar_write_dir_header(&tar, "sub/"), 0);
    ASSERT_EQ(mtar_write_file_header(&tar, "sub/block_plus.bin", 513), 0);
    // The key must be spelled as in SetUp: operator[] would insert an empty string for an unknown
    // one, and 513 bytes would be read from it.
    ASSERT_EQ(mtar_write_data(&tar, files_["sub/block_plus.bin"].data(), 513), 0);
    ASSERT_EQ(mtar_write_file_header(&tar, long_name.c_str(), 777), 0);
    ASSERT_EQ(mtar_write_data(&tar, files_[long_name].data(), 700), 0);
    // The entry's data is split over two calls, so padding may follow only the second one, after
    // byte 777.
    ASSERT_EQ(mtar_write_data(&tar, files_[long_name].data() + 700, 77), 0);
    EXPECT_EQ(mtar_write_data(&tar, "x", 1), MTAR_EFAILURE);  // past the announced size
    ASSERT_EQ(mtar_finalize(&tar), 0);
    const fs::path archive = root_ / "written.tar";
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<char*>(out.data.data()), out.data.size());
    fs::create_directories(root_ / "x");
    run("tar -xf " + archive.string() + " -C " + (root_ / "x").string());
    EXPECT_TRUE(slurp(root_ / "x/sub/block_plus.bin") ==
                std::vector<uint8_t>(files_["sub/block_plus.bin"].begin(),
                                     files_["sub/block_plus.bin"].end()));
    EXPECT_TRUE(slurp(root_ / "x" / long_name) ==
                std::vector<uint8_t>(files_[long_name].begin(), files_[long_name].end()));
}

// ---- Malformed headers ----------------------------------------------------

std::vector<uint8_t> header_block(const std::string& name, const char* size_field,
                                  char type = '0') {
    // Builds a ustar header with its checksum field still zero; seal must come after the last
    // change to the block. Names are cut at the field's 100 bytes.
    std::vector<uint8_t> block(512, 0);
    memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
    memcpy(block.data() + 100, "0000644", 8);
    memcpy(block.data() + 108, "0000000", 8);
    memcpy(block.data() + 116, "0000000", 8);
    // Copied without a terminator: a shorter text is ended by the block's zeros, while 12 digits
    // fill the field completely.
    memcpy(block.data() + 124, size_field, std::min<size_t>(strlen(size_field), 12));
    memcpy(block.data() + 136, "00000000000", 12);
    block[156] = static_cast<uint8_t>(type);
    // The literal is in two pieces because "\000" would be read as a single octal escape, losing
    // both version digits.
    memcpy(block.data() + 257,
           "ustar\0"
           "00",
           8);
    return block;
}

void seal(std::vector<uint8_t>* block) {
    // The checksum is defined over the block with its own field taken as eight spaces, so they
    // must be in place before summing.
    memset(block->data() + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (*block)[i];
    // Six octal digits are enough, since 512 * 255 = 130560 is 377000 in octal. The terminator
    // takes the seventh byte and the eighth stays a space.
    snprintf(reinterpret_cast<char*>(block->data()) + 148, 8, "%06o", sum);
}

std::vector<uint8_t> archive_of(std::vector<std::vector<uint8_t>> blocks, int zero_blocks = 2) {
    std::vector<uint8_t> out;
    for (auto& b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    // With zero_blocks = 0 the archive simply stops after the last given block, which is how the
    // truncated cases are made.
    out.resize(out.size() + 512 * zero_blocks, 0);
    return out;
}

std::vector<uint8_t> sealed(std::vector<uint8_t> block) {
    seal(&block);
    return block;
}

// The fill also covers the padding after a short entry, so reading past the entry's size would
// show up as extra characters.
std::vector<uint8_t> data_block(char fill, size_t size = 512) {
    return std::vector<uint8_t>(size, fill);
}

TEST(MicrotarHeaders, MalformedInputsEndInTheirError) {
    auto bad_sum = sealed(header_block("a", "00000000001"));
    bad_sum[0] = 'b';
    auto no_digits = header_block("a", "00000000001");
    memset(no_digits.data() + 148, ' ', 8);
    // The block is not all zeros, so it must count as a bad checksum and not as the end of the
    // archive.
    auto sum_zero_first = sealed(header_block("a", "00000000001"));
    sum_zero_first[148] = 0;
    auto size_unterminated = header_block("a", "00000000001");
    memcpy(size_unterminated.data() + 124, "000000000001", 12);
    memcpy(size_unterminated.data() + 136, "x", 1);  // would be read as more digits
    seal(&size_unterminated);
    auto base256_huge = header_block("a", "");
    // The high bit marks a base-256 number, most significant byte first. Five bytes follow offset
    // 130 in the field, so a 1 there is worth 256^5 = 2^40.
    base256_huge[124] = 0x80;
    base256_huge[130] = 0x01;  // 2^40
    seal(&base256_huge);
    // Octal 1750 is 1000 bytes, which the two data blocks of 1024 bytes in its case can hold; only
    // the length of the name is at fault.
    std::vector<uint8_t> long_name_record =
        sealed(header_block("././@LongLink", "00000001750", 'L'));

    // Sizes are octal. 37777777000 is 2^32 - 512: added to the data start at 512 it gives 2^32,
    // which is 0 in 32 bits and would lead back to the first header forever. In the padding case
    // the source ends at 512 + 100 = 612, so seeking to the next header at 1024 fails.
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        int expected;
    } cases[] = {
        {"checksum mismatch", archive_of({bad_sum, data_block('x')}), MTAR_EBADCHKSUM},
        {"checksum without digits", archive_of({no_digits, data_block('x')}), MTAR_EBADCHKSUM},
        {"checksum field starting with zero", archive_of({sum_zero_first, data_block('x')}),
         MTAR_EBADCHKSUM},
        {"size of 2^32 - 512 wraps the next offset",
         archive_of({sealed(header_block("a", "37777777000")), data_block('x')}), MTAR_EBADHEADER},
        {"size past 4 GiB", archive_of({sealed(header_block("a", "777777777777"))}),
         MTAR_EBADHEADER},
        {"size field with junk", archive_of({sealed(header_block("a", "12x"))}), MTAR_EBADHEADER},
        {"size without terminator", archive_of({size_unterminated, data_block('x')}),
         MTAR_ESUCCESS},
        {"base-256 size past 4 GiB", archive_of({base256_huge}), MTAR_EBADHEADER},
        {"data larger than the archive", archive_of({sealed(header_block("a", "00000010000"))}, 0),
         MTAR_EREADFAIL},
        {"truncated inside the padding",
         archive_of({sealed(header_block("a", "1")), data_block('x', 100)}, 0), MTAR_ESEEKFAIL},
        {"truncated at a header",
         archive_of(
             {sealed(header_block("a", "1")), data_block('x'), std::vector<uint8_t>(300, 'h')}, 0),
         MTAR_EREADFAIL},
        {"no end blocks", archive_of({sealed(header_block("a", "1")), data_block('x')}, 0),
         MTAR_EREADFAIL},
        {"one end block", archive_of({sealed(header_block("a", "1")), data_block('x')}, 1),
         MTAR_EREADFAIL},
        {"lone zero block before data",
         archive_of(
             {std::vector<uint8_t>(512, 0), sealed(header_block("a", "1")), data_block('x')}),
         MTAR_EBADHEADER},
        {"long name longer than 255", archive_of({long_name_record, data_block('n', 1024)}),
         MTAR_ENAMETOOLONG},
        {"long-name record without data",
         archive_of({sealed(header_block("././@LongLink", "0", 'L')),
                     sealed(header_block("a", "1")), data_block('x')}),
         MTAR_EBADHEADER},
        {"long-name record at the end",
         archive_of({sealed(header_block("././@LongLink", "00000000004", 'L')), data_block('n')}),
         MTAR_EBADHEADER},
    };
    for (auto& c : cases) {
        std::map<std::string, Entry> got;
        EXPECT_EQ(read_all(c.archive, &got), c.expected) << c.what;
    }
}

TEST(MicrotarHeaders, FullLengthFieldsWithoutTerminators) {
    // A name filling all 100 bytes, and a 155-byte prefix plus a 99-byte name
    // (255 characters, the limit); a 100-byte name with that prefix is refused.
    auto full_name = sealed(header_block(std::string(100, 'a'), "1"));
    // 155 + 1 + 99 = 255 characters just fit; the 100-character name below makes it 256.
    auto prefixed = header_block(std::string(99, 'b'), "1");
    memset(prefixed.data() + 345, 'c', 155);
    seal(&prefixed);
    auto too_long = header_block(std::string(100, 'b'), "1");
    memset(too_long.data() + 345, 'c', 155);
    seal(&too_long);

    std::map<std::string, Entry> got;
    ASSERT_EQ(read_all(archive_of({full_name, data_block('x'), prefixed, data_block('y')}), &got),
              0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.count(std::string(100, 'a')), 1u);
    EXPECT_EQ(got.count(std::string(155, 'c') + "/" + std::string(99, 'b')), 1u);
    EXPECT_EQ(got[std::string(100, 'a')].data, "x");

    got.clear();
    EXPECT_EQ(read_all(archive_of({too_long, data_block('x')}), &got), MTAR_ENAMETOOLONG);
    EXPECT_TRUE(got.empty());
}

TEST(MicrotarHeaders, ReadsNeverPassTheEntryAndNextSkipsUnreadData) {
    auto archive = archive_of({sealed(header_block("a", "1200")), data_block('a', 1024),
                               sealed(header_block("b", "3")), data_block('b')});
    MemorySource src{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &mem_ops, &src);
    mtar_header_t h;
    ASSERT_EQ(mtar_read_header(&tar, &h), 0);
    EXPECT_EQ(h.size, 640u);
    char buf[1000];
    EXPECT_EQ(mtar_read_data(&tar, buf, 10), 10);
    // The position is 512 + 10 = 522. The 640-byte entry occupies two blocks, so the next header
    // is at 512 + 1024 = 1536.
    ASSERT_EQ(mtar_next(&tar), 0);  // 406 bytes left unread
    ASSERT_EQ(mtar_read_header(&tar, &h), 0);
    EXPECT_STREQ(h.name, "b");
    // The buffer has room for 1000 bytes, but the count stops at the entry's 3 and leaves the
    // padding unread.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof(buf)), 3);
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof(buf)), 0);
    EXPECT_TRUE(mtar_eof_data(&tar));
    ASSERT_EQ(mtar_next(&tar), 0);
    // Read directly, the end of the archive is an error code; mtar_foreach turns it into 0.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
}

}  // namespace
