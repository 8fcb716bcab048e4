/*
 * Unpacks tar archives into a directory tree, or walks their headers without writing anything.
 * tar_archive_open chooses a table of microtar operations over the one file in `stream`: the
 * read-ahead reader for a plain archive, the decoder for a compressed one, direct file access for
 * writing. Unpacking and checking both go through walk, which hands each header to unpack_entry or
 * check_entry; these share the same path check, so a path refused by one is refused by the other.
 * An archive must be opened first, otherwise walk answers false.
 */
#include "toolbox/tar/tar_archive.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "microtar.h"
#include "toolbox/compress.h"
#include "toolbox/path.h"
#include "toolbox/path_rules.h"

#define TAG "TarArch"

namespace {

// Data is copied out in pieces this large: a piece is one card command each
// way when the files lie on consecutive clusters (and within one storage
// request, at most 65024 bytes), and every command costs the card's access or
// programming time once.
constexpr size_t kBlockSize = 61440;
constexpr uint16_t kDecoderInputSize = 16384;
// The pause follows each failed attempt but the last, so a target that stays refused costs at most
// 9 * 25 = 225 ms of waiting.
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryMs = 25;

// The context of the compressed operations. The decoder is given the address of the configuration
// and the file as its source, so both have to outlive it.
struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
};

}  // namespace

namespace {

// A plain archive is read through a read-ahead buffer whose refills start on
// a card sector: an entry is a header block, its data and padding, and
// reading those piece by piece costs a card command, with the card's access
// time, for each piece and for every partial sector.
constexpr uint32_t kReadAheadSize = 32768;
constexpr uint32_t kSectorSize = 512;

// The buffer holds the file range [start, start + length). `position` and `file_at` differ by
// design: seeks by the tar reader move only the first, and the file itself is moved when data is
// really fetched.
struct ArchiveReader {
    File* file;
    uint8_t* buffer;    // kReadAheadSize bytes
    uint32_t start;     // file offset of buffer[0]
    uint32_t length;    // bytes held
    uint32_t file_at;   // where the file stands
    uint32_t position;  // where the tar reader stands
    bool skipped;       // the reader seeked past what is held: a walk over headers
};

}  // namespace

// `stream` is shared by every mode, and `reader` is used for plain reading only. `path` is kept
// after opening for log messages and for recognising an entry that would overwrite the archive.
struct TarArchive {
    Storage* storage;
    File* stream;
    ArchiveReader reader;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    KeloString* path;
};

namespace {

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

// Storage operations: the archive file itself.
int storage_read(void* stream, void* data, unsigned size) {
    // The operations answer the full size or an error code, so a partial transfer counts as a
    // failure.
    return storage_file_read(static_cast<File*>(stream), data, size) == size
               ? static_cast<int>(size)
               : MTAR_EREADFAIL;
}

int storage_write(void* stream, const void* data, unsigned size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size
               ? static_cast<int>(size)
               : MTAR_EWRITEFAIL;
}

int storage_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? 0 : MTAR_ESEEKFAIL;
}

int storage_close(void* stream) {
    if (stream != nullptr)
        storage_file_close(static_cast<File*>(stream));
    return 0;
}

const mtar_ops_t storage_ops = {storage_read, storage_write, storage_seek, storage_close};

// Reads [at, at + size) of the file into `out`; false on a short read.
bool file_read_at(ArchiveReader* r, uint32_t at, uint8_t* out, uint32_t size, uint32_t* got) {
    // The seek is left out when the file already stands at the offset, as in sequential refills.
    // Only a failed seek answers false here; a short read shows in `got`, which the callers
    // compare themselves.
    if (r->file_at != at) {
        if (!storage_file_seek(r->file, at, true))
            return false;
        r->file_at = at;
    }
    *got = static_cast<uint32_t>(storage_file_read(r->file, out, size));
    r->file_at += *got;
    return true;
}

