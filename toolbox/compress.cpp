#include "toolbox/compress.h"

#include <string.h>

#include "heatshrink_decoder.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"

struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    // Counts decoded bytes, not input, and moves only when a read succeeds in full.
    size_t stream_position;
    size_t decode_buffer_size;
    // Fill level of decode_buffer: the bytes below it have been read from the source but not yet
    // sunk.
    size_t decode_buffer_position;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// One call's worth of decoding: poll, and when the decoder wants input, top up
// the staging buffer and sink it. Ends with false as soon as a round makes no
// progress at all: no output, no new input, nothing sunk.
bool decode_chunk(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t missing = size;
    bool can_read_more = true;
    for (;;) {
        size_t produced = 0;
        const HSD_poll_res poll = heatshrink_decoder_poll(d->decoder, out, missing, &produced);
        if (poll < 0) {
            return false;
        }
        out += produced;
        missing -= produced;
        if (missing == 0) {
            return true;
        }
        if (poll == HSDR_POLL_MORE) {
            continue;
        }

        bool progress = produced > 0;
        if (can_read_more && d->decode_buffer_position < d->decode_buffer_size) {
            const int32_t got =
                d->read_cb(d->read_context, d->decode_buffer + d->decode_buffer_position,
                           d->decode_buffer_size - d->decode_buffer_position);
            if (got > 0) {
                d->decode_buffer_position += static_cast<size_t>(got);
                progress = true;
            } else {
                can_read_more = false;
            }
        }
        while (d->decode_buffer_position > 0) {
            size_t consumed = 0;
            const HSD_sink_res sink = heatshrink_decoder_sink(d->decoder, d->decode_buffer,
                                                              d->decode_buffer_position, &consumed);
            if (sink < 0) {
                return false;
            }
            memmove(d->decode_buffer, d->decode_buffer + consumed,
                    d->decode_buffer_position - consumed);
            d->decode_buffer_position -= consumed;
            if (consumed > 0) {
                progress = true;
            }
            if (sink != HSDR_SINK_OK || consumed == 0) {
                break;
            }
        }
        if (!progress) {
            return false;  // input ended inside the stream
        }
    }
}

}  // namespace

extern "C" bool compress_heatshrink_header_parse(const uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE],
                                                 HeatshrinkStreamHeader* header) {
    // Shifts make the result independent of the host's byte order: 0x48, 0x53, 0x44, 0x53 give
    // 0x53445348. The fields are filled in even when the result is false.
    header->magic = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    header->version = bytes[4];
    header->window_sz2 = bytes[5];
    header->lookahead_sz2 = bytes[6];
    // The header carries no buffer size; the 1 just satisfies the non-zero test.
    const CompressConfigHeatshrink config = {header->window_sz2, header->lookahead_sz2, 1};
    return header->magic == HEATSHRINK_STREAM_MAGIC && compress_heatshrink_config_valid(&config);
}

extern "C" bool compress_heatshrink_config_valid(const CompressConfigHeatshrink* config) {
    return config->input_buffer_sz > 0 && config->window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS &&
           config->window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           config->lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS &&
           config->lookahead_sz2 < config->window_sz2;
}

extern "C" CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const CompressConfigHeatshrink* config, CompressIoCallback read_cb,
    void* read_context) {
    kelo_check(type == CompressTypeHeatshrink);
    kelo_check(config != nullptr && read_cb != nullptr);
    kelo_check(compress_heatshrink_config_valid(config));
    auto* d = static_cast<CompressStreamDecoder*>(kelo_malloc(sizeof(CompressStreamDecoder)));
    d->decoder =
        heatshrink_decoder_alloc(config->input_buffer_sz, static_cast<uint8_t>(config->window_sz2),
                                 static_cast<uint8_t>(config->lookahead_sz2));
    kelo_check(d->decoder != nullptr);
    d->decode_buffer_size = config->input_buffer_sz;
    d->decode_buffer = static_cast<uint8_t*>(kelo_malloc(config->input_buffer_sz));
    d->read_cb = read_cb;
    d->read_context = read_context;
    return d;
}

extern "C" void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    heatshrink_decoder_free(decoder->decoder);
    kelo_free(decoder->decode_buffer);
    kelo_free(decoder);
}

extern "C" bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out,
                                             size_t size) {
    kelo_check(decoder != nullptr && data_out != nullptr);
    if (size == 0) {
        return true;
    }
    if (!decode_chunk(decoder, data_out, size)) {
        return false;
    }
    decoder->stream_position += size;
    return true;
}

extern "C" bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    kelo_check(decoder != nullptr);
    kelo_check(position >= decoder->stream_position);
    if (position == decoder->stream_position) {
        return true;
    }
    auto* scratch = static_cast<uint8_t*>(kelo_malloc(decoder->decode_buffer_size));
    bool ok = true;
    while (ok && decoder->stream_position < position) {
        const size_t step = position - decoder->stream_position < decoder->decode_buffer_size
                                ? position - decoder->stream_position
                                : decoder->decode_buffer_size;
        ok = compress_stream_decoder_read(decoder, scratch, step);
    }
    kelo_free(scratch);
    return ok;
}

extern "C" bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    // Staged bytes belong to the old place in the source; if kept, they would be decoded ahead of
    // the start of the stream.
    decoder->decode_buffer_position = 0;
    return true;
}

extern "C" size_t compress_stream_decoder_position(const CompressStreamDecoder* decoder) {
    kelo_check(decoder != nullptr);
    return decoder->stream_position;
}
