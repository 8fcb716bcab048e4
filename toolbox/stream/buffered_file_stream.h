// A file stream behind a 1024-byte cache, so that small reads (32 bytes in
// line reading) do not each cost a storage request; reads of 1024 bytes or
// more past the cached bytes go to the file in one request.
#pragma once

#include "storage.h"
#include "toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
// Not a buffered stream: fatal check (also for close and sync).
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);
// Writes pending data (or gives back unread data) and closes; false leaves the
// file open when that step fails.
bool buffered_file_stream_close(Stream* stream);
// Writes pending data; true when none is pending.
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
