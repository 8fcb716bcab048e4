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
    KeloString* linebuf;
    ResourceManifestEntry entry;
    // Start of the current entry's line; the stream stands after that line.
    uint32_t line_start;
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
    if(too_long) {
        KELO_LOG_W(TAG, "skipping a line longer than %u bytes", RESOURCE_MANIFEST_MAX_LINE);
        return LineVerdict::Skip;
    }
    ResourceManifestLine line;
    const char* text = kelo_string_get_cstr(reader->linebuf);
    switch(resource_manifest_parse_line(text, kelo_string_size(reader->linebuf), &line)) {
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
    for(size_t i = 0; i < line.name_length; i++) kelo_string_push_back(entry->name, line.name[i]);
    return LineVerdict::Entry;
}

// Reads the line [start, end) into the line buffer; false on a read failure.
bool read_line_at(ResourceManifestReader* reader, uint32_t start, uint32_t end, bool* too_long) {
    *too_long = end - start > RESOURCE_MANIFEST_MAX_LINE;
    if(*too_long) return true;
    if(!stream_seek(reader->stream, static_cast<int32_t>(start), StreamOffsetFromStart)) return false;
    kelo_string_reset(reader->linebuf);
    uint8_t chunk[64];
    uint32_t at = start;
    while(at < end) {
        const uint32_t want = end - at < sizeof(chunk) ? end - at : static_cast<uint32_t>(sizeof(chunk));
        if(stream_read(reader->stream, chunk, want) != want) return false;
        for(uint32_t i = 0; i < want; i++) kelo_string_push_back(reader->linebuf, static_cast<char>(chunk[i]));
        at += want;
    }
    return true;
}

}  // namespace

extern "C" ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    auto* reader = static_cast<ResourceManifestReader*>(kelo_malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = kelo_string_alloc();
    reader->entry.name = kelo_string_alloc();
    return reader;
}

extern "C" void resource_manifest_reader_free(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    kelo_string_free(reader->entry.name);
    kelo_string_free(reader->linebuf);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    kelo_free(reader);
}

extern "C" bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    kelo_check(reader != nullptr && filename != nullptr);
    reader->line_start = 0;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

extern "C" ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    clear_entry(&reader->entry);
    for(;;) {
        const uint32_t start = stream_tell(reader->stream);
        bool too_long = false;
        if(!stream_read_line_max(reader->stream, reader->linebuf, RESOURCE_MANIFEST_MAX_LINE, &too_long)) {
            reader->line_start = stream_tell(reader->stream);
            return nullptr;
        }
        const LineVerdict verdict = take_line(reader, too_long);
        if(verdict == LineVerdict::Entry) {
            reader->line_start = start;
            return &reader->entry;
        }
        if(verdict == LineVerdict::Stop) {
            clear_entry(&reader->entry);
            reader->line_start = start;
            return nullptr;
        }
    }
}

extern "C" ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    clear_entry(&reader->entry);
    uint32_t end = reader->line_start;
    while(end > 0) {
        // The line before `end`: back over its line feed, then to the line
        // feed before it (or the start of the file).
        if(!stream_seek(reader->stream, static_cast<int32_t>(end - 1), StreamOffsetFromStart)) break;
        uint32_t start = 0;
        if(stream_seek_to_char(reader->stream, '\n', StreamDirectionBackward)) {
            start = stream_tell(reader->stream) + 1;
        }
        bool too_long = false;
        if(!read_line_at(reader, start, end, &too_long)) break;
        const LineVerdict verdict = take_line(reader, too_long);
        if(verdict == LineVerdict::Entry) {
            reader->line_start = start;
            stream_seek(reader->stream, static_cast<int32_t>(end), StreamOffsetFromStart);
            return &reader->entry;
        }
        if(verdict == LineVerdict::Stop) break;
        end = start;
    }
    clear_entry(&reader->entry);
    reader->line_start = 0;
    stream_rewind(reader->stream);
    return nullptr;
}

extern "C" bool resource_manifest_rewind(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    reader->line_start = 0;
    return stream_rewind(reader->stream);
}
