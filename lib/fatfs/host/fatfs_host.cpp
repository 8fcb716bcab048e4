// Host drive over an image file or memory.
#include "fatfs_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ff_gen_drv.h"

extern "C" {
// The default mapping puts both volumes on partitions of drive 0. A caller with an unpartitioned
// image changes the table before mounting.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};
DWORD get_fattime(void) {
    return fatfs_host::kFixedTime;
}
}

namespace fatfs_host {
namespace {

constexpr UINT kSector = 512;

// State of the one attached drive, backed by either `fd` or `mem`. Assigning a new Drive resets
// everything, the counters and the write limit included.
struct Drive {
    int fd = -1;
    bool writable = false;
    uint8_t* mem = nullptr;
    uint64_t sectors = 0;
    // Negative means no limit, and 0 means that every further write fails.
    long writes_left = -1;
    uint64_t writes = 0;
    uint64_t reads = 0;
    bool linked = false;
    char path[4] = {};
} g_drive;

bool in_range(LBA_t sector, UINT count) {
    // Widening before the addition keeps a large sector number from wrapping past the check.
    return uint64_t(sector) + count <= g_drive.sectors;
}

DSTATUS drive_status(BYTE) {
    if (g_drive.fd < 0 && !g_drive.mem)
        return STA_NOINIT;
    return g_drive.writable ? 0 : STA_PROTECT;
}

DRESULT drive_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    // Counts calls, not sectors, and includes requests that are then refused.
    g_drive.reads++;
    if (!in_range(sector, count))
        return RES_PARERR;
    const size_t len = size_t(count) * kSector;
    const off_t at = off_t(sector) * kSector;
    if (g_drive.mem) {
        std::memcpy(buff, g_drive.mem + at, len);
        return RES_OK;
    }
    // A short read counts as an error, so the caller does not take a partly filled buffer for
    // data.
    return pread(g_drive.fd, buff, len, at) == ssize_t(len) ? RES_OK : RES_ERROR;
}

DRESULT drive_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (!g_drive.writable)
        return RES_WRPRT;
    if (!in_range(sector, count))
        return RES_PARERR;
    // Protected and out-of-range writes were turned away above without using up the limit. With a
    // limit of 2, two writes pass and the third gives RES_ERROR.
    if (g_drive.writes_left == 0)
        return RES_ERROR;
    if (g_drive.writes_left > 0)
        g_drive.writes_left--;
    g_drive.writes++;
    const size_t len = size_t(count) * kSector;
    const off_t at = off_t(sector) * kSector;
    if (g_drive.mem) {
        std::memcpy(g_drive.mem + at, buff, len);
        return RES_OK;
    }
    return pwrite(g_drive.fd, buff, len, at) == ssize_t(len) ? RES_OK : RES_ERROR;
}

DRESULT drive_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        // The count is capped at 0xFFFFFFFF so that it also fits a 32-bit LBA_t.
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) =
                LBA_t(g_drive.sectors > 0xFFFFFFFF ? 0xFFFFFFFF : g_drive.sectors);
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = kSector;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// The status function also serves as the initialise entry, since attaching has already done the
// setup.
const Diskio_drvTypeDef kDriver = {drive_status, drive_status, drive_read, drive_write,
                                   drive_ioctl};

void link() {
    if (!g_drive.linked) {
        FATFS_LinkDriver(&kDriver, g_drive.path);
        g_drive.linked = true;
    }
}

}  // namespace

bool attach_file(const std::string& path, bool writable, std::string* error) {
    // The old drive is dropped before the open, so a failed call leaves nothing attached.
    detach();
    const int fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    g_drive.fd = fd;
    g_drive.writable = writable;
    // Bytes beyond the last whole sector are ignored: 1000 bytes make one sector. A failed or
    // empty size gives a drive with no sectors.
    g_drive.sectors = size > 0 ? uint64_t(size) / kSector : 0;
    link();
    return true;
}

// The buffer stays the caller's and must remain valid until detach() or the next attach.
void attach_memory(uint8_t* data, size_t size) {
    detach();
    g_drive.mem = data;
    g_drive.writable = true;
    g_drive.sectors = size / kSector;
    link();
}

void detach() {
    if (g_drive.fd >= 0)
        close(g_drive.fd);
    // Unlinking needs the path stored in g_drive, so it comes before the reset. Calling this with
    // nothing attached does no harm.
    if (g_drive.linked)
        FATFS_UnLinkDriver(g_drive.path);
    g_drive = Drive{};
}

// Call it after attaching, because attaching resets the limit. The count is in write calls of any
// length, and a negative value lifts the limit.
void fail_writes_after(long n) {
    g_drive.writes_left = n;
}

uint64_t writes() {
    return g_drive.writes;
}

uint64_t reads() {
    return g_drive.reads;
}

}  // namespace fatfs_host
