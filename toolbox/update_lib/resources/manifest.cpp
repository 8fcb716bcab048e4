/*
 * Steps through the entries of a manifest in both directions over one stream. Forward steps read
 * line by line from the stream's position. Backward steps search a cached block for line feeds and
 * load blocks through the same stream, so they note where the next forward step has to seek. Both
 * directions pass their lines through take_line, so the same parser decides what is an entry, and
 * both fill the single entry held by the reader. A reader has to be opened before it is stepped;
 * opening and rewinding reset the walk.
 */
#include "toolbox/update_lib/resources/manifest.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/stream.h"

#define TAG "ResManifest"

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    // Shared by both directions. A parsed name points into this buffer until take_line copies it
    // out.
    KeloString* linebuf;
    // The one result, handed out by pointer. The following step in either direction clears it, so
    // a caller that keeps a name or hash must copy it first.
    ResourceManifestEntry entry;
    // Start of the current entry's line; the stream stands after that line,
    // or is moved there by the next forward step when `resume_pending`.
    uint32_t line_start;
    // Meaningful only while `resume_pending` is set: the offset just past the line that the last
    // backward step returned.
    uint32_t resume_at;
    bool resume_pending;
    // Bytes [block_start, block_start + block_length) of the file, for the
    // backward walk: one card request per block instead of per line.
    uint8_t* block;
    uint32_t block_start;
    // 0 marks the block as empty, so the next lookup goes to the file.
    uint32_t block_length;
};

namespace {

void clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    kelo_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

enum class LineVerdict { Entry, Skip, Stop };

// Parses the line buffer into the entry.
LineVerdict take_line(ResourceManifestReader* reader, bool too_long) {
    // Has to come first: for an over-long line read_line_at leaves the buffer untouched, so it may
    // still hold another line's text.
    if (too_long) {
        KELO_LOG_W(TAG, "skipping a line longer than %u bytes", RESOURCE_MANIFEST_MAX_LINE);
        return LineVerdict::Skip;
    }
    ResourceManifestLine line;
    const char* text = kelo_string_get_cstr(reader->linebuf);
    switch (resource_manifest_parse_line(text, kelo_string_size(reader->linebuf), &line)) {
        case ResourceManifestLineEntry:
            break;
        case ResourceManifestLineSkip:
            return LineVerdict::Skip;
        case ResourceManifestLineUnsafe:
            KELO_LOG_W(TAG, "skipping entry outside /ext: %s", text);
            return LineVerdict::Skip;
        case ResourceManifestLineStop:
            return LineVerdict::Stop;
    }
    ResourceManifestEntry* entry = &reader->entry;
    entry->type = line.type;
    entry->size = line.size;
    memcpy(entry->hash, line.hash, sizeof(entry->hash));
    kelo_string_reset(entry->name);
    // The parsed name has no terminator, so it is copied by its length, before the next line
    // overwrites the buffer.
    for (size_t i = 0; i < line.name_length; i++)
        kelo_string_push_back(entry->name, line.name[i]);
    return LineVerdict::Entry;
}

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kSectorSize = 512;
// Rounding a block's start up to a sector can cost it up to 511 bytes, so more than 3584 remain
// unless the block starts at 0. read_line_at relies on this to find both ends of a line in one
// block.
static_assert(kBlockSize - kSectorSize > RESOURCE_MANIFEST_MAX_LINE,
              "a whole line fits in one block");

// With a length of 0 this is false for every non-empty range, whatever `block_start` holds.
bool block_holds(const ResourceManifestReader* reader, uint32_t start, uint32_t end) {
    return reader->block_start <= start && end <= reader->block_start + reader->block_length;
}

// Loads the block that ends at `end` and starts on a sector boundary (or at
// the start of the file); false on a read failure.
bool load_block_before(ResourceManifestReader* reader, uint32_t end) {
    // Rounded up, not down, so that end - start never exceeds the buffer. For end = 10000, 5904
    // becomes 6144 and 3856 bytes are read.
    const uint32_t start =
        end > kBlockSize ? (end - kBlockSize + kSectorSize - 1) / kSectorSize * kSectorSize : 0;
    // Emptied before the read, so that after a failure the old offsets do not describe bytes that
    // may have been overwritten.
    reader->block_length = 0;
    if (!stream_seek(reader->stream, static_cast<int32_t>(start), StreamOffsetFromStart))
        return false;
    if (stream_read(reader->stream, reader->block, end - start) != end - start)
        return false;
    reader->block_start = start;
    reader->block_length = end - start;
    return true;
}

// The start of the line that ends at `end` (after the line feed before it, or
// 0); false on a read failure.
bool find_line_start(ResourceManifestReader* reader, uint32_t end, uint32_t* start) {
    // The byte at end - 1 is the line's own line feed (or its last byte).
    uint32_t at = end - 1;
    // In "V:1\nD:a\n" with end = 8 the search starts at 7, passes over "D:a" and meets the line
    // feed at offset 3, so the line starts at 4.
    while (at > 0) {
        if (!block_holds(reader, at - 1, at) && !load_block_before(reader, at))
            return false;
        const uint8_t* base = reader->block - reader->block_start;
        for (; at > reader->block_start; at--) {
            if (base[at - 1] == '\n') {
                *start = at;
                return true;
            }
        }
    }
    *start = 0;
    return true;
}

// Reads the line [start, end) into the line buffer; false on a read failure.
bool read_line_at(ResourceManifestReader* reader, uint32_t start, uint32_t end, bool* too_long) {
    *too_long = end - start > RESOURCE_MANIFEST_MAX_LINE;
    // The length counts the line feed. An over-long line is no failure here: take_line reports it
    // and the walk goes on before it.
    if (*too_long)
        return true;
    // The search for the start may have left a block that stops short of this line's end; the
    // block that ends at `end` holds the whole line.
    if (!block_holds(reader, start, end) && !load_block_before(reader, end))
        return false;
    kelo_string_reset(reader->linebuf);
    const uint8_t* base = reader->block - reader->block_start;
    for (uint32_t at = start; at < end; at++)
        kelo_string_push_back(reader->linebuf, static_cast<char>(base[at]));
    return true;
}

}  // namespace

