// Byte stream buffer: one writer and one reader at a time (for example a
// receive interrupt feeding a thread).
#pragma once

#include <stddef.h>

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloStreamBuffer KeloStreamBuffer;

// Exactly `size` bytes fit; a blocked reader wakes once `trigger_level`
// bytes are present. `size` 0 is fatal.
KeloStreamBuffer* kelo_stream_buffer_alloc(size_t size, size_t trigger_level);
// Fatal while an event loop watches it.
void kelo_stream_buffer_free(KeloStreamBuffer* instance);
// Bytes written (0 to length); interrupt context never waits.
size_t kelo_stream_buffer_send(KeloStreamBuffer* instance, const void* data, size_t length,
                               uint32_t timeout);
// Bytes read; interrupt context never waits.
size_t kelo_stream_buffer_receive(KeloStreamBuffer* instance, void* data, size_t length,
                                  uint32_t timeout);
size_t kelo_stream_buffer_bytes_available(KeloStreamBuffer* instance);
// Empties the buffer; only while no thread is blocked on it.
KeloStatus kelo_stream_buffer_reset(KeloStreamBuffer* instance);

#ifdef __cplusplus
}
#endif
