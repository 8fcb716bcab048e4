// Generic driver registration and the disk-I/O layer dispatching to it.
#include "ff_gen_drv.h"

namespace {

// Keeps a fixed table of FF_VOLUMES slots, each pairing a driver's function table with a unit
// number. Linking fills the lowest free slot and hands back its volume prefix, which unlinking
// later takes to free that slot. The disk functions index the table by drive number but pass the
// driver the stored unit, so a drive must be linked before they can reach it.
struct Link {
    const Diskio_drvTypeDef* drv;
    BYTE lun;
};

// A null drv marks a free slot; the lun left by an unlink then means nothing.
Link g_links[FF_VOLUMES];

const Link* link_of(BYTE pdrv) {
    return pdrv < FF_VOLUMES && g_links[pdrv].drv ? &g_links[pdrv] : nullptr;
}

int volume_in(const char* path) {
    // The tests run left to right, so path[1] is read only after a valid digit, not past an empty
    // string's end.
    return path && path[0] >= '0' && path[0] < '0' + FF_VOLUMES && path[1] == ':' ? path[0] - '0'
                                                                                  : -1;
}

}  // namespace

extern "C" {

uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun) {
    if (!drv || !path)
        return 1;
    for (unsigned v = 0; v < FF_VOLUMES; v++) {
        if (!g_links[v].drv) {
            // Only the pointer is kept, so the driver table must outlive the link.
            g_links[v].drv = drv;
            g_links[v].lun = lun;
            // The buffer needs four bytes: slot 1 gives "1:/" plus the terminator.
            path[0] = char('0' + v);
            path[1] = ':';
            path[2] = '/';
            path[3] = 0;
            return 0;
        }
    }
    return 1;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
    return FATFS_LinkDriverEx(drv, path, 0);
}

uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t lun) {
    const int v = volume_in(path);
    // A slot linked with unit 8 stays linked when asked to unlink unit 7.
    if (v < 0 || !g_links[v].drv || g_links[v].lun != lun)
        return 1;
    g_links[v].drv = nullptr;
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) {
    return FATFS_UnLinkDriverEx(path, 0);
}

uint8_t FATFS_GetAttachedDriversNbr(void) {
    uint8_t n = 0;
    for (const Link& l : g_links)
        n = uint8_t(n + (l.drv != nullptr));
    return n;
}

DSTATUS disk_initialize(BYTE pdrv) {
    const Link* l = link_of(pdrv);
    return l ? l->drv->disk_initialize(l->lun) : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
    const Link* l = link_of(pdrv);
    return l ? l->drv->disk_status(l->lun) : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const Link* l = link_of(pdrv);
    return l ? l->drv->disk_read(l->lun, buff, sector, count) : RES_PARERR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const Link* l = link_of(pdrv);
    return l ? l->drv->disk_write(l->lun, buff, sector, count) : RES_PARERR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const Link* l = link_of(pdrv);
    return l ? l->drv->disk_ioctl(l->lun, cmd, buff) : RES_PARERR;
}

}  // extern "C"
