#include "toolbox/stream/stream.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/memmgr.h"

namespace {

constexpr uint32_t kLineChunk = 32;
constexpr uint32_t kCopyChunk = 512;

}  // namespace

extern "C" void stream_free(Stream* stream) {
    kelo_check(stream != nullptr);
    stream->vtable->free(stream);
}

extern "C" bool stream_eof(Stream* stream) {
    kelo_check(stream != nullptr);
    return stream->vtable->eof(stream);
}

extern "C" void stream_clean(Stream* stream) {
    kelo_check(stream != nullptr);
    stream->vtable->clean(stream);
}

// Where a failed seek leaves the position is up to the concrete stream; file streams stop at the
// nearer end.
extern "C" bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    kelo_check(stream != nullptr);
    return stream->vtable->seek(stream, offset, offset_type);
}

extern "C" uint32_t stream_tell(Stream* stream) {
    kelo_check(stream != nullptr);
    return stream->vtable->tell(stream);
}

extern "C" uint32_t stream_size(Stream* stream) {
    kelo_check(stream != nullptr);
    return stream->vtable->size(stream);
}

extern "C" uint32_t stream_write(Stream* stream, const uint8_t* data, uint32_t size) {
    kelo_check(stream != nullptr);
    return stream->vtable->write(stream, data, size);
}

extern "C" uint32_t stream_read(Stream* stream, uint8_t* data, uint32_t size) {
    kelo_check(stream != nullptr);
    return stream->vtable->read(stream, data, size);
}

extern "C" bool stream_delete_and_insert(Stream* stream, uint32_t delete_size,
                                         StreamWriteCB write_callback, const void* ctx) {
    kelo_check(stream != nullptr);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, ctx);
}

extern "C" bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

extern "C" bool stream_read_line_max(Stream* stream, KeloString* str, size_t max_length,
                                     bool* too_long) {
    kelo_check(stream != nullptr && str != nullptr);
    kelo_string_reset(str);
    if (too_long != nullptr)
        *too_long = false;
    uint8_t buffer[kLineChunk];
    for (;;) {
        const uint32_t count = stream_read(stream, buffer, kLineChunk);
        if (count == 0)
            return !kelo_string_empty(str);
        for (uint32_t i = 0; i < count; i++) {
            const char c = static_cast<char>(buffer[i]);
            if (c == '\r')
                continue;
            const bool room = kelo_string_size(str) < max_length;
            if (c == '\n') {
                if (!stream_seek(stream, static_cast<int32_t>(i) - static_cast<int32_t>(count) + 1,
                                 StreamOffsetFromCurrent)) {
                    return !kelo_string_empty(str);
                }
                if (room)
                    kelo_string_push_back(str, c);
                return true;
            }
            if (room) {
                kelo_string_push_back(str, c);
            } else if (too_long != nullptr) {
                *too_long = true;
            }
        }
    }
}

extern "C" bool stream_read_line(Stream* stream, KeloString* str) {
    return stream_read_line_max(stream, str, SIZE_MAX, nullptr);
}

extern "C" bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    kelo_check(stream != nullptr);
    const uint32_t start = stream_tell(stream);
    uint8_t buffer[kLineChunk];
    if (direction == StreamDirectionForward) {
        if (stream_seek(stream, 1, StreamOffsetFromCurrent)) {
            for (;;) {
                memset(buffer, 0, sizeof(buffer));
                const uint32_t count = stream_read(stream, buffer, kLineChunk);
                const uint8_t* match = static_cast<const uint8_t*>(memchr(buffer, c, count));
                if (match != nullptr) {
                    const int32_t back =
                        static_cast<int32_t>(match - buffer) - static_cast<int32_t>(count);
                    if (stream_seek(stream, back, StreamOffsetFromCurrent))
                        return true;
                    break;
                }
                if (count < kLineChunk)
                    break;
            }
        }
    } else if (direction == StreamDirectionBackward) {
        uint32_t anchor = start;
        while (anchor > 0) {
            const uint32_t chunk = anchor < kLineChunk ? anchor : kLineChunk;
            anchor -= chunk;
            if (!stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart))
                break;
            const uint32_t count = stream_read(stream, buffer, chunk);
            if (count != chunk)
                break;
            bool found = false;
            uint32_t index = chunk;
            while (index > 0) {
                index--;
                if (buffer[index] == static_cast<uint8_t>(c)) {
                    found = true;
                    break;
                }
            }
            if (found) {
                if (stream_seek(stream, static_cast<int32_t>(anchor + index),
                                StreamOffsetFromStart))
                    return true;
                break;
            }
        }
    }
    stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return false;
}

extern "C" uint32_t stream_copy(Stream* stream_from, Stream* stream_to, uint32_t size) {
    kelo_check(stream_from != nullptr && stream_to != nullptr);
    auto* buffer = static_cast<uint8_t*>(kelo_malloc(kCopyChunk));
    uint32_t copied = 0;
    while (copied < size) {
        const uint32_t want = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        const uint32_t got = stream_read(stream_from, buffer, want);
        if (got < want)
            break;
        const uint32_t written = stream_write(stream_to, buffer, got);
        if (written < got)
            break;
        copied += got;
    }
    kelo_free(buffer);
    return copied;
}
