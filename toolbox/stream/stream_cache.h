// A 1024-byte window of a stream, for the buffered file stream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024u

// Invariant: position <= data_size <= STREAM_CACHE_SIZE (asserted by every
// operation).
typedef struct {
    uint8_t data[STREAM_CACHE_SIZE];
    uint32_t data_size;
    uint32_t position;
} StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
uint32_t stream_cache_size(StreamCache* cache);
uint32_t stream_cache_pos(StreamCache* cache);
// Reads up to 1024 bytes from `stream` into the cache; answers the count.
uint32_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the whole cache to `stream` and empties it; true when all went.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
uint32_t stream_cache_read(StreamCache* cache, uint8_t* data, uint32_t size);
uint32_t stream_cache_write(StreamCache* cache, const uint8_t* data, uint32_t size);
// Moves inside the window; answers the distance actually moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