// Fills the request from up to three sources in turn: bytes already held, a direct read into the
// caller's memory, or a refill of the buffer followed by another round. `position` advances only
// by bytes delivered, so after an error it stands behind the last good byte.
int reader_read(void* stream, void* data, unsigned size) {
    auto* r = static_cast<ArchiveReader*>(stream);
    auto* out = static_cast<uint8_t*>(data);
    uint32_t done = 0;
    while (done < size) {
        const uint32_t at = r->position;
        uint32_t got = 0;
        if (at >= r->start && at - r->start < r->length) {
            got = r->length - (at - r->start) < size - done ? r->length - (at - r->start)
                                                            : size - done;
            memcpy(out + done, r->buffer + (at - r->start), got);
        } else if (at % kSectorSize == 0 && size - done >= kReadAheadSize &&
                   (reinterpret_cast<uintptr_t>(out + done) & 3) == 0) {
            // Large aligned reads go straight to the caller's buffer.
            const uint32_t want = (size - done) / kSectorSize * kSectorSize;
            // The direct read leaves the buffer and its range as they were, so they stay valid. A
            // 61440-byte piece at a sector boundary is 120 whole sectors and goes through in one
            // read; any odd tail is left to the next round.
            if (!file_read_at(r, at, out + done, want, &got))
                return MTAR_ESEEKFAIL;
            if (got != want)
                return MTAR_EREADFAIL;
        } else {
            // A walk that skips entries' data fetches only the sectors it
            // asks for; reading ahead would move the data it skips.
            const uint32_t from = at / kSectorSize * kSectorSize;
            // Counts from the start of the sector to the end of the request, rounded up. For 100
            // bytes at offset 1000, `from` is 512 and 488 + 100 = 588 bytes become 1024, two
            // sectors.
            const uint32_t needed =
                (at - from + size - done + kSectorSize - 1) / kSectorSize * kSectorSize;
            const uint32_t want = r->skipped && needed < kReadAheadSize ? needed : kReadAheadSize;
            // The range is emptied before the refill, so a failed seek cannot leave old bytes
            // described as held.
            r->length = 0;
            if (!file_read_at(r, from, r->buffer, want, &r->length))
                return MTAR_ESEEKFAIL;
            r->start = from;
            // The file ended at or before the wanted byte. Without this test the loop would refill
            // the same sectors for ever.
            if (r->length <= at - from)
                return MTAR_EREADFAIL;
            // Nothing has been delivered yet; the next round finds the wanted byte in the buffer
            // and copies it.
            continue;
        }
        done += got;
        r->position += got;
    }
    // Header reads keep a walk going; reading an entry's data ends it.
    if (size > kSectorSize)
        r->skipped = false;
    return static_cast<int>(size);
}

// The reader positions lazily: the next read fetches what it needs.
int reader_seek(void* stream, unsigned offset) {
    auto* r = static_cast<ArchiveReader*>(stream);
    // Only a jump past the end of the held range marks a walk. With bytes 0 to 32767 held, a seek
    // to 40000 sets the flag and one to 1000 clears it.
    r->skipped = offset > r->start + r->length;
    r->position = offset;
    return 0;
}

int reader_close(void* stream) {
    // Closes the file but keeps the buffer, which belongs to the archive and is reused by a later
    // open.
    storage_file_close(static_cast<ArchiveReader*>(stream)->file);
    return 0;
}

const mtar_ops_t reader_ops = {reader_read, nullptr, reader_seek, reader_close};

// Compressed operations: the decoded stream of the container.
int32_t heatshrink_source(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

int heatshrink_read(void* stream, void* data, unsigned size) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size)
               ? static_cast<int>(size)
               : MTAR_EREADFAIL;
}

int heatshrink_seek(void* stream, unsigned offset) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    // Offset 0 of the decoded data is the first byte after the container header, so the file and
    // the decoder have to go back together.
    if (offset == 0) {
        if (!storage_file_seek(hs->stream, HEATSHRINK_STREAM_HEADER_SIZE, true))
            return MTAR_ESEEKFAIL;
        compress_stream_decoder_rewind(hs->decoder);
        return 0;
    }
    // The decoder only moves forward from where it is; apart from a full rewind, an earlier offset
    // is an error.
    if (offset < compress_stream_decoder_position(hs->decoder))
        return MTAR_ESEEKFAIL;
    return compress_stream_decoder_seek(hs->decoder, offset) ? 0 : MTAR_ESEEKFAIL;
}

int heatshrink_close(void* stream) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    if (hs == nullptr)
        return 0;
    // The decoder goes first, because it refers to the file and to the configuration inside `hs`.
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    kelo_free(hs);
    return 0;
}

const mtar_ops_t heatshrink_ops = {heatshrink_read, nullptr, heatshrink_seek, heatshrink_close};

