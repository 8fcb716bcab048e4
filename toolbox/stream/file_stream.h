// A stream over one file of the storage: each operation is one storage
// request.
#pragma once

#include "storage.h"
#include "toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// A closed file stream on `storage` (fatal check on null).
Stream* file_stream_alloc(Storage* storage);

// Opens the stream's file; false with the reason in the file's error.
// Not a file stream: fatal check.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);

// The storage error of the last operation.
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
