// The compressed container (a 7-byte header and a heatshrink stream) and a
// streaming decoder over a byte source, with forward seeking and rewinding.
//
// Header, all fields little-endian, no padding:
//   offset 0  4 bytes  magic 0x53445348 ("HSDS")
//   offset 4  1 byte   version (written by the producer, not examined)
//   offset 5  1 byte   window_sz2: log2 of the window, 4..15
//   offset 6  1 byte   lookahead_sz2: log2 of the lookahead, 3..window_sz2-1
// followed by the heatshrink stream of the whole payload, to the end of file.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_STREAM_MAGIC 0x53445348u
#define HEATSHRINK_STREAM_HEADER_SIZE 7u

typedef struct {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;       // low 8 bits used
    uint16_t lookahead_sz2;    // low 8 bits used
    uint16_t input_buffer_sz;  // decoder input and staging buffer, bytes
} CompressConfigHeatshrink;

// Places up to `size` bytes of compressed input in `buffer`; 0 means no more
// input (end or error).
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// Parses 7 header bytes. False when the magic is not "HSDS" or the window or
// lookahead lies outside the decoder's limits (which would make its
// allocation fail).
bool compress_heatshrink_header_parse(const uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE],
                                      HeatshrinkStreamHeader* header);

// True when the decoder accepts these parameters.
bool compress_heatshrink_config_valid(const CompressConfigHeatshrink* config);

// A decoder reading compressed input through `read_cb`. `type` must be
// CompressTypeHeatshrink and `config` valid (fatal checks otherwise).
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type,
                                                     const CompressConfigHeatshrink* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Decodes exactly `size` bytes. False on a corrupt stream or when the input
// ends first (the bytes produced so far are in `data_out`, the position is
// then undefined: rewind before reading again).
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out, size_t size);

// Decodes and discards up to the decoded `position`; seeking backwards is a
// fatal check (rewind instead). False when a read inside fails.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

// Back to decoded position 0. The caller repositions the input source at the
// start of the compressed data (byte 7 of a container file). Always true.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

// Decoded bytes delivered so far.
size_t compress_stream_decoder_position(const CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
