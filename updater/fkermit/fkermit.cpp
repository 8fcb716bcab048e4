/*
 * Sends one file by the Kermit protocol, with one packet in flight at a time. kermit_start sends
 * the Send-Init; from then on received bytes pass through a small state machine in the shared
 * kermit_t, and each complete, valid acknowledgement triggers the next packet: file header, data,
 * end of file, break. File reads and line writes go through the caller's kermit_io_t. Nothing is
 * sent twice: a NAK, a wrong sequence number or a bad check ends the transfer, and the receive
 * side then refuses further bytes until kermit_reset_state.
 */
#include "fkermit/fkermit.h"

#include <stdlib.h>
#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"

#define TAG "Kermit"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kCtlPrefix = '#';
// Send-Init fields up to and including the extended lengths.
constexpr size_t kInitFields = 13;
// Protocol defaults for blank or absent Send-Init fields.
constexpr uint32_t kDefaultMaxl = 80;
constexpr uint32_t kDefaultMaxlx = 500;
// Capability bits, tested after unchar: the character '"' (34) decodes to 2, which means long
// packets and no further capability byte, while '#' decodes to 3 and has one following.
constexpr uint8_t kCapasLongPackets = 0x02;
constexpr uint8_t kCapasMore = 0x01;
// The check character that ends every packet this side sends.
constexpr uint32_t kCheckLength = 1;
// The data packet's fill loop stops once a read would be smaller than this
// (or than a 32nd of the packet), keeping the reads per packet few.
constexpr uint32_t kMinFillRead = 16;

// Moves a small number into the printable range, so 3 becomes '#'. Only 0 to 94 give a printable
// character.
constexpr uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
// Characters below the space wrap to large values: 0x1F gives 255. The length check in
// kermit_feed_byte turns such a value away.
constexpr uint8_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}
// Swaps a control character with its printable partner by flipping one bit: 0x0D becomes 'M' and
// 0x7F becomes '?'. Applying it twice gives the first value back.
constexpr uint8_t ctl(uint8_t c) {
    return c ^ 64;
}

// The packet owns its buffer and both are freed by kermit_packet_free. A size of 0 leaves the data
// pointer null.
kermit_packet_t* kermit_packet_alloc(int32_t sz) {
    auto* packet = static_cast<kermit_packet_t*>(calloc(1, sizeof(kermit_packet_t)));
    if (sz > 0) {
        packet->data = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(sz)));
    }
    packet->sz = sz;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    free(packet->data);
    free(packet);
}

// Frees only the buffer, since the contents struct is part of kermit_t. The null pointer makes a
// second call harmless and is also what the WAIT_LEN state requires before it accepts a new
// packet.
void kermit_rx_release(kermit_rx_t* rx) {
    free(rx->contents.data);
    rx->contents.data = nullptr;
    rx->contents.sz = 0;
}

// Returns the number to send and steps the counter, with 63 followed by 0. The counter is thus one
// ahead of the last packet sent, which kermit_process_packet relies on.
uint8_t next_seq(kermit_t* kermit) {
    uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1) % 64);
    return seq;
}

// A normal packet: its length field (data + sequence, type and check) must fit
// the receiver's maximum.
kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type,
                                      const uint8_t* data, uint32_t length) {
    kelo_check(length + 3 <= kermit->max_packet_length);
    // The six extra bytes are mark, length, sequence, type, check and end. The 13 Send-Init fields
    // make a 19-byte packet whose length field is 16.
    kermit_packet_t* packet = kermit_packet_alloc(static_cast<int32_t>(length + 6));
    uint8_t* p = packet->data;
    p[0] = kMark;
    p[1] = tochar(length + 3);
    // Building a packet uses up a sequence number, so a packet built here has to be sent, or the
    // next reply will not match.
    p[2] = tochar(next_seq(kermit));
    p[3] = type;
    if (length)
        memcpy(&p[4], data, length);
    // Covers everything from the length character to the end of the data, but not the mark.
    p[4 + length] = kermit_checksum(&p[1], 3 + length);
    p[5 + length] = kEnd;
    return packet;
}

