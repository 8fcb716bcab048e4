// The display library's file-system driver over the storage client API:
// paths with the drive letter C ("C:/ext/a.png" reaches the storage as
// "/ext/a.png"). The driver never creates files.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the record "storage" and registers the driver (letter 'C') with the
// library. Once, after the library is initialised.
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
