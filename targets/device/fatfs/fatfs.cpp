#include "fatfs.h"

#include "ff.h"
#include "kelo/check.h"

extern "C" {

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// No real-time clock for the file system: every entry gets 2024-02-23 00:00:00.
DWORD get_fattime(void) {
    return 0x58570000u;
}

void fatfs_init(char* path, uint8_t lun) {
    kelo_check(FATFS_LinkDriverEx(&sd_fatfs_driver, path, lun) == 0);
}

}  // extern "C"