bool open_heatshrink(TarArchive* archive) {
    uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE];
    HeatshrinkStreamHeader header;
    // Reading the header also leaves the file at the first compressed byte, which is where the
    // decoder has to start.
    if (storage_file_read(archive->stream, bytes, sizeof(bytes)) != sizeof(bytes) ||
        !compress_heatshrink_header_parse(bytes, &header)) {
        KELO_LOG_E(TAG, "'%s' is not a compressed container", kelo_string_get_cstr(archive->path));
        storage_file_close(archive->stream);
        return false;
    }
    auto* hs = static_cast<HeatshrinkStream*>(kelo_malloc(sizeof(HeatshrinkStream)));
    hs->heatshrink_config = {header.window_sz2, header.lookahead_sz2, kDecoderInputSize};
    hs->stream = archive->stream;
    hs->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config,
                                                heatshrink_source, hs->stream);
    // From here on `hs` belongs to the tar object, and heatshrink_close frees it when that is
    // closed.
    mtar_init(&archive->tar, MTAR_READ, &heatshrink_ops, hs);
    return true;
}

// Opens for writing, retrying while the storage refuses; a file this thread
// holds itself is refused at once by the storage, so the attempts stay bounded.
bool open_target(File* file, const char* path) {
    for (int attempt = 1; attempt <= kOpenAttempts; attempt++) {
        if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS))
            return true;
        KELO_LOG_W(TAG, "Failed to open '%s', reties: %d", path, kOpenAttempts - attempt);
        storage_file_close(file);
        if (attempt < kOpenAttempts)
            kelo_delay_ms(kOpenRetryMs);
    }
    return false;
}

// Copies the data of the entry the tar object stands on. An entry without data still creates an
// empty file, and after a failure the partly written file is left in place.
bool extract_file(TarArchive* archive, const char* dst_path) {
    File* file = storage_file_alloc(archive->storage);
    auto* buffer = static_cast<uint8_t*>(kelo_malloc(kBlockSize));
    bool ok = open_target(file, dst_path);
    uint64_t written = 0;
    while (ok && !mtar_eof_data(&archive->tar)) {
        const int got = mtar_read_data(&archive->tar, buffer, kBlockSize);
        // Zero bytes before the end of the entry is treated as an error as well, otherwise the
        // loop would never finish.
        if (got <= 0) {
            KELO_LOG_E(TAG, "Failed to read data for '%s': %s", dst_path, mtar_strerror(got));
            ok = false;
            break;
        }
        // The last partial sector goes out with the data, zero-padded, and
        // the size is set after: written on its own when the file closes, it
        // would cost the card's programming time once more.
        size_t length = static_cast<size_t>(got);
        written += length;
        // Asked after the read, so mtar_eof_data tells whether this was the last piece. A last
        // piece of 700 bytes is written as 1024 with 324 zeros, then cut back to the true size.
        // The 32-bit limit is there because the seek takes a 32-bit offset.
        const bool pad =
            mtar_eof_data(&archive->tar) && length % kSectorSize != 0 && written <= UINT32_MAX;
        if (pad) {
            // kBlockSize is a multiple of the sector size, so rounding up cannot run past the end
            // of the buffer.
            length = (length + kSectorSize - 1) / kSectorSize * kSectorSize;
            memset(buffer + got, 0, length - static_cast<size_t>(got));
        }
        if (storage_file_write(file, buffer, length) != length ||
            (pad && (!storage_file_seek(file, static_cast<uint32_t>(written), true) ||
                     !storage_file_truncate(file)))) {
            // A short write without an error is a full volume.
            const FS_Error error = storage_file_get_error(file);
            KELO_LOG_E(
                TAG, "Failed to write '%s': %s", dst_path,
                error == FSE_OK ? "no space left on the volume" : storage_error_get_desc(error));
            ok = false;
        }
    }
    storage_file_free(file);
    kelo_free(buffer);
    return ok;
}

bool is_directory_entry(const mtar_header_t* header) {
    // Old archives have no directory type and mark a directory by a trailing slash. The length
    // test keeps an empty name from being indexed at -1.
    const size_t length = strlen(header->name);
    return header->type == MTAR_TDIR ||
           (header->type == MTAR_TOLDREG && length > 0 && header->name[length - 1] == '/');
}

// The entry's path below the destination; false (logged) when it would leave it.
bool entry_name(const mtar_header_t* header, char* name, size_t* name_length) {
    // `name` needs room for MTAR_NAME_MAX + 1 characters, as both callers provide. A length of 0
    // on success means the destination directory itself.
    if (!path_rules_normalize_relative(header->name, strlen(header->name), name, name_length)) {
        KELO_LOG_E(TAG, "refusing entry \"%s\": its path leaves the destination", header->name);
        return false;
    }
    return true;
}

struct EntryVisit {
    TarArchiveEntryVisitor visitor;
    void* context;
};

