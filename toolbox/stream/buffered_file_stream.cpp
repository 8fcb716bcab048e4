/*
 * Puts a cache between a stream's callers and a file stream, as a read-ahead window or as a store
 * of bytes still to be written; sync_pending tells which. While reading, the file stands at the
 * window's end, while writing at its start, and tell, size and seek allow for that. Going from
 * reading to writing first moves the file back to the logical position; reading on past pending
 * bytes flushes them first.
 */
#include "toolbox/stream/buffered_file_stream.h"

#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream_cache.h"

namespace {

struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    // True: the cached bytes begin at the file's position and still have to be written. False:
    // they were read ahead and end at the file's position.
    bool sync_pending;
};

void buffered_file_stream_free(Stream* stream);
bool buffered_file_stream_eof(Stream* stream);
void buffered_file_stream_clean(Stream* stream);
bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
uint32_t buffered_file_stream_tell(Stream* stream);
uint32_t buffered_file_stream_size(Stream* stream);
uint32_t buffered_file_stream_write(Stream* stream, const uint8_t* data, uint32_t size);
uint32_t buffered_file_stream_read(Stream* stream, uint8_t* data, uint32_t size);
bool buffered_file_stream_delete_and_insert(Stream* stream, uint32_t delete_size,
                                            StreamWriteCB write_callback, const void* ctx);

// Entries are matched to StreamVTable by position. free and clean, like tell and size, share a
// signature, so a swap within either pair would still compile.
const StreamVTable buffered_file_stream_vtable = {
    buffered_file_stream_free,  buffered_file_stream_eof,  buffered_file_stream_clean,
    buffered_file_stream_seek,  buffered_file_stream_tell, buffered_file_stream_size,
    buffered_file_stream_write, buffered_file_stream_read, buffered_file_stream_delete_and_insert,
};

// The vtable's address serves as the type tag; the cast works because stream_base is the first
// member.
BufferedFileStream* as_buffered(Stream* stream) {
    kelo_check(stream != nullptr && stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Writes the cache at the file's position and moves the file back over what
// was cached beyond the logical position.
bool flush(BufferedFileStream* s) {
    // Taken before the flush, which zeroes both values. With 10 bytes cached and the position back
    // at 4, the file moves on by 10 and must return by 6.
    const uint32_t rest = stream_cache_size(s->cache) - stream_cache_pos(s->cache);
    bool ok = stream_cache_flush(s->cache, s->file_stream);
    if (ok && rest > 0)
        ok = stream_seek(s->file_stream, -static_cast<int32_t>(rest), StreamOffsetFromCurrent);
    s->sync_pending = false;
    return ok;
}

// Gives back what was read ahead: the file returns to the logical position.
bool unread(BufferedFileStream* s) {
    bool ok = true;
    if (stream_cache_size(s->cache) == 0)
        return true;
    if (stream_cache_pos(s->cache) < stream_cache_size(s->cache)) {
        // With 100 of 1024 bytes used this is -924.
        const int32_t back = static_cast<int32_t>(stream_cache_pos(s->cache)) -
                             static_cast<int32_t>(stream_cache_size(s->cache));
        ok = stream_seek(s->file_stream, back, StreamOffsetFromCurrent);
    }
    stream_cache_drop(s->cache);
    return ok;
}

// On success the cache is empty and the file at the logical position, so the file stream can then
// be used directly.
bool sync_or_unread(BufferedFileStream* s) {
    return s->sync_pending ? flush(s) : unread(s);
}

void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    if (s->sync_pending)
        flush(s);
    stream_free(s->file_stream);
    stream_cache_free(s->cache);
    kelo_free(s);
}

bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    if (s->sync_pending)
        return stream_eof(s->file_stream);
    return stream_cache_at_end(s->cache) && stream_eof(s->file_stream);
}

void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    s->sync_pending = false;
    stream_cache_drop(s->cache);
    stream_clean(s->file_stream);
}

bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* s = as_buffered(stream);
    if (offset_type == StreamOffsetFromCurrent) {
        // The cache moves as far as it can and answers the signed step; the file does the rest.
        // Window 1024 to 2048, position 1124, seek by -300: the cache goes back 100, -200 is left,
        // the window's 1024 makes it -1224, and 2048 - 1224 = 824.
        offset -= stream_cache_seek(s->cache, offset);
        if (offset == 0)
            return true;
        // The file stands after the window (while reading).
        if (offset < 0 && !s->sync_pending)
            offset -= static_cast<int32_t>(stream_cache_size(s->cache));
    }
    if (s->sync_pending) {
        if (!flush(s))
            return false;
    } else {
        // The file need not move back first: offsets from the start or end ignore its position,
        // and a backward one from the current position was corrected above.
        stream_cache_drop(s->cache);
    }
    return stream_seek(s->file_stream, offset, offset_type);
}

uint32_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    const uint32_t position = stream_tell(s->file_stream);
    if (s->sync_pending)
        return position + stream_cache_pos(s->cache);
    return position + stream_cache_pos(s->cache) - stream_cache_size(s->cache);
}

uint32_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    const uint32_t size = stream_size(s->file_stream);
    if (!s->sync_pending)
        return size;
    // Pending bytes may overwrite or extend the file: 5 bytes pending at 8 in a 10-byte file make
    // 13, while 2 leave it at 10.
    const uint32_t end = stream_tell(s->file_stream) + stream_cache_size(s->cache);
    return end > size ? end : size;
}

uint32_t buffered_file_stream_read(Stream* stream, uint8_t* data, uint32_t size) {
    BufferedFileStream* s = as_buffered(stream);
    uint32_t done = 0;
    for (;;) {
        // Pending bytes after the position are served too. If more is wanted, the position is then
        // at the cache's end, so the flush leaves the file where reading goes on.
        done += stream_cache_read(s->cache, data + done, size - done);
        if (done == size)
            break;
        if (s->sync_pending && !flush(s))
            break;
        // The window is used up: a read of a window or more goes to the file
        // in one request instead of window by window.
        if (size - done >= STREAM_CACHE_SIZE) {
            // Otherwise a later seek back would move within the old window although the file has
            // gone on.
            stream_cache_drop(s->cache);
            done += stream_read(s->file_stream, data + done, size - done);
            break;
        }
        if (stream_cache_fill(s->cache, s->file_stream) == 0)
            break;
    }
    return done;
}

uint32_t buffered_file_stream_write(Stream* stream, const uint8_t* data, uint32_t size) {
    BufferedFileStream* s = as_buffered(stream);
    // New bytes are written at the file's position, so the read-ahead must be given back first.
    if (!s->sync_pending && !unread(s))
        return 0;
    uint32_t done = 0;
    for (;;) {
        s->sync_pending = true;
        done += stream_cache_write(s->cache, data + done, size - done);
        if (done == size)
            break;
        s->sync_pending = false;
        // The cache is full here with its position at the end, so the file needs no move back.
        // 1500 bytes on an empty cache: 1024 go out, 476 stay pending.
        if (!stream_cache_flush(s->cache, s->file_stream))
            break;
    }
    return done;
}

bool buffered_file_stream_delete_and_insert(Stream* stream, uint32_t delete_size,
                                            StreamWriteCB write_callback, const void* ctx) {
    BufferedFileStream* s = as_buffered(stream);
    if (!sync_or_unread(s))
        return false;
    return stream_delete_and_insert(s->file_stream, delete_size, write_callback, ctx);
}

}  // namespace

extern "C" Stream* buffered_file_stream_alloc(Storage* storage) {
    auto* s = static_cast<BufferedFileStream*>(kelo_malloc(sizeof(BufferedFileStream)));
    s->stream_base.vtable = &buffered_file_stream_vtable;
    s->file_stream = file_stream_alloc(storage);
    s->cache = stream_cache_alloc();
    return &s->stream_base;
}

extern "C" bool buffered_file_stream_open(Stream* stream, const char* path,
                                          FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return file_stream_open(as_buffered(stream)->file_stream, path, access_mode, open_mode);
}

extern "C" bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    // A failed flush has already emptied the cache and cleared sync_pending, so a second call goes
    // on to close the file.
    if (!sync_or_unread(s))
        return false;
    return file_stream_close(s->file_stream);
}

extern "C" bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    return s->sync_pending ? flush(s) : true;
}
