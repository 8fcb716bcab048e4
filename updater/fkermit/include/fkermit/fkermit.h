// Minimal Kermit sender for one file.
//
// Sends Send-Init, learns the receiver's packet lengths from its
// acknowledgement, then the file header "FIRMWA.RPS", the file's contents in
// extended-length data packets, end-of-file and break, one step per received
// acknowledgement. No timers and no retransmission: a negative acknowledgement
// or any protocol error ends the transfer with failure and the owner retries
// from scratch. Transport-neutral: bytes go out through `comms_send`, come in
// through `kermit_feed_serial_data`, and file data is pulled with
// `src_file_read`.
//
// All calls for one sender come from one thread.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Name announced in the file header packet.
#define KERMIT_FILE_NAME "FIRMWA.RPS"
// Longest normal packet (length field value) this side accepts.
#define KERMIT_MAX_PACKET_LENGTH 94u
// Longest extended packet (data plus check) this side accepts; the largest
// value two length characters can carry (94 * 95 + 94).
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u

typedef uint8_t kermit_packet_type_t;
enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_ERROR = 'E',
};

typedef uint8_t kermit_packet_state_t;
enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
};

typedef uint8_t kermit_file_transfer_state_t;
enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
};

// The owner's I/O. Every function gets the `context` given to kermit_alloc.
typedef struct {
    // Reads up to `length` file bytes into `buffer`. Returns the count read,
    // 0 at the end of the file, a negative value on a read error.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, int32_t length);
    // Sends `length` bytes; returns the count sent (less than `length` fails
    // the step).
    int32_t (*comms_send)(void* context, const uint8_t* buffer, int32_t length);
    // Optional (may be null): the file's size in bytes, negative when
    // unknown. When known, a transfer whose byte count differs at the end of
    // the file fails instead of announcing a truncated file as complete.
    int64_t (*src_file_size)(void* context);
} kermit_io_t;

typedef struct {
    uint8_t* data;  // owned; null when sz is 0
    int32_t sz;
} kermit_packet_t;

// The packet being received.
typedef struct {
    kermit_packet_t contents;  // data field
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;          // unchar'd
    uint8_t len;          // data bytes still to come
    uint16_t checksum;    // unchar'd check byte
    uint8_t length_char;  // the length field as received, for the check
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;      // receiver's longest normal packet (length field)
    uint32_t max_ext_packet_length;  // receiver's longest extended packet (data + check)
    uint8_t seq_counter;             // sequence number of the next packet sent
    const kermit_io_t* io;           // borrowed
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    int64_t file_bytes_sent;  // file bytes encoded into data packets so far
} kermit_t;

// New sender bound to `io` (borrowed; must outlive the sender) in the reset
// state. A null `io` is a fatal check.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);

// Resets and frees the sender.
void kermit_free(kermit_t* kermit);

// Back to the state after kermit_alloc: sequence 0, this side's default
// lengths, no packet held, receiver waiting for a mark, transfer idle.
void kermit_reset_state(kermit_t* kermit);

// Starts the transfer: sends the Send-Init packet (sequence 0) announcing
// `timeout_seconds` (0 to 94) as the time-out the receiver should use.
// Only in the idle state (fatal check otherwise). Returns true when the whole
// packet was sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

// Feeds received bytes one at a time to the protocol. Returns false at the
// first byte that fails (protocol error, negative acknowledgement, read
// error, incomplete send); the sender then stays failed until reset. True when
// every byte was taken. Null `data` or zero `length` are fatal checks.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);

// True until the break packet has been acknowledged (also before start).
bool kermit_is_active(const kermit_t* kermit);

// Block check type 1: the six-bit folded sum, as a printable character.
uint8_t kermit_checksum(const uint8_t* data, size_t length);

// Encodes `length` file bytes with control prefixing into `out` (room for
// 2 * length bytes). Returns the encoded length.
size_t kermit_encode_data(const uint8_t* data, size_t length, uint8_t* out);

#ifdef __cplusplus
}
#endif