// An extended packet whose data field was already written at offset 7 of
// `packet` (allocated with room for `length` + 9 bytes).
void kermit_finish_ext_packet(kermit_t* kermit, kermit_packet_t* packet, kermit_packet_type_t type,
                              uint32_t length) {
    // The extended length counts the data and its check, but not the header.
    kelo_check(length > 0 && length + kCheckLength <= kermit->max_ext_packet_length);
    uint8_t* p = packet->data;
    p[0] = kMark;
    // A blank length marks the packet as extended; the real length follows in two characters.
    p[1] = tochar(0);
    p[2] = tochar(next_seq(kermit));
    p[3] = type;
    // The length is written in base 95. For 499 data bytes, 499 + 1 = 500 gives 5 and 25, sent as
    // '%' and '9'.
    p[4] = tochar((length + kCheckLength) / 95);
    p[5] = tochar((length + kCheckLength) % 95);
    // The header has its own check over the five characters from the blank length to the second
    // length digit.
    p[6] = kermit_checksum(&p[1], 5);
    // The final check covers the header again, including the header's check character, and then
    // the data.
    p[7 + length] = kermit_checksum(&p[1], 6 + length);
    p[8 + length] = kEnd;
    // The buffer was allocated for a full packet; from here the size is what is really sent.
    packet->sz = static_cast<int32_t>(length + 9);
}

// Takes over the packet and frees it whether or not the send worked. A short write counts as a
// failure.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    bool ok = sent == packet->sz;
    kermit_packet_free(packet);
    return ok;
}

// Tells the receiver why this side gives up, so it does not keep a partial
// file believing more is to come.
void kermit_send_error(kermit_t* kermit, const char* message) {
    // The text goes out as a normal packet, so it must fit the receiver's maximum less 3. The send
    // result is ignored, because the transfer is given up in either case.
    kermit_tx_and_release_packet(kermit,
                                 kermit_create_packet(kermit, KERMIT_PACKET_TYPE_ERROR,
                                                      reinterpret_cast<const uint8_t*>(message),
                                                      static_cast<uint32_t>(strlen(message))));
}

// The size is taken without the terminating null. kermit_parse_session_params has already refused
// a receiver whose maximum is too small for this name.
kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit) {
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE,
                                reinterpret_cast<const uint8_t*>(KERMIT_FILE_NAME),
                                sizeof(KERMIT_FILE_NAME) - 1);
}

// The next data packet, filled as far as the receiver's extended length allows
// (data plus check), or the end-of-file packet. Null after a read error or a
// size mismatch, with an error packet already sent.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    kelo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    kelo_check(kermit->max_ext_packet_length >= 2 + kCheckLength);
    const uint32_t room = kermit->max_ext_packet_length - kCheckLength;
    // Seven header bytes come before the data, and the check and the end mark follow it. For an
    // extended length of 500, room is 499 and 508 bytes are allocated.
    kermit_packet_t* packet = kermit_packet_alloc(static_cast<int32_t>(room + 9));
    // Large enough for any pass of the loop, since the first one asks for the most, half the room.
    auto* raw = static_cast<uint8_t*>(malloc(room / 2));
    uint8_t* encoded = packet->data + 7;
    uint32_t used = 0;
    bool read_error = false;
    // Each read takes at most half the room left, so its bytes fit even if
    // every one doubles; repeat until the packet is nearly full.
    while (room - used >= 2) {
        // With room 499 and plain text the reads are 249, 125, 62, 31 and 16 bytes. That uses 483;
        // the next would be 8, below the limit of 499 / 32 = 15, so the packet goes out with 16
        // unused.
        int32_t want = static_cast<int32_t>((room - used) / 2);
        uint32_t min_read = room / 32 < kMinFillRead ? room / 32 : kMinFillRead;
        // The first read is made however small the room is; otherwise a packet could end up empty
        // and be taken for the end of the file.
        if (used > 0 && static_cast<uint32_t>(want) < min_read)
            break;
        int32_t got = kermit->io->src_file_read(kermit->io_context, raw, want);
        // A count above the request is treated as an error too, as the encoder would read past the
        // raw buffer.
        if (got < 0 || got > want) {
            read_error = true;
            break;
        }
        // The end of the file. Data already gathered is still sent, and the next acknowledgement
        // leads back here with nothing used.
        if (got == 0)
            break;
        used += static_cast<uint32_t>(
            kermit_encode_data(raw, static_cast<size_t>(got), encoded + used));
        // Counts bytes of the file, not encoded characters, so that it can be compared with the
        // file size.
        kermit->file_bytes_sent += got;
    }
    free(raw);

    // The unfinished packet is dropped before it has taken a sequence number, so the error packet
    // gets the number the receiver expects next.
    if (read_error) {
        kermit_packet_free(packet);
        kelo_log_print_format(KeloLogLevelError, TAG, "File read error after %lld bytes",
                              static_cast<long long>(kermit->file_bytes_sent));
        kermit_send_error(kermit, "File read error");
        return nullptr;
    }
    if (used > 0) {
        kermit_finish_ext_packet(kermit, packet, KERMIT_PACKET_TYPE_DATA, used);
        return packet;
    }
    kermit_packet_free(packet);

    // The size callback is optional; without it, or with a negative size, the comparison is
    // skipped.
    int64_t expected =
        kermit->io->src_file_size ? kermit->io->src_file_size(kermit->io_context) : -1;
    // If a source of 1000 bytes stops after 900, an end-of-file packet would make the receiver
    // keep a cut file as complete, so an error is sent in its place.
    if (expected >= 0 && expected != kermit->file_bytes_sent) {
        kelo_log_print_format(KeloLogLevelError, TAG, "File ended after %lld of %lld bytes",
                              static_cast<long long>(kermit->file_bytes_sent),
                              static_cast<long long>(expected));
        kermit_send_error(kermit, "File size mismatch");
        return nullptr;
    }
    kelo_log_print_format(KeloLogLevelInfo, TAG, "EOF packet");
    // The acknowledgement of this packet then leads to the break packet, not to another read.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
}

