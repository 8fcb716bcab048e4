// Tar archive reader and writer with the microtar interface, reading through a
// table of operations that the caller supplies (archive file, decompressor...).
//
// Reads what GNU tar (--format=ustar, --format=gnu) and Python's tarfile write
// for files and directories: the ustar prefix is joined to the name, GNU long
// name records ('L') and pax records ('x': path, size) apply to the entry that
// follows, pax global records ('g') and GNU long link records ('K') are passed
// over. A name that does not fit MTAR_NAME_MAX is refused, never truncated.
// Every header's checksum, numeric fields and the end of the archive (two zero
// blocks) are checked; positions never pass 4 GiB.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,  // the source ended or failed: also a truncated archive
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,  // header checksum wrong or not a number
    MTAR_ENOTFOUND = -7,
    MTAR_ENULLRECORD = -8,    // the end of the archive: two zero blocks
    MTAR_EBADHEADER = -9,     // a malformed field, a size past 4 GiB, a lone zero block
    MTAR_ENAMETOOLONG = -10,  // a path longer than MTAR_NAME_MAX
};

// Access modes of mtar_init.
enum {
    MTAR_READ = 0,
    MTAR_WRITE = 1,
};

// Entry types (the header's type byte). MTAR_TOLDREG is the pre-POSIX regular
// file, also written by some tools for directories (with a trailing '/').
enum {
    MTAR_TOLDREG = '\0',
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

#define MTAR_BLOCK_SIZE 512u
#define MTAR_NAME_MAX 255u

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;
    char name[MTAR_NAME_MAX + 1];  // full path, zero-terminated
    char linkname[101];            // the header's link field only
} mtar_header_t;

// Operations on the archive's byte source. read and write answer `size` when
// every byte moved, else a negative MTAR_ error; seek (to an absolute offset)
// and close answer 0 or a negative error. write may be null in read mode.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

typedef struct {
    const mtar_ops_t* ops;
    void* stream;
    int access;
    bool open;
    uint32_t pos;             // offset of the source's next byte
    uint32_t last_header;     // offset of the current entry's own header
    uint32_t data_start;      // offset of the current entry's data
    uint32_t remaining_data;  // bytes of the current entry not yet read/written
    uint32_t entry_size;
    bool have_header;
} mtar_t;

// Called once per entry; a non-zero result stops the iteration and is returned.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

// Binds `tar` to `ops` over `stream`; the state is open afterwards.
void mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream);
// Closes the source through the table; the state is closed afterwards.
int mtar_close(mtar_t* tar);
bool mtar_is_open(const mtar_t* tar);
int mtar_access_mode(const mtar_t* tar);

const char* mtar_strerror(int err);

// Seeks to the archive's start.
int mtar_rewind(mtar_t* tar);
// Reads the entry header at the current position (with its long-name and pax
// records) into `h`; the data of the entry follows. MTAR_ENULLRECORD at the end.
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
// Moves to the header after the current entry, whatever of its data was read.
int mtar_next(mtar_t* tar);
// Reads up to `size` bytes of the current entry's data, never past its end.
// Answers the count (0 when the data is used up) or a negative error.
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
// True when the current entry's data is used up.
bool mtar_eof_data(const mtar_t* tar);
// Rewinds and calls `cb` for every entry in archive order. Answers 0 at the end
// of the archive, the callback's non-zero result, or a negative error.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);

// Writing (ustar). Names longer than 100 characters are split into the ustar
// prefix at a '/'; a name that cannot be split gives MTAR_ENAMETOOLONG.
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
// Writes data of the current entry (at most what its header announced) and
// the zero padding after its last byte.
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
// Writes the two zero blocks that end the archive.
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
