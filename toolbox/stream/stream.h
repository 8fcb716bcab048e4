// A byte sequence with a position behind one table of operations, and the
// operations built on any stream: line reading, character search, copying.
// Positions and sizes are 32-bit.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the data to insert into `stream` at its position.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    uint32_t (*tell)(Stream* stream);
    uint32_t (*size)(Stream* stream);
    uint32_t (*write)(Stream* stream, const uint8_t* data, uint32_t size);
    uint32_t (*read)(Stream* stream, uint8_t* data, uint32_t size);
    bool (*delete_and_insert)(Stream* stream, uint32_t delete_size, StreamWriteCB write_callback,
                              const void* ctx);
} StreamVTable;

// Every concrete stream begins with this.
struct Stream {
    const StreamVTable* vtable;
};

// Dispatch through the table; a null stream is a fatal check.
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the underlying data.
void stream_clean(Stream* stream);
// False when the target lies outside the data (see the stream's kind).
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
uint32_t stream_tell(Stream* stream);
uint32_t stream_size(Stream* stream);
uint32_t stream_write(Stream* stream, const uint8_t* data, uint32_t size);
uint32_t stream_read(Stream* stream, uint8_t* data, uint32_t size);
// Replaces `delete_size` bytes at the position by what `write_callback`
// writes; false when any step fails.
bool stream_delete_and_insert(Stream* stream, uint32_t delete_size, StreamWriteCB write_callback,
                              const void* ctx);

// Seeks to 0 from the start.
bool stream_rewind(Stream* stream);

// Reads one line into `str` (emptied first): every byte up to and including
// the next line feed, carriage returns dropped. The last line may lack its
// line feed. False at the end of the stream (nothing read).
bool stream_read_line(Stream* stream, KeloString* str);

// As stream_read_line, but keeps at most `max_length` bytes of the line in
// `str`; the rest of a longer line is read and dropped, and `too_long` (when
// given) is set. Memory stays bounded whatever the data.
bool stream_read_line_max(Stream* stream, KeloString* str, size_t max_length, bool* too_long);

// Moves onto the next occurrence of `c` after the position (forward) or the
// nearest one before it (backward). Without a match, or when the stream
// fails, the position is restored and the answer is false.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

// Copies up to `size` bytes in chunks of 512; answers the bytes both read and
// written (a short chunk ends the copy and is not written).
uint32_t stream_copy(Stream* stream_from, Stream* stream_to, uint32_t size);

#ifdef __cplusplus
}
#endif
