#include "toolbox/stream/stream_cache.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/memmgr.h"

namespace {

// The unsigned subtractions in read, write and seek would wrap if this order were broken.
void check_invariant(const StreamCache* cache) {
    kelo_check(cache != nullptr);
    kelo_assert(cache->position <= cache->data_size && cache->data_size <= STREAM_CACHE_SIZE);
}

}  // namespace

extern "C" StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(kelo_malloc(sizeof(StreamCache)));
}

extern "C" void stream_cache_free(StreamCache* cache) {
    check_invariant(cache);
    kelo_free(cache);
}

extern "C" void stream_cache_drop(StreamCache* cache) {
    check_invariant(cache);
    cache->data_size = 0;
    cache->position = 0;
}

extern "C" bool stream_cache_at_end(StreamCache* cache) {
    check_invariant(cache);
    return cache->position == cache->data_size;
}

extern "C" uint32_t stream_cache_size(StreamCache* cache) {
    check_invariant(cache);
    return cache->data_size;
}

extern "C" uint32_t stream_cache_pos(StreamCache* cache) {
    check_invariant(cache);
    return cache->position;
}

extern "C" uint32_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    // A result of 0, at the end or on failure, leaves the cache empty.
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

extern "C" bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    // Writes the whole block, not just the part up to the position, and empties the cache even
    // when the write falls short.
    const uint32_t size = cache->data_size;
    const uint32_t written = stream_write(stream, cache->data, size);
    cache->data_size = 0;
    cache->position = 0;
    return written == size;
}

extern "C" uint32_t stream_cache_read(StreamCache* cache, uint8_t* data, uint32_t size) {
    check_invariant(cache);
    const uint32_t available = cache->data_size - cache->position;
    const uint32_t n = size < available ? size : available;
    memcpy(data, cache->data + cache->position, n);
    cache->position += n;
    return n;
}

extern "C" uint32_t stream_cache_write(StreamCache* cache, const uint8_t* data, uint32_t size) {
    check_invariant(cache);
    const uint32_t room = STREAM_CACHE_SIZE - cache->position;
    const uint32_t n = size < room ? size : room;
    memcpy(cache->data + cache->position, data, n);
    cache->position += n;
    if (cache->position > cache->data_size)
        cache->data_size = cache->position;
    return n;
}

extern "C" int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_invariant(cache);
    if (offset > 0) {
        const uint32_t ahead = cache->data_size - cache->position;
        const uint32_t step =
            static_cast<uint32_t>(offset) < ahead ? static_cast<uint32_t>(offset) : ahead;
        cache->position += step;
        return static_cast<int32_t>(step);
    }
    const uint32_t back = offset == INT32_MIN ? 0x80000000u : static_cast<uint32_t>(-offset);
    const uint32_t step = back < cache->position ? back : cache->position;
    cache->position -= step;
    return -static_cast<int32_t>(step);
}
