// Driver registration: volume prefixes in link order, at most FF_VOLUMES
// links, unlinking by prefix and unit, and the disk layer reaching the driver
// of drive 0 with its unit.
#include "ff_gen_drv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

BYTE g_last_lun = 0xFF;
DSTATUS status(BYTE lun) {
    g_last_lun = lun;
    return STA_PROTECT;
}
DRESULT read(BYTE lun, BYTE*, LBA_t, UINT) {
    g_last_lun = lun;
    return RES_OK;
}
DRESULT write(BYTE, const BYTE*, LBA_t, UINT) {
    return RES_WRPRT;
}
DRESULT ioctl(BYTE, BYTE cmd, void*) {
    return cmd == CTRL_SYNC ? RES_OK : RES_PARERR;
}
const Diskio_drvTypeDef kDriver = {status, status, read, write, ioctl};

TEST(FatGenDrv, LinksInOrderAndDispatchesToDriveZero) {
    char p0[4], p1[4], p2[4] = "x";
    EXPECT_EQ(disk_status(0), STA_NOINIT);  // Nothing linked yet.
    EXPECT_EQ(disk_read(0, nullptr, 0, 1), RES_PARERR);
    ASSERT_EQ(FATFS_LinkDriverEx(&kDriver, p0, 7), 0);
    ASSERT_EQ(FATFS_LinkDriverEx(&kDriver, p1, 8), 0);
    EXPECT_STREQ(p0, "0:/");
    EXPECT_STREQ(p1, "1:/");
    EXPECT_EQ(FATFS_LinkDriverEx(&kDriver, p2, 9), 1);  // Both volumes taken.
    EXPECT_STREQ(p2, "x");
    EXPECT_EQ(FATFS_LinkDriverEx(nullptr, p2, 0), 1);
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 2);

    // Both volumes live on drive 0: the disk layer calls the first link's unit.
    EXPECT_EQ(disk_status(0), STA_PROTECT);
    EXPECT_EQ(g_last_lun, 7);
    BYTE buf[512];
    EXPECT_EQ(disk_read(0, buf, 5, 1), RES_OK);
    EXPECT_EQ(disk_write(0, buf, 5, 1), RES_WRPRT);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);
    EXPECT_EQ(disk_initialize(1), STA_PROTECT);  // Drive 1 reaches the second link.
    EXPECT_EQ(g_last_lun, 8);
    EXPECT_EQ(disk_initialize(2), STA_NOINIT);

    EXPECT_EQ(FATFS_UnLinkDriverEx(p1, 7), 1);  // Wrong unit.
    EXPECT_EQ(FATFS_UnLinkDriverEx(p1, 8), 0);
    EXPECT_EQ(FATFS_UnLinkDriverEx(p1, 8), 1);  // Already gone.
    char bad[] = "9:/";
    EXPECT_EQ(FATFS_UnLinkDriver(bad), 1);
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 1);
    ASSERT_EQ(FATFS_LinkDriver(&kDriver, p2), 0);  // The freed volume is reused.
    EXPECT_STREQ(p2, "1:/");
}

}  // namespace
