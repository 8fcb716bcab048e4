// The POSIX-style file shim: a table from small file descriptors to storage
// File objects. Only the table exists in this system; no descriptor
// operation is offered.
#pragma once

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the one shim instance with an empty table. A second call is fatal.
void storage_posix_api_init(Storage* storage);

#ifdef __cplusplus
}
#endif
