// The SD card backend of the storage service: both storages are FAT volumes
// on the card ("0:/" on partition 1 for "/bkp", "1:/" on partition 2 for
// "/ext"). Only the service thread calls it.
#pragma once

#include "storage_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gives `storage` its volume object and prefix and the backend table, and
// links the card's disk driver to the next free volume.
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);
// Brings the card up: FSE_OK, or FSE_NOT_READY.
FS_Error storage_ext_init_bsp(void);
// Mounts at once; the status becomes StorageStatusOK on success.
FS_Error storage_ext_mount(StorageData* storage);
// The status becomes StorageStatusNotReady on success.
FS_Error storage_ext_unmount(StorageData* storage);
// MBR with partition 1 of 0x80000 sectors and partition 2 of the rest, both
// formatted as exFAT and left unmounted.
FS_Error storage_ext_mk_partititons(void);
// The FatFs result mapped to FS_Error.
FS_Error storage_ext_parse_error(int fresult);

#ifdef __cplusplus
}
#endif
