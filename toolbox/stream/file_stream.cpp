#include "toolbox/stream/file_stream.h"

#include "kelo/check.h"
#include "kelo/memmgr.h"

namespace {

struct FileStream {
    Stream stream_base;
    // Kept for delete_and_insert, which makes its scratch file on the same storage.
    Storage* storage;
    File* file;
};

void file_stream_free(Stream* stream);
bool file_stream_eof(Stream* stream);
void file_stream_clean(Stream* stream);
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
uint32_t file_stream_tell(Stream* stream);
uint32_t file_stream_size(Stream* stream);
uint32_t file_stream_write(Stream* stream, const uint8_t* data, uint32_t size);
uint32_t file_stream_read(Stream* stream, uint8_t* data, uint32_t size);
bool file_stream_delete_and_insert(Stream* stream, uint32_t delete_size,
                                   StreamWriteCB write_callback, const void* ctx);

const StreamVTable file_stream_vtable = {
    file_stream_free,  file_stream_eof,  file_stream_clean,
    file_stream_seek,  file_stream_tell, file_stream_size,
    file_stream_write, file_stream_read, file_stream_delete_and_insert,
};

// Compares the table's address, so a buffered stream passed here is a fatal check, although it
// wraps a file stream.
FileStream* as_file_stream(Stream* stream) {
    kelo_check(stream != nullptr && stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_free(fs->file);
    kelo_free(fs);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(as_file_stream(stream)->file);
}

void file_stream_clean(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    // Truncation cuts at the current position, so the file must be rewound first to lose its whole
    // content.
    storage_file_seek(fs->file, 0, true);
    storage_file_truncate(fs->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = as_file_stream(stream);
    const int64_t position = static_cast<int64_t>(storage_file_tell(fs->file));
    const int64_t size = static_cast<int64_t>(storage_file_size(fs->file));
    int64_t target = 0;
    switch (offset_type) {
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromEnd:
            target = size + offset;
            break;
        case StreamOffsetFromCurrent:
            target = position + offset;
            break;
        default:
            target = -1;
            break;
    }
    if (target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(fs->file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(fs->file, static_cast<uint32_t>(target), true);
}

uint32_t file_stream_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(as_file_stream(stream)->file));
}

uint32_t file_stream_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(as_file_stream(stream)->file));
}

uint32_t file_stream_write(Stream* stream, const uint8_t* data, uint32_t size) {
    return static_cast<uint32_t>(storage_file_write(as_file_stream(stream)->file, data, size));
}

uint32_t file_stream_read(Stream* stream, uint8_t* data, uint32_t size) {
    return static_cast<uint32_t>(storage_file_read(as_file_stream(stream)->file, data, size));
}

bool file_stream_delete_and_insert(Stream* stream, uint32_t delete_size,
                                   StreamWriteCB write_callback, const void* ctx) {
    FileStream* fs = as_file_stream(stream);
    KeloString* name = kelo_string_alloc();
    storage_get_next_filename(fs->storage, "/ext", ".scratch", ".pad", name, 255);
    KeloString* scratch_path = kelo_string_alloc_printf("/ext/%s.pad", kelo_string_get_cstr(name));
    Stream* scratch = file_stream_alloc(fs->storage);

    bool ok = file_stream_open(scratch, kelo_string_get_cstr(scratch_path), FSAM_READ_WRITE,
                               FSOM_CREATE_NEW);
    if (ok) {
        const uint32_t position = stream_tell(stream);
        uint32_t rest = stream_size(stream) - position;
        if (delete_size > rest)
            delete_size = rest;
        rest -= delete_size;
        ok = stream_rewind(stream) && stream_copy(stream, scratch, position) == position;
        if (ok && write_callback != nullptr)
            ok = write_callback(scratch, ctx);
        const uint32_t new_position = ok ? stream_tell(scratch) : 0;
        ok = ok &&
             stream_seek(stream, static_cast<int32_t>(delete_size), StreamOffsetFromCurrent) &&
             stream_copy(stream, scratch, rest) == rest;
        if (ok) {
            const uint32_t total = stream_size(scratch);
            ok = stream_rewind(scratch) && stream_rewind(stream) &&
                 stream_copy(scratch, stream, total) == total && storage_file_truncate(fs->file) &&
                 stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
        }
    }
    stream_free(scratch);
    storage_common_remove(fs->storage, kelo_string_get_cstr(scratch_path));
    kelo_string_free(scratch_path);
    kelo_string_free(name);
    return ok;
}

}  // namespace

extern "C" Stream* file_stream_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    auto* fs = static_cast<FileStream*>(kelo_malloc(sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

extern "C" bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                                 FS_OpenMode open_mode) {
    return storage_file_open(as_file_stream(stream)->file, path, access_mode, open_mode);
}

extern "C" bool file_stream_close(Stream* stream) {
    return storage_file_close(as_file_stream(stream)->file);
}

extern "C" FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(as_file_stream(stream)->file);
}