extern "C" ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    auto* reader =
        static_cast<ResourceManifestReader*>(kelo_malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = kelo_string_alloc();
    reader->entry.name = kelo_string_alloc();
    reader->block = static_cast<uint8_t*>(kelo_malloc(kBlockSize));
    reader->block_length = 0;
    reader->resume_pending = false;
    return reader;
}

extern "C" void resource_manifest_reader_free(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    kelo_string_free(reader->entry.name);
    kelo_string_free(reader->linebuf);
    kelo_free(reader->block);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    kelo_free(reader);
}

extern "C" bool resource_manifest_reader_open(ResourceManifestReader* reader,
                                              const char* filename) {
    kelo_check(reader != nullptr && filename != nullptr);
    reader->line_start = 0;
    // The block may still hold bytes of a file opened earlier with this reader.
    reader->block_length = 0;
    reader->resume_pending = false;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

extern "C" ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    clear_entry(&reader->entry);
    // Block loads of the backward walk have moved the stream, so it is first put back behind the
    // current entry's line.
    if (reader->resume_pending) {
        reader->resume_pending = false;
        if (!stream_seek(reader->stream, static_cast<int32_t>(reader->resume_at),
                         StreamOffsetFromStart))
            return nullptr;
    }
    for (;;) {
        // Taken before the read, because afterwards the stream already stands behind the line.
        const uint32_t start = stream_tell(reader->stream);
        bool too_long = false;
        if (!stream_read_line_max(reader->stream, reader->linebuf, RESOURCE_MANIFEST_MAX_LINE,
                                  &too_long)) {
            reader->line_start = stream_tell(reader->stream);
            return nullptr;
        }
        const LineVerdict verdict = take_line(reader, too_long);
        if (verdict == LineVerdict::Entry) {
            reader->line_start = start;
            return &reader->entry;
        }
        if (verdict == LineVerdict::Stop) {
            clear_entry(&reader->entry);
            // The stopping line becomes the position, so a backward step from here looks at the
            // lines before it.
            reader->line_start = start;
            return nullptr;
        }
    }
}

extern "C" ResourceManifestEntry* resource_manifest_reader_previous(
    ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    clear_entry(&reader->entry);
    // The current line's start is the end of the line before it, so the current entry is not
    // returned again.
    uint32_t end = reader->line_start;
    while (end > 0) {
        uint32_t start = 0;
        bool too_long = false;
        if (!find_line_start(reader, end, &start) || !read_line_at(reader, start, end, &too_long))
            break;
        const LineVerdict verdict = take_line(reader, too_long);
        if (verdict == LineVerdict::Entry) {
            reader->line_start = start;
            // A forward step continues after this line.
            reader->resume_at = end;
            reader->resume_pending = true;
            return &reader->entry;
        }
        if (verdict == LineVerdict::Stop)
            break;
        end = start;
    }
    // The start of the file, a stopping line and a read failure all end here. The position goes
    // back to 0, so the following forward step begins at the first line.
    clear_entry(&reader->entry);
    reader->line_start = 0;
    reader->resume_pending = false;
    stream_rewind(reader->stream);
    return nullptr;
}

extern "C" bool resource_manifest_rewind(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    // The cached block can stay, since the file is still the same.
    reader->line_start = 0;
    reader->resume_pending = false;
    return stream_rewind(reader->stream);
}