int check_entry(mtar_t* tar, const mtar_header_t* header, void* arg) {
    (void)tar;
    auto* visit = static_cast<EntryVisit*>(arg);
    const bool is_dir = is_directory_entry(header);
    // Tested on the raw name and before the path check, which would refuse "/" as an absolute path
    // and fail the whole archive.
    if (is_dir && strcmp(header->name, "/") == 0)
        return 0;  // skipped by the unpacking too
    char name[MTAR_NAME_MAX + 1];
    size_t name_length = 0;
    if (!entry_name(header, name, &name_length))
        return MTAR_EFAILURE;
    const bool is_file = !is_dir && (header->type == MTAR_TREG || header->type == MTAR_TOLDREG);
    // Links and special entries get this far only after their path has been checked, so a bad path
    // fails the walk even on an entry that would not be extracted.
    if (visit->visitor == nullptr || name_length == 0 || !(is_dir || is_file))
        return 0;
    return visit->visitor(name, is_dir, is_dir ? 0 : header->size, visit->context) ? 0
                                                                                   : MTAR_EFAILURE;
}

// Every header in archive order; a damaged archive is logged.
bool walk(TarArchive* archive, mtar_foreach_cb callback, void* arg) {
    if (!mtar_is_open(&archive->tar))
        return false;
    const int result = mtar_foreach(&archive->tar, callback, arg);
    // MTAR_EFAILURE is what the callbacks answer when they stop the walk themselves, so it is not
    // reported as damage to the archive.
    if (result != MTAR_ESUCCESS && result != MTAR_EFAILURE) {
        KELO_LOG_E(TAG, "Archive '%s' is damaged: %s", kelo_string_get_cstr(archive->path),
                   mtar_strerror(result));
    }
    return result == MTAR_ESUCCESS;
}

// Non-zero ends the iteration with failure.
int unpack_entry(mtar_t* tar, const mtar_header_t* header, void* arg) {
    (void)tar;
    auto* op = static_cast<TarArchiveDirectoryOpParams*>(arg);
    TarArchive* archive = op->archive;
    const bool is_dir = is_directory_entry(header);
    const bool is_file = !is_dir && (header->type == MTAR_TREG || header->type == MTAR_TOLDREG);

    if (is_dir && strcmp(header->name, "/") == 0)
        return 0;

    char name[MTAR_NAME_MAX + 1];
    size_t name_length = 0;
    if (!entry_name(header, name, &name_length))
        return MTAR_EFAILURE;

    // The filter sees the normalized name, and only after the path check, so it cannot be used to
    // skip an entry whose path is refused. It is also asked about links and special entries.
    if (archive->unpack_cb != nullptr &&
        !archive->unpack_cb(name, is_dir, archive->unpack_cb_context)) {
        KELO_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return 0;
    }

    if (!is_dir && !is_file) {
        KELO_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        return 0;
    }

    if (is_dir) {
        if (name_length == 0)
            return 0;  // the destination itself
        KeloString* path = kelo_string_alloc();
        path_concat(op->work_dir, name, path);
        // Directories are made under their archive name; the converter is applied to file entries
        // only. A converter that changes the directory part of a name therefore has to point to a
        // directory that exists.
        const bool made = storage_simply_mkdir(archive->storage, kelo_string_get_cstr(path));
        if (!made)
            KELO_LOG_E(TAG, "Failed to create directory '%s'", kelo_string_get_cstr(path));
        kelo_string_free(path);
        return made ? 0 : MTAR_EFAILURE;
    }

    KELO_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
    KeloString* converted = kelo_string_alloc_set_str(name);
    if (op->converter != nullptr)
        op->converter(converted);
    // Starts as failure, so both refusals below and a failed extraction end the run; only a
    // complete file turns it into 0.
    int result = MTAR_EFAILURE;
    // The converter may have produced any text, so its result is checked again. An empty name
    // would stand for the destination directory rather than a file in it.
    if (kelo_string_empty(converted) ||
        !path_rules_relative_is_safe(kelo_string_get_cstr(converted),
                                     kelo_string_size(converted))) {
        KELO_LOG_E(TAG, "refusing entry \"%s\": its path leaves the destination", header->name);
    } else {
        KeloString* path = kelo_string_alloc();
        path_concat(op->work_dir, kelo_string_get_cstr(converted), path);
        // Has to come before extract_file, which opens its target with FSOM_CREATE_ALWAYS and
        // would empty the archive while it is still being read.
        if (storage_common_equivalent_path(archive->storage, kelo_string_get_cstr(path),
                                           kelo_string_get_cstr(archive->path), false)) {
            KELO_LOG_E(TAG, "refusing entry \"%s\": it would overwrite the archive", header->name);
        } else if (extract_file(archive, kelo_string_get_cstr(path))) {
            result = 0;
        }
        kelo_string_free(path);
    }
    kelo_string_free(converted);
    return result;
}

}  // namespace