// One Send-Init field: blank (tochar(0)) or absent means the protocol default.
bool init_field(const kermit_packet_t& data, size_t index, uint8_t* value) {
    // The value is left alone when the field is missing or blank, so callers set their fallback
    // beforehand.
    if (index >= static_cast<size_t>(data.sz) || data.data[index] == tochar(0))
        return false;
    *value = unchar(data.data[index]);
    return true;
}

// Reads the receiver's Send-Init acknowledgement. The capability field may be
// continued over several bytes (low bit set), which moves the extended
// lengths; later fields are ignored. Refuses values this side cannot work
// with.
bool kermit_parse_session_params(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    kelo_check(rx.type == KERMIT_PACKET_TYPE_ACK);
    const kermit_packet_t& data = rx.contents;
    if (data.sz < 1) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Invalid ACK packet size: %ld",
                              static_cast<long>(data.sz));
        return false;
    }

    uint8_t value = 0;
    uint32_t maxl = init_field(data, 0, &value) ? value : kDefaultMaxl;

    // Counted from zero, the place of the capability field, as in the Send-Init built by
    // kermit_start.
    size_t index = 9;
    uint8_t capas = 0;
    init_field(data, index, &capas);
    uint8_t more = capas;
    while ((more & kCapasMore) && index + 1 < static_cast<size_t>(data.sz)) {
        index++;
        // Cleared first, so a blank byte ends the loop instead of repeating the last value.
        more = 0;
        init_field(data, index, &more);
    }
    // After the capability bytes: window size, then the two length characters.
    uint8_t maxlx1 = 0;
    uint8_t maxlx2 = 0;
    // With one capability byte at 9, the window size is at 10 and the lengths at 11 and 12. Each
    // byte of continuation moves them on by one.
    bool has_x1 = init_field(data, index + 2, &maxlx1);
    bool has_x2 = init_field(data, index + 3, &maxlx2);
    // One of the two characters is enough, the other then counting as 0: '%' and '9' give 5 * 95 +
    // 25 = 500. If both are blank the default is used.
    uint32_t maxlx = (has_x1 || has_x2) ? maxlx1 * 95u + maxlx2 : kDefaultMaxlx;

    kermit->max_packet_length = maxl;
    kermit->max_ext_packet_length = maxlx;
    kelo_log_print_format(KeloLogLevelInfo, TAG, "Established max len: %ld, max ext len: %ld",
                          static_cast<long>(maxl), static_cast<long>(maxlx));

    // File data is sent in extended packets only, so a receiver without them cannot be served.
    if (!(capas & kCapasLongPackets)) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Receiver does not support long packets");
        return false;
    }
    // The file header must fit in a normal packet along with its sequence, type and check.
    if (maxl < sizeof(KERMIT_FILE_NAME) - 1 + 3 || maxl > KERMIT_MAX_PACKET_LENGTH) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Unusable max len: %ld",
                              static_cast<long>(maxl));
        return false;
    }
    // A byte that needs a prefix takes two characters, and with the check that makes three. The
    // data encoder demands the same minimum.
    if (maxlx < 2 + kCheckLength || maxlx > KERMIT_MAX_EXT_PACKET_LENGTH) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Unusable max ext len: %ld",
                              static_cast<long>(maxlx));
        return false;
    }
    return true;
}

