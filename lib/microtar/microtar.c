/*
 * Reads and writes tar archives block by block through the caller's read, write, seek and close
 * callbacks. A reader calls mtar_read_header, mtar_read_data and mtar_next in turn, or lets
 * mtar_foreach do so; a writer sends a header, then the announced number of data bytes, and ends
 * with mtar_finalize. Both sides share the state in mtar_t: pos follows the stream, while
 * data_start, entry_size and remaining_data describe the entry whose header was last read or
 * written. Positions are 32 bits wide, and reads or seeks past that limit are refused.
 */
#include "microtar.h"

#include <stdlib.h>
#include <string.h>

// ustar header layout.
enum {
    // The FIELD_ values are byte offsets into the header block; NAME_LEN and PREFIX_LEN are field
    // widths. Text that fills its field has no terminating zero, hence field_length below.
    FIELD_NAME = 0,
    FIELD_MODE = 100,
    FIELD_UID = 108,
    FIELD_GID = 116,
    FIELD_SIZE = 124,
    FIELD_MTIME = 136,
    FIELD_CHKSUM = 148,
    FIELD_TYPE = 156,
    FIELD_LINKNAME = 157,
    FIELD_MAGIC = 257,
    FIELD_VERSION = 263,
    FIELD_PREFIX = 345,
    NAME_LEN = 100,
    PREFIX_LEN = 155,
};

// pax records longer than this are refused rather than allocated.
#define PAX_MAX_SIZE 8192u

// Serves both to recognise the end-of-archive blocks and as the source of padding when writing.
static const uint8_t zero_block[MTAR_BLOCK_SIZE];

// With 512-byte blocks, 0 stays 0, 1 and 512 give 512, and 513 gives 1024. The 64-bit type keeps a
// 32-bit size near its limit from wrapping.
static uint64_t round_up(uint64_t size) {
    return (size + MTAR_BLOCK_SIZE - 1u) / MTAR_BLOCK_SIZE * MTAR_BLOCK_SIZE;
}