extern "C" TarArchive* tar_archive_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    // The fields not set below are read later as they are: the open test on `tar` and the null
    // tests on `reader.buffer` and `unpack_cb` rely on kelo_malloc handing out zeroed memory.
    auto* archive = static_cast<TarArchive*>(kelo_malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = kelo_string_alloc();
    return archive;
}

extern "C" bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kelo_check(archive != nullptr && path != nullptr);
    FS_AccessMode access;
    FS_OpenMode open_mode;
    switch (mode) {
        case TarOpenModeRead:
        case TarOpenModeReadHeatshrink:
            access = FSAM_READ;
            open_mode = FSOM_OPEN_EXISTING;
            break;
        case TarOpenModeWrite:
            access = FSAM_WRITE;
            open_mode = FSOM_CREATE_ALWAYS;
            break;
        default:
            return false;
    }
    // Stored before anything can fail, because open_heatshrink names the archive in its log
    // message.
    kelo_string_set_str(archive->path, path);
    if (!storage_file_open(archive->stream, path, access, open_mode)) {
        KELO_LOG_E(TAG, "Failed to open '%s': %s", path,
                   storage_error_get_desc(storage_file_get_error(archive->stream)));
        return false;
    }
    if (mode == TarOpenModeReadHeatshrink)
        return open_heatshrink(archive);
    if (mode == TarOpenModeWrite) {
        mtar_init(&archive->tar, MTAR_WRITE, &storage_ops, archive->stream);
        return true;
    }
    ArchiveReader& reader = archive->reader;
    // Allocated at the first plain open and kept until the archive is freed, so compressed and
    // written archives never pay for it.
    if (reader.buffer == nullptr)
        reader.buffer = static_cast<uint8_t*>(kelo_malloc(kReadAheadSize));
    reader.file = archive->stream;
    // The file was just opened and stands at 0, which `file_at` has to match. A length of 0 makes
    // the first read fetch from the file.
    reader.start = reader.length = reader.file_at = reader.position = 0;
    reader.skipped = false;
    mtar_init(&archive->tar, MTAR_READ, &reader_ops, &reader);
    return true;
}

extern "C" void tar_archive_free(TarArchive* archive) {
    kelo_check(archive != nullptr);
    // Closing runs the close operation of the current mode, which still uses the file and, for a
    // compressed archive, frees the decoder. The file object may only be freed after that.
    if (mtar_is_open(&archive->tar))
        mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    if (archive->reader.buffer != nullptr)
        kelo_free(archive->reader.buffer);
    kelo_string_free(archive->path);
    kelo_free(archive);
}

extern "C" void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback,
                                              void* context) {
    kelo_check(archive != nullptr);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

extern "C" bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed,
                                              int32_t* total) {
    kelo_check(archive != nullptr);
    // For a compressed archive the position below is that of the compressed file, so it is in the
    // same unit as the total and the two can be compared.
    if (mtar_access_mode(&archive->tar) == MTAR_WRITE)
        return false;
    // A plain archive counts what the tar reader took, not what was read ahead.
    if (processed != nullptr)
        *processed = archive->tar.ops == &reader_ops
                         ? static_cast<int32_t>(archive->reader.position)
                         : static_cast<int32_t>(storage_file_tell(archive->stream));
    if (total != nullptr)
        *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}

extern "C" bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                                      TarArchiveNameConverter converter) {
    kelo_check(archive != nullptr && destination != nullptr);
    KELO_LOG_I(TAG, "Restoring '%s'", destination);
    // The parameters can live on the stack because walk has finished with them when it returns.
    TarArchiveDirectoryOpParams params = {archive, destination, converter};
    return walk(archive, unpack_entry, &params);
}

extern "C" bool tar_archive_check(TarArchive* archive) {
    // Without a visitor check_entry still checks each path but reports no entry.
    return tar_archive_walk(archive, nullptr, nullptr);
}

extern "C" bool tar_archive_walk(TarArchive* archive, TarArchiveEntryVisitor visitor,
                                 void* context) {
    kelo_check(archive != nullptr);
    EntryVisit visit = {visitor, context};
    return walk(archive, check_entry, &visit);
}