bool kermit_process_packet(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    // The reply must carry the number of the last packet sent. After packet 63 the counter is 0,
    // and (63 + 1) % 64 matches it.
    if ((rx.seq + 1) % 64 != kermit->seq_counter) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Broken sequencing");
        return false;
    }
    if (rx.type == KERMIT_PACKET_TYPE_NAK) {
        kelo_log_print_format(KeloLogLevelError, TAG, "NAK received");
        return false;
    }
    // This also covers an error packet from the receiver.
    if (rx.type != KERMIT_PACKET_TYPE_ACK) {
        kelo_log_print_format(KeloLogLevelError, TAG, "Unsupported packet type: '%c' (%02xh)",
                              rx.type, rx.type);
        return false;
    }

    kermit_packet_t* packet = nullptr;
    // The state names what was sent last, and the acknowledgement decides what follows.
    switch (kermit->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            if (!kermit_parse_session_params(kermit))
                return false;
            packet = kermit_encode_file_header_packet(kermit);
            break;
        // The state stays here while there is data; the encoder itself moves on when it builds the
        // end-of-file packet. A null result means the receiver has already been told of the error.
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
            packet = kermit_encode_file_data_packet(kermit);
            if (!packet)
                return false;
            break;
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
            break;
        // The break was acknowledged, so there is nothing more to send and the function returns
        // without a packet.
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            kelo_log_print_format(KeloLogLevelInfo, TAG, "File transfer done");
            return true;
        default:
            kelo_log_print_format(KeloLogLevelError, TAG, "Invalid state for ACK packet: %d",
                                  kermit->file_transfer_state);
            return false;
    }
    return kermit_tx_and_release_packet(kermit, packet);
}

// Returns false so that a caller can record the error and leave in one statement.
bool kermit_rx_error(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

// Takes one byte at a time and keeps the partial packet in kermit->rx, so a packet may arrive
// split over many calls.
bool kermit_feed_byte(kermit_t* kermit, uint8_t c) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            // Anything before a mark, such as line noise or extra line ends, is skipped without an
            // error.
            if (c == kMark)
                rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            uint8_t length = unchar(c);
            // Bounded by what this side announced, whatever the receiver's own
            // maximum for the packets it receives.
            if (length > KERMIT_MAX_PACKET_LENGTH) {
                kelo_log_print_format(KeloLogLevelError, TAG, "Invalid packet length: %u > %lu",
                                      length, static_cast<unsigned long>(KERMIT_MAX_PACKET_LENGTH));
                return kermit_rx_error(kermit);
            }
            if (rx.contents.data) {
                kelo_log_print_format(KeloLogLevelError, TAG,
                                      "Packet already allocated but not processed");
                return kermit_rx_error(kermit);
            }
            // The length counts sequence, type and check, so 3 is a packet without data. This also
            // turns away an extended packet, whose length field is 0.
            if (length < 3) {
                kelo_log_print_format(KeloLogLevelError, TAG, "Invalid packet length: %u < 3",
                                      length);
                return kermit_rx_error(kermit);
            }
            // Kept as received, because the check covers the character and not the decoded number.
            rx.length_char = c;
            rx.contents.sz = length - 3;
            rx.contents.data =
                rx.contents.sz ? static_cast<uint8_t*>(calloc(1, rx.contents.sz)) : nullptr;
            // Counts the data bytes still to come and reaches 0 when the data is complete.
            rx.len = static_cast<uint8_t>(rx.contents.sz);
            rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            rx.seq = unchar(c);
            rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            rx.type = c;
            rx.state =
                rx.len ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            // A line end inside the data means the packet was cut short.
            if (c == kEnd) {
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return true;
            }
            // With 5 data bytes the count runs from 5 to 1, which gives the offsets 0 to 4.
            rx.contents.data[rx.contents.sz - rx.len] = c;
            if (--rx.len == 0)
                rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
            rx.checksum = unchar(c);
            rx.state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (c != kEnd) {
                kelo_log_print_format(KeloLogLevelError, TAG, "Invalid end of packet");
                return kermit_rx_error(kermit);
            }
            // The check is only verified once the end mark has arrived. The sequence number was
            // stored decoded, so it is encoded again to add up the same characters the receiver
            // did.
            uint8_t header[3] = {rx.length_char, tochar(rx.seq), rx.type};
            uint32_t sum = 0;
            for (uint8_t b : header)
                sum += b;
            for (int32_t i = 0; i < rx.contents.sz; i++)
                sum += rx.contents.data[i];
            uint8_t expected = tochar((sum + ((sum >> 6) & 3)) & 63);
            if (unchar(expected) != rx.checksum) {
                kelo_log_print_format(KeloLogLevelError, TAG, "Invalid checksum: %02xh != %02xh",
                                      tochar(rx.checksum), expected);
                kermit_rx_release(&rx);
                return kermit_rx_error(kermit);
            }
            // Must run before the release, since the reply's fields are read from rx.contents.
            bool result = kermit_process_packet(kermit);
            kermit_rx_release(&rx);
            rx.state = result ? KERMIT_PACKET_STATE_WAIT_MARK : KERMIT_PACKET_STATE_ERROR;
            return result;
        }
        // The error state is final: every further byte is refused until the state is reset.
        default:
            kelo_log_print_format(KeloLogLevelError, TAG, "Error state");
            kelo_log_print_format(KeloLogLevelError, TAG, "Invalid state: %d", rx.state);
            return false;
    }
}

}  // namespace

