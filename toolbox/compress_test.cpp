#include "toolbox/compress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heatshrink_decoder.h"
#include "toolbox/compress_test_support.h"
#include "toolbox/firmware_testing.h"

using compress_test::container;
using compress_test::sample_payload;
using toolbox_test::on_device;

namespace {

// Compressed input from memory, at most `chunk` bytes per call.
struct Source {
    std::vector<uint8_t> data;
    // Starts behind the header, because the decoder expects the bare heatshrink stream.
    size_t pos = HEATSHRINK_STREAM_HEADER_SIZE;
    size_t chunk = SIZE_MAX;
    // Lets a test prove that an operation did not ask for input.
    size_t calls = 0;
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    s->calls++;
    // The smallest limit wins: 64 bytes requested with a chunk of 1 gives 1. At the end of the
    // data it is 0, which tells the decoder that there is no more input.
    size_t n = std::min({size, s->chunk, s->data.size() - s->pos});
    memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

// The header is parsed directly from the data, so the Source's position is not moved. The decoder
// keeps the pointer, so `source` must outlive it.
CompressStreamDecoder* open_decoder(Source* source, uint16_t input_buffer = 16384) {
    HeatshrinkStreamHeader header;
    EXPECT_TRUE(compress_heatshrink_header_parse(source->data.data(), &header));
    CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, input_buffer};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, source);
}

TEST(CompressHeader, LimitsOfTheDecoder) {
    struct Case {
        uint8_t bytes[7];
        bool valid;
    } cases[] = {
        {{'H', 'S', 'D', 'S', 1, 8, 4}, true},
        {{'H', 'S', 'D', 'S', 0, 4, 3}, true},
        {{'H', 'S', 'D', 'S', 9, 15, 14}, true},  // version not examined
        {{'H', 'S', 'D', 'X', 1, 8, 4}, false},
        {{'S', 'D', 'S', 'H', 1, 8, 4}, false},
        {{'H', 'S', 'D', 'S', 1, 3, 2}, false},
        {{'H', 'S', 'D', 'S', 1, 16, 4}, false},
        {{'H', 'S', 'D', 'S', 1, 8, 2}, false},
        {{'H', 'S', 'D', 'S', 1, 8, 8}, false},  // lookahead equal to the window
        {{'H', 'S', 'D', 'S', 1, 8, 9}, false},
    };
    for (const auto& c : cases) {
        HeatshrinkStreamHeader header;
        EXPECT_EQ(compress_heatshrink_header_parse(c.bytes, &header), c.valid)
            << int(c.bytes[5]) << "/" << int(c.bytes[6]);
        if (c.valid) {
            EXPECT_EQ(header.magic, HEATSHRINK_STREAM_MAGIC);
            EXPECT_EQ(header.window_sz2, c.bytes[5]);
        }
    }
}

TEST(CompressDecoder, RealEncoderAtSeveralSizesAndFeedRates) {
    on_device([&] {
        const auto payload = sample_payload(100000, 3);
        struct Params {
            uint8_t window, lookahead;
        };
        for (Params p : {Params{8, 4}, Params{4, 3}, Params{10, 5}, Params{12, 11}}) {
            const auto compressed = container(payload, p.window, p.lookahead);
            for (size_t chunk : {size_t{1}, size_t{777}, SIZE_MAX}) {
                Source source{compressed};
                source.chunk = chunk;
                CompressStreamDecoder* decoder = open_decoder(&source, chunk == 1 ? 64 : 16384);
                std::vector<uint8_t> out(payload.size());
                for (size_t at = 0; at < out.size(); at += 512) {
                    ASSERT_TRUE(compress_stream_decoder_read(
                        decoder, out.data() + at, std::min<size_t>(512, out.size() - at)))
                        << int(p.window) << "/" << int(p.lookahead) << " chunk " << chunk << " at "
                        << at;
                }
                EXPECT_TRUE(out == payload)
                    << int(p.window) << "/" << int(p.lookahead) << " chunk " << chunk;
                EXPECT_EQ(compress_stream_decoder_position(decoder), payload.size());
                // The payload is used up: one more byte is an error, not a hang.
                uint8_t extra;
                EXPECT_FALSE(compress_stream_decoder_read(decoder, &extra, 1));
                compress_stream_decoder_free(decoder);
            }
        }
    });
}

TEST(CompressDecoder, SeekAndRewind) {
    on_device([&] {
        const auto payload = sample_payload(100000, 5);
        Source source{container(payload, 8, 4)};
        CompressStreamDecoder* decoder = open_decoder(&source);
        const size_t calls = source.calls;
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 0));
        EXPECT_EQ(source.calls, calls);  // nothing decoded

        ASSERT_TRUE(compress_stream_decoder_seek(decoder, 40000));
        std::vector<uint8_t> out(1000);
        ASSERT_TRUE(compress_stream_decoder_read(decoder, out.data(), out.size()));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), payload.begin() + 40000));

        // Rewinding resets the decoder alone, so the test has to put the source back itself before
        // the next read.
        source.pos = HEATSHRINK_STREAM_HEADER_SIZE;
        EXPECT_TRUE(compress_stream_decoder_rewind(decoder));
        EXPECT_EQ(compress_stream_decoder_position(decoder), 0u);
        ASSERT_TRUE(compress_stream_decoder_read(decoder, out.data(), out.size()));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), payload.begin()));
        // The position is 1000 here, so this decodes the whole remainder and fails on the one byte
        // beyond it.
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, payload.size() + 1));
        compress_stream_decoder_free(decoder);
    });
}

TEST(CompressDecoder, TruncatedAndCorruptStreamsEndWithFalse) {
    on_device([&] {
        const auto payload = sample_payload(50000, 9);
        const auto whole = container(payload, 10, 4);
        for (size_t cut : {size_t{7}, size_t{8}, whole.size() / 2, whole.size() - 1}) {
            Source source{std::vector<uint8_t>(whole.begin(), whole.begin() + cut)};
            CompressStreamDecoder* decoder = open_decoder(&source);
            std::vector<uint8_t> out(payload.size());
            EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size())) << cut;
            compress_stream_decoder_free(decoder);
        }
        // Noise decodes to something or fails; either way the read ends.
        Source noise{std::vector<uint8_t>{'H', 'S', 'D', 'S', 1, 11, 4}};
        for (int i = 0; i < 5000; i++)
            noise.data.push_back(static_cast<uint8_t>(i * 131 + (i >> 3)));
        CompressStreamDecoder* decoder = open_decoder(&noise);
        std::vector<uint8_t> out(1 << 20);
        EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size()));
        compress_stream_decoder_free(decoder);
    });
}

}  // namespace
