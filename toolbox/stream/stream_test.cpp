// File and buffered file streams on the simulated card.
#include "toolbox/stream/stream.h"

#include <gtest/gtest.h>

#include "toolbox/storage_testing_support.h"
#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/file_stream.h"

using namespace toolbox_test;

namespace {

enum class Kind { File, Buffered };

Stream* open_stream(Storage* storage, Kind kind, const char* path, const std::string& content) {
    EXPECT_TRUE(device_write(storage, path, content));
    Stream* s =
        kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
    const bool opened =
        kind == Kind::File
            ? file_stream_open(s, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING)
            : buffered_file_stream_open(s, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    EXPECT_TRUE(opened);
    return s;
}

// Copies the text into a std::string before the KeloString is freed, and hands the result of
// stream_read_line back through `more`, so a test can tell an empty last answer from a line.
std::string line(Stream* s, bool* more) {
    KeloString* str = kelo_string_alloc();
    *more = stream_read_line(s, str);
    std::string out = kelo_string_get_cstr(str);
    kelo_string_free(str);
    return out;
}

TEST(Stream, LinesSearchAndSeekOnBothKinds) {
    with_storage([](Storage* storage) {
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            SCOPED_TRACE(kind == Kind::File ? "file" : "buffered");
            bool more = false;
            Stream* s = open_stream(storage, kind, "/ext/s.txt", "a\r\nb");
            EXPECT_EQ(line(s, &more), "a\n");
            EXPECT_TRUE(more);
            EXPECT_EQ(line(s, &more), "b");
            EXPECT_TRUE(more);
            EXPECT_EQ(line(s, &more), "");
            EXPECT_FALSE(more);
            stream_free(s);

            const std::string long_line = std::string(100, 'x') + "\nnext";
            s = open_stream(storage, kind, "/ext/l.txt", long_line);
            EXPECT_EQ(line(s, &more), std::string(100, 'x') + "\n");
            EXPECT_EQ(stream_tell(s), 101u);
            // Backward from just after a line feed finds that line feed.
            EXPECT_TRUE(stream_seek_to_char(s, '\n', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(s), 100u);
            // Forward for a character that is only at the position: none, position kept.
            EXPECT_FALSE(stream_seek_to_char(s, '\n', StreamDirectionForward));
            EXPECT_EQ(stream_tell(s), 100u);
            EXPECT_TRUE(stream_seek(s, 5, StreamOffsetFromCurrent));
            EXPECT_EQ(stream_tell(s), 105u);
            EXPECT_TRUE(stream_seek(s, -50, StreamOffsetFromCurrent));
            EXPECT_EQ(stream_tell(s), 55u);
            uint8_t byte = 0;
            EXPECT_EQ(stream_read(s, &byte, 1), 1u);
            EXPECT_EQ(byte, 'x');

            // Bounded lines: the rest of an over-long line is read and dropped.
            ASSERT_TRUE(stream_rewind(s));
            KeloString* str = kelo_string_alloc();
            bool too_long = false;
            EXPECT_TRUE(stream_read_line_max(s, str, 10, &too_long));
            EXPECT_TRUE(too_long);
            EXPECT_EQ(std::string(kelo_string_get_cstr(str)), std::string(10, 'x'));
            EXPECT_TRUE(stream_read_line_max(s, str, 10, &too_long));
            EXPECT_FALSE(too_long);
            EXPECT_EQ(std::string(kelo_string_get_cstr(str)), "next");
            kelo_string_free(str);
            stream_free(s);

            s = open_stream(storage, kind, "/ext/z.bin", std::string(700, 'z'));
            EXPECT_FALSE(stream_seek(s, 710, StreamOffsetFromStart));
            EXPECT_EQ(stream_tell(s), 700u);
            EXPECT_FALSE(stream_seek(s, -800, StreamOffsetFromCurrent));
            EXPECT_EQ(stream_tell(s), 0u);
            Stream* out = file_stream_alloc(storage);
            ASSERT_TRUE(file_stream_open(out, "/ext/copy.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(stream_copy(s, out, 1000), 512u);
            stream_free(out);
            stream_free(s);
            EXPECT_EQ(device_read(storage, "/ext/copy.bin"), std::string(512, 'z'));
        }
    });
}

// A short write answers false, which tells the caller that the insertion failed; the context
// argument is not used.
bool insert_abc(Stream* stream, const void*) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>("ABC"), 3) == 3;
}

TEST(Stream, WritesAndDeleteAndInsert) {
    with_storage([](Storage* storage) {
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            SCOPED_TRACE(kind == Kind::File ? "file" : "buffered");
            Stream* s = open_stream(storage, kind, "/ext/d.txt", "0123456789");
            ASSERT_TRUE(stream_seek(s, 2, StreamOffsetFromStart));
            ASSERT_TRUE(stream_delete_and_insert(s, 4, insert_abc, nullptr));
            EXPECT_EQ(stream_tell(s), 5u);
            std::string big(3000, 'w');
            EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>(big.data()), 3000), 3000u);
            EXPECT_EQ(stream_size(s), 3005u);
            if (kind == Kind::Buffered) {
                EXPECT_TRUE(buffered_file_stream_close(s));
            }
            stream_free(s);
            EXPECT_EQ(device_read(storage, "/ext/d.txt"), "01ABC" + big);
            EXPECT_FALSE(device_exists(storage, "/ext/.scratch.pad"));
        }
    });
}

}  // namespace