extern "C" {

// Folds bits 6 and 7 of the sum into the low six bits. For '#', ' ' and 'Y' the sum is 35 + 32 +
// 89 = 156, its upper bits are 2, and 158 & 63 = 30 is sent as '>'.
uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t s = 0;
    for (size_t i = 0; i < length; i++)
        s += data[i];
    return tochar((s + ((s >> 6) & 3)) & 63);
}

// The output needs room for twice the input. The bytes 0x0D, '#', 'A' become "#M##A", five
// characters.
size_t kermit_encode_data(const uint8_t* data, size_t length, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t b = data[i];
        // Bits 5 and 6 are both clear for 0x00 to 0x1F and for 0x80 to 0x9F. The high bit is kept,
        // so the line has to carry all eight bits.
        if ((b & 0x60) == 0 || b == 0x7F) {
            out[n++] = kCtlPrefix;
            out[n++] = ctl(b);
        } else if (b == kCtlPrefix) {
            out[n++] = kCtlPrefix;
            out[n++] = kCtlPrefix;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

// The callback table and the context are kept as pointers and must outlive the result. The zeroed
// allocation matters, because the reset below frees the receive buffer pointer.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    kelo_check(io);
    auto* kermit = static_cast<kermit_t*>(calloc(1, sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

// The reset releases a partly received packet before the struct itself goes.
void kermit_free(kermit_t* kermit) {
    kelo_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

// Brings the object back to idle, also after a failure. The length limits return to this side's
// own maximums until a new acknowledgement sets them. The read position of the file source is not
// touched; that belongs to the caller.
void kermit_reset_state(kermit_t* kermit) {
    kelo_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    kermit_rx_release(&kermit->rx);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->rx.len = 0;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->file_bytes_sent = 0;
}

// Works only from idle, so a second transfer needs kermit_reset_state first. The time-out is
// announced to the receiver; no timer runs here.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    kelo_check(kermit);
    kelo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    // The largest number tochar can send as a printable character.
    kelo_check(timeout_seconds <= 94);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    // The order is fixed by the protocol. The extended length is split into base 95 digits, the
    // way the parser puts the receiver's together.
    const uint8_t init[kInitFields] = {
        tochar(KERMIT_MAX_PACKET_LENGTH),           // maxl
        tochar(timeout_seconds),                    // timo
        tochar(0),                                  // npad
        ctl(0),                                     // padc
        tochar(kEnd),                               // eol
        kCtlPrefix,                                 // qctl
        'N',                                        // ebq: no eighth-bit prefixing
        '1',                                        // bct
        tochar(0),                                  // rpt: none
        tochar(kCapasLongPackets),                  // capas
        tochar(0),                                  // wslots
        tochar(KERMIT_MAX_EXT_PACKET_LENGTH / 95),  // maxlx1
        tochar(KERMIT_MAX_EXT_PACKET_LENGTH % 95),  // maxlx2
    };
    return kermit_tx_and_release_packet(
        kermit, kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, kInitFields));
}

// The data may hold part of a packet or several. The first byte that fails ends the call and the
// rest of the buffer is dropped.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    kelo_check(kermit);
    kelo_check(data && length);
    for (size_t i = 0; i < length; i++) {
        if (!kermit_feed_byte(kermit, data[i]))
            return false;
    }
    return true;
}

// Only a finished transfer counts as inactive. An idle object and a failed transfer still report
// true, so a caller must also stop when feeding returns false.
bool kermit_is_active(const kermit_t* kermit) {
    kelo_check(kermit);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

}  // extern "C"