static int source_read(mtar_t* tar, void* data, uint32_t size) {
    if ((uint64_t)tar->pos + size > UINT32_MAX) {
        return MTAR_EBADHEADER;
    }
    const int result = tar->ops->read(tar->stream, data, size);
    // A short read is a failure, while a negative result from the callback is passed on unchanged.
    // pos moves only after a complete read.
    if (result != (int)size) {
        return result < 0 ? result : MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

static int source_write(mtar_t* tar, const void* data, uint32_t size) {
    if (tar->ops->write == NULL) {
        return MTAR_EWRITEFAIL;
    }
    const int result = tar->ops->write(tar->stream, data, size);
    if (result != (int)size) {
        return result < 0 ? result : MTAR_EWRITEFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

static int source_seek(mtar_t* tar, uint64_t pos) {
    if (pos > UINT32_MAX) {
        return MTAR_EBADHEADER;
    }
    // Reading an entry's data in order therefore causes no seek calls.
    if (pos == tar->pos) {
        return MTAR_ESUCCESS;
    }
    const int result = tar->ops->seek(tar->stream, (unsigned)pos);
    if (result != 0) {
        return result < 0 ? result : MTAR_ESEEKFAIL;
    }
    tar->pos = (uint32_t)pos;
    return MTAR_ESUCCESS;
}

// An octal field (leading spaces, digits, then only spaces or zero bytes up to
// the field's end) or a GNU base-256 field (high bit of the first byte set).
static bool parse_number(const uint8_t* field, size_t len, uint64_t* out) {
    uint64_t value = 0;
    if (field[0] & 0x80u) {
        if (field[0] & 0x40u) {
            return false;  // negative
        }
        // The first byte gives its low six bits and each later byte eight more. A field of 0x80,
        // then zeros, then 0x01 0x00 reads as 256.
        value = field[0] & 0x3Fu;
        for (size_t i = 1; i < len; i++) {
            // One more shift would push set bits out of the top, so the number is refused.
            if (value > (UINT64_MAX >> 8)) {
                return false;
            }
            value = (value << 8) | field[i];
        }
        *out = value;
        return true;
    }
    size_t i = 0;
    while (i < len && field[i] == ' ') {
        i++;
    }
    size_t digits = 0;
    // "0000644" reads as 6 * 64 + 4 * 8 + 4 = 420. The callers pass at most 12 bytes, so at most
    // 36 bits arrive and no overflow check is needed.
    for (; i < len && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        value = value * 8u + (uint64_t)(field[i] - '0');
    }
    for (; i < len; i++) {
        if (field[i] != ' ' && field[i] != '\0') {
            return false;
        }
    }
    // A blank or all-zero field is a failure, not the number 0; parse_optional turns it into 0
    // where that is acceptable.
    if (digits == 0) {
        return false;
    }
    *out = value;
    return true;
}

// Mode, owner and time are not essential: a value that is unreadable or too large becomes 0 and
// the entry is still accepted.
static unsigned parse_optional(const uint8_t* field, size_t len) {
    uint64_t value = 0;
    return parse_number(field, len, &value) && value <= UINT32_MAX ? (unsigned)value : 0u;
}

static bool is_zero_block(const uint8_t* block) {
    return memcmp(block, zero_block, MTAR_BLOCK_SIZE) == 0;
}

// Accepts the unsigned sum that POSIX defines and the signed one that some
// old writers produced.
static int check_checksum(const uint8_t* block) {
    uint64_t stored = 0;
    if (!parse_number(block + FIELD_CHKSUM, 8, &stored)) {
        return MTAR_EBADCHKSUM;
    }
    uint32_t sum_unsigned = 0;
    int32_t sum_signed = 0;
    for (size_t i = 0; i < MTAR_BLOCK_SIZE; i++) {
        // The sum is defined with the checksum field itself taken as eight spaces, since its value
        // is not known while summing.
        const uint8_t byte = (i >= FIELD_CHKSUM && i < FIELD_CHKSUM + 8u) ? (uint8_t)' ' : block[i];
        sum_unsigned += byte;
        sum_signed += (int8_t)byte;
    }
    // The two sums differ only when the block holds bytes of 0x80 or more: 0xE9 adds 233 to one
    // and -23 to the other.
    if (stored == sum_unsigned || (int64_t)stored == (int64_t)sum_signed) {
        return MTAR_ESUCCESS;
    }
    return MTAR_EBADCHKSUM;
}

static size_t field_length(const uint8_t* field, size_t len) {
    const uint8_t* end = memchr(field, 0, len);
    return end ? (size_t)(end - field) : len;
}

static int set_name(mtar_header_t* h, const char* text, size_t len) {
    // A zero byte inside the text would silently cut the name short, so it is refused. The length
    // is tested first because h->name has to take len bytes and a terminator.
    if (len > MTAR_NAME_MAX || memchr(text, 0, len) != NULL) {
        return len > MTAR_NAME_MAX ? MTAR_ENAMETOOLONG : MTAR_EBADHEADER;
    }
    memcpy(h->name, text, len);
    h->name[len] = '\0';
    return MTAR_ESUCCESS;
}

// Applies the records of a pax header ("<length> <key>=<value>\n" each).
static int apply_pax(const char* data, size_t size, mtar_header_t* h, bool* have_name,
                     uint64_t* pax_size, bool* have_size) {
    size_t at = 0;
    while (at < size) {
        if (data[at] == '\0') {
            break;  // padding after the last record
        }
        size_t length = 0;
        size_t i = at;
        // Stopping once length exceeds size keeps a long run of digits from overflowing; the check
        // below then rejects the record.
        while (i < size && data[i] >= '0' && data[i] <= '9' && length <= size) {
            length = length * 10u + (size_t)(data[i] - '0');
            i++;
        }
        // The shortest record is "5 a=\n", hence the minimum of 5. The bytes up to i are digits
        // and a space, so a newline at the record's last position must lie after them, and the
        // distance from key to record_end cannot be negative.
        if (i == at || i >= size || data[i] != ' ' || length < 5u || length > size - at ||
            data[at + length - 1u] != '\n') {
            return MTAR_EBADHEADER;
        }
        const char* key = data + i + 1;
        // In "18 path=dir/a.txt\n" the length 18 counts its own digits, the space and the newline.
        // The key starts at offset 3, the newline is at 17, and the value is the 9 bytes between
        // '=' and that newline.
        const char* record_end = data + at + length - 1u;
        const char* equals = memchr(key, '=', (size_t)(record_end - key));
        if (equals == NULL) {
            return MTAR_EBADHEADER;
        }
        const char* value = equals + 1;
        const size_t key_len = (size_t)(equals - key);
        const size_t value_len = (size_t)(record_end - value);
        if (key_len == 4 && memcmp(key, "path", 4) == 0) {
            const int err = set_name(h, value, value_len);
            if (err) {
                return err;
            }
            *have_name = true;
        } else if (key_len == 4 && memcmp(key, "size", 4) == 0) {
            uint64_t parsed = 0;
            // Nineteen decimal digits always fit in 64 bits, so the loop needs no overflow check.
            if (value_len == 0 || value_len > 19u) {
                return MTAR_EBADHEADER;
            }
            for (size_t k = 0; k < value_len; k++) {
                if (value[k] < '0' || value[k] > '9') {
                    return MTAR_EBADHEADER;
                }
                parsed = parsed * 10u + (uint64_t)(value[k] - '0');
            }
            *pax_size = parsed;
            *have_size = true;
        }
        // Other keys are skipped here. length is at least 5, so the loop always advances, and a
        // repeated key replaces the earlier value.
        at += length;
    }
    return MTAR_ESUCCESS;
}

// Does not touch the stream, which is taken to be at position 0. ops is kept as a pointer and must
// live as long as tar is used.
void mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream) {
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    tar->open = true;
}

int mtar_close(mtar_t* tar) {
    int result = MTAR_ESUCCESS;
    if (tar->open && tar->ops->close != NULL) {
        result = tar->ops->close(tar->stream);
    }
    // Cleared even when the callback fails, so the callback runs at most once for each mtar_init.
    tar->open = false;
    return result;
}

bool mtar_is_open(const mtar_t* tar) {
    return tar->open;
}

int mtar_access_mode(const mtar_t* tar) {
    return tar->access;
}

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS:
            return "success";
        case MTAR_EFAILURE:
            return "failure";
        case MTAR_EOPENFAIL:
            return "could not open";
        case MTAR_EREADFAIL:
            return "could not read";
        case MTAR_EWRITEFAIL:
            return "could not write";
        case MTAR_ESEEKFAIL:
            return "could not seek";
        case MTAR_EBADCHKSUM:
            return "bad checksum";
        case MTAR_ENOTFOUND:
            return "file not found";
        case MTAR_ENULLRECORD:
            return "null record";
        case MTAR_EBADHEADER:
            return "malformed header";
        case MTAR_ENAMETOOLONG:
            return "name too long";
        default:
            return "unknown error";
    }
}

int mtar_rewind(mtar_t* tar) {
    tar->have_header = false;
    tar->remaining_data = 0;
    // Calls the callback directly, because source_seek would skip the seek when pos is already 0.
    const int result = tar->ops->seek(tar->stream, 0);
    if (result != 0) {
        return result < 0 ? result : MTAR_ESEEKFAIL;
    }
    tar->pos = 0;
    return MTAR_ESUCCESS;
}

// Reads the data of a long-name or pax record (with its padding).
static int read_meta(mtar_t* tar, uint8_t* block, uint64_t size, mtar_header_t* h, bool* have_name,
                     uint64_t* pax_size, bool* have_size, uint8_t type) {
    if (type == 'L') {
        if (size == 0) {
            return MTAR_EBADHEADER;  // no data block: the next header is no name
        }
        // One block read is enough only while MTAR_NAME_MAX + 1 does not exceed MTAR_BLOCK_SIZE;
        // keep that true when changing either.
        if (size > MTAR_NAME_MAX + 1u) {
            return MTAR_ENAMETOOLONG;
        }
        // Overwrites the caller's header block, which is why size and type are passed in
        // separately.
        const int err = source_read(tar, block, MTAR_BLOCK_SIZE);
        if (err) {
            return err;
        }
        const int name_err = set_name(h, (const char*)block, field_length(block, (size_t)size));
        if (name_err) {
            return name_err;
        }
        *have_name = true;
        return MTAR_ESUCCESS;
    }
    if (size > PAX_MAX_SIZE) {
        return MTAR_EBADHEADER;
    }
    // The padding is read along with the data, so the stream then stands at the next header.
    const uint32_t padded = (uint32_t)round_up(size);
    if (padded == 0) {
        return MTAR_ESUCCESS;
    }
    char* data = malloc(padded);
    if (data == NULL) {
        return MTAR_EFAILURE;
    }
    int err = source_read(tar, data, padded);
    if (!err) {
        err = apply_pax(data, (size_t)size, h, have_name, pax_size, have_size);
    }
    free(data);
    return err;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    uint8_t block[MTAR_BLOCK_SIZE];
    bool have_name = false;
    bool have_size = false;
    uint64_t pax_size = 0;
    tar->have_header = false;
    // Cleared once, before the loop, so that a name set by a long-name or pax record survives
    // until its entry's header arrives.
    memset(h, 0, sizeof(*h));
    for (;;) {
        // Taken again for each block, so last_header ends up at the entry's own header and not at
        // a record in front of it.
        const uint32_t header_pos = tar->pos;
        int err = source_read(tar, block, MTAR_BLOCK_SIZE);
        if (err) {
            return err;
        }
        if (is_zero_block(block)) {
            if (have_name || have_size) {
                return MTAR_EBADHEADER;  // a long-name record with no entry
            }
            // The archive ends with two zero blocks; a single one followed by other content is
            // malformed.
            err = source_read(tar, block, MTAR_BLOCK_SIZE);
            if (err) {
                return err;
            }
            return is_zero_block(block) ? MTAR_ENULLRECORD : MTAR_EBADHEADER;
        }
        // Comes before any field is used, so a damaged block is not interpreted.
        err = check_checksum(block);
        if (err) {
            return err;
        }
        uint64_t size = 0;
        if (!parse_number(block + FIELD_SIZE, 12, &size)) {
            return MTAR_EBADHEADER;
        }
        const uint8_t type = block[FIELD_TYPE];
        if (type == 'L' || type == 'x') {
            err = read_meta(tar, block, size, h, &have_name, &pax_size, &have_size, type);
            if (err) {
                return err;
            }
            // The overrides gathered so far stay in the local variables and in h, and apply to the
            // next ordinary header.
            continue;
        }
        if (type == 'g' || type == 'K') {
            // Global pax settings and long link targets do not affect extraction.
            err = source_seek(tar, (uint64_t)tar->pos + round_up(size));
            if (err) {
                return err;
            }
            continue;
        }
        if (!have_name) {
            const size_t name_len = field_length(block + FIELD_NAME, NAME_LEN);
            // Only POSIX headers keep a path prefix at this offset; GNU headers use these bytes
            // for other fields. Prefix "a/b" with name "c.txt" gives "a/b/c.txt".
            const bool posix = memcmp(block + FIELD_MAGIC, "ustar\0", 6) == 0;
            const size_t prefix_len = posix ? field_length(block + FIELD_PREFIX, PREFIX_LEN) : 0u;
            if (prefix_len > 0) {
                if (prefix_len + 1u + name_len > MTAR_NAME_MAX) {
                    return MTAR_ENAMETOOLONG;
                }
                memcpy(h->name, block + FIELD_PREFIX, prefix_len);
                h->name[prefix_len] = '/';
                memcpy(h->name + prefix_len + 1u, block + FIELD_NAME, name_len);
                h->name[prefix_len + 1u + name_len] = '\0';
            } else {
                memcpy(h->name, block + FIELD_NAME, name_len);
                h->name[name_len] = '\0';
            }
        }
        // Must come before the range check, so that the size actually used is the one tested.
        if (have_size) {
            size = pax_size;
        }
        // Testing size alone first keeps the 64-bit sum from wrapping. Once this passes, the end
        // of the entry is a valid 32-bit position.
        if (size > UINT32_MAX || (uint64_t)tar->pos + round_up(size) > UINT32_MAX) {
            return MTAR_EBADHEADER;
        }
        h->mode = parse_optional(block + FIELD_MODE, 8);
        h->owner = parse_optional(block + FIELD_UID, 8);
        h->mtime = parse_optional(block + FIELD_MTIME, 12);
        h->size = (unsigned)size;
        h->type = type;
        const size_t link_len = field_length(block + FIELD_LINKNAME, NAME_LEN);
        memcpy(h->linkname, block + FIELD_LINKNAME, link_len);
        h->linkname[link_len] = '\0';

        tar->last_header = header_pos;
        // The header has just been consumed, so pos is the first data byte.
        tar->data_start = tar->pos;
        tar->entry_size = (uint32_t)size;
        tar->remaining_data = (uint32_t)size;
        tar->have_header = true;
        return MTAR_ESUCCESS;
    }
}

int mtar_next(mtar_t* tar) {
    if (!tar->have_header) {
        return MTAR_EFAILURE;
    }
    tar->have_header = false;
    tar->remaining_data = 0;
    // Counts from data_start, so it does not matter how much data was read. With 512-byte blocks,
    // a 600-byte entry whose header is at 0 leads to 512 + 1024 = 1536.
    return source_seek(tar, (uint64_t)tar->data_start + round_up(tar->entry_size));
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if (!tar->have_header) {
        return MTAR_EFAILURE;
    }
    // Reads stop at the entry's end, so the result may be smaller than asked for; 0 means no data
    // is left and negative values are errors.
    uint32_t count = size < tar->remaining_data ? size : tar->remaining_data;
    if (count > 0x40000000u) {
        count = 0x40000000u;  // keeps the result an int
    }
    if (count == 0) {
        return 0;
    }
    // The read position follows from what remains: with 100 of 600 bytes left it is data_start +
    // 500.
    const uint32_t at = tar->data_start + (tar->entry_size - tar->remaining_data);
    int err = source_seek(tar, at);
    if (!err) {
        err = source_read(tar, ptr, count);
    }
    if (err) {
        return err;
    }
    // Reduced only on success, so a failed read leaves the logical position where it was.
    tar->remaining_data -= count;
    return (int)count;
}

bool mtar_eof_data(const mtar_t* tar) {
    return tar->remaining_data == 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    int err = mtar_rewind(tar);
    if (err) {
        return err;
    }
    mtar_header_t header;
    for (;;) {
        err = mtar_read_header(tar, &header);
        if (err == MTAR_ENULLRECORD) {
            return MTAR_ESUCCESS;
        }
        if (err) {
            return err;
        }
        // The callback may read all, some or none of the data. It must not call mtar_next itself,
        // because that clears have_header and the call below would fail. A non-zero result ends
        // the walk and is returned as it is.
        const int result = cb(tar, &header, arg);
        if (result != 0) {
            return result;
        }
        err = mtar_next(tar);
        if (err) {
            return err;
        }
    }
}

// Octal digits filling the field, with its last byte zero.
static bool write_octal(uint8_t* field, size_t len, uint64_t value) {
    field[len - 1u] = '\0';
    // Fills from the right, with leading zeros: 0644 in 8 bytes becomes "0000644" and a zero byte.
    // Whatever is left in value did not fit, so an 8-byte field holds at most 7 octal digits.
    for (size_t i = len - 1u; i > 0; i--) {
        field[i - 1u] = (uint8_t)('0' + (value & 7u));
        value >>= 3;
    }
    return value == 0;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    uint8_t block[MTAR_BLOCK_SIZE];
    memset(block, 0, sizeof(block));
    const size_t len = strnlen(h->name, sizeof(h->name));
    if (len == 0 || len > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    if (len <= NAME_LEN) {
        memcpy(block + FIELD_NAME, h->name, len);
    } else {
        // Split at the last '/' that leaves a name of at most 100 characters.
        size_t split = len;
        // Each match further left replaces the previous one, so the prefix becomes as short as
        // possible. With 130 characters and slashes at 20 and 60, the split is at 60, leaving a
        // name of 69; the scan stops at 28, where the name would be 101 long. A trailing slash is
        // not used, as the name would be empty.
        for (size_t i = len - 1u; i > 0; i--) {
            if (h->name[i] == '/' && len - i - 1u <= NAME_LEN && len - i - 1u > 0) {
                split = i;
            }
            if (len - i - 1u > NAME_LEN) {
                break;
            }
        }
        if (split == len || split > PREFIX_LEN) {
            return MTAR_ENAMETOOLONG;
        }
        // The slash at the split is stored in neither field; mtar_read_header puts it back when
        // joining them.
        memcpy(block + FIELD_PREFIX, h->name, split);
        memcpy(block + FIELD_NAME, h->name + split + 1u, len - split - 1u);
    }
    const size_t link_len = strnlen(h->linkname, NAME_LEN);
    memcpy(block + FIELD_LINKNAME, h->linkname, link_len);
    if (!write_octal(block + FIELD_MODE, 8, h->mode) ||
        !write_octal(block + FIELD_UID, 8, h->owner) || !write_octal(block + FIELD_GID, 8, 0) ||
        !write_octal(block + FIELD_SIZE, 12, h->size) ||
        !write_octal(block + FIELD_MTIME, 12, h->mtime)) {
        return MTAR_EFAILURE;
    }
    block[FIELD_TYPE] = (uint8_t)h->type;
    memcpy(block + FIELD_MAGIC, "ustar\0", 6);
    memcpy(block + FIELD_VERSION, "00", 2);
    // The field must hold spaces while the block is summed, just as check_checksum assumes.
    memset(block + FIELD_CHKSUM, ' ', 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < MTAR_BLOCK_SIZE; i++) {
        sum += block[i];
    }
    // Length 7 writes six digits and a zero, and the eighth byte stays a space. The largest sum of
    // a 512-byte block, 512 * 255 = 130560, is 377000 in octal and fits.
    write_octal(block + FIELD_CHKSUM, 7, sum);
    const int err = source_write(tar, block, MTAR_BLOCK_SIZE);
    if (err) {
        return err;
    }
    tar->last_header = tar->pos - MTAR_BLOCK_SIZE;
    tar->data_start = tar->pos;
    tar->entry_size = h->size;
    tar->remaining_data = h->size;
    tar->have_header = true;
    return MTAR_ESUCCESS;
}

static int write_typed_header(mtar_t* tar, const char* name, unsigned size, unsigned type,
                              unsigned mode) {
    mtar_header_t h;
    // Clearing the struct supplies the name's terminator, an empty link name, and zero for owner
    // and time.
    memset(&h, 0, sizeof(h));
    const size_t len = strlen(name);
    if (len > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    memcpy(h.name, name, len);
    h.size = size;
    h.type = type;
    h.mode = mode;
    return mtar_write_header(tar, &h);
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    return write_typed_header(tar, name, size, MTAR_TREG, 0644);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    return write_typed_header(tar, name, 0, MTAR_TDIR, 0755);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    // Data may come in several pieces, but a piece larger than what the header still allows is
    // refused before anything is written.
    if (!tar->have_header || size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    int err = source_write(tar, data, size);
    if (err) {
        return err;
    }
    tar->remaining_data -= size;
    if (tar->remaining_data == 0) {
        // Added after the last piece so the next header starts on a block boundary: 600 bytes get
        // 1024 - 600 = 424 zeros, and a full block gets none.
        const uint32_t padding = (uint32_t)(round_up(tar->entry_size) - tar->entry_size);
        if (padding > 0) {
            err = source_write(tar, zero_block, padding);
        }
        tar->have_header = false;
    }
    return err;
}

int mtar_finalize(mtar_t* tar) {
    // Writes the two zero blocks that mtar_read_header reports as MTAR_ENULLRECORD. The stream
    // stays open; closing it is left to mtar_close.
    int err = source_write(tar, zero_block, MTAR_BLOCK_SIZE);
    if (!err) {
        err = source_write(tar, zero_block, MTAR_BLOCK_SIZE);
    }
    return err;
}
