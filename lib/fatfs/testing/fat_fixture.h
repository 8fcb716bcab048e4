// Test support: a RAM drive with the device's partition layout or a single
// volume, formatted by the library, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fatfs_host.h"
#include "ff.h"

namespace fat_testing {

struct Format {
    const char* name;
    BYTE fmt;          // FM_ bits for f_mkfs.
    BYTE expect_type;  // FS_ type the volume must get.
    LBA_t sectors;     // Volume size.
    DWORD au;          // Cluster size in bytes (0: default).
};

inline std::string PrintFormat(const testing::TestParamInfo<Format>& info) {
    return info.param.name;
}

// One volume ("0:") filling a RAM drive without a partition table.
class RamVolume {
  public:
    // calloc: large blocks come as untouched zero pages, so big volumes are cheap.
    explicit RamVolume(const Format& f)
        : size_(size_t(f.sectors) * 512),
          data_(static_cast<uint8_t*>(std::calloc(size_, 1)), std::free) {
        fatfs_host::attach_memory(data_.get(), size_);
        saved_ = VolToPart[0];
        VolToPart[0] = {0, 0};
        MKFS_PARM opt = {BYTE(f.fmt | FM_SFD), 0, 0, 0, f.au};
        BYTE work[512];
        EXPECT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    }
    ~RamVolume() {
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = saved_;
        fatfs_host::detach();
    }
    FATFS& fs() { return fs_; }
    uint8_t* data() { return data_.get(); }
    size_t size() const { return size_; }
    // Mounts again from the medium, dropping everything cached.
    FRESULT remount() {
        f_mount(nullptr, "0:", 0);
        return f_mount(&fs_, "0:", 1);
    }

  private:
    size_t size_;
    std::unique_ptr<uint8_t, void (*)(void*)> data_;
    PARTITION saved_;
    FATFS fs_;
};

inline FRESULT put_file(const char* path, const std::string& content,
                        BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT res = f_open(&f, path, mode);
    if (res != FR_OK)
        return res;
    UINT bw = 0;
    res = f_write(&f, content.data(), UINT(content.size()), &bw);
    if (res == FR_OK && bw != content.size())
        res = FR_DENIED;
    const FRESULT cres = f_close(&f);
    return res != FR_OK ? res : cres;
}

inline std::string get_file(const char* path, FRESULT* result = nullptr) {
    FIL f;
    std::string out;
    FRESULT res = f_open(&f, path, FA_READ);
    if (res == FR_OK) {
        char buf[4096];
        UINT br;
        do {
            res = f_read(&f, buf, sizeof buf, &br);
            out.append(buf, br);
        } while (res == FR_OK && br == sizeof buf);
        f_close(&f);
    }
    if (result)
        *result = res;
    return out;
}

inline std::vector<std::string> list_dir(const char* path, FRESULT* result = nullptr) {
    DIR d;
    FILINFO fi;
    std::vector<std::string> names;
    FRESULT res = f_opendir(&d, path);
    while (res == FR_OK) {
        res = f_readdir(&d, &fi);
        if (res != FR_OK || !fi.fname[0])
            break;
        names.push_back(std::string(fi.fname) + ((fi.fattrib & AM_DIR) ? "/" : ""));
    }
    if (res == FR_OK)
        f_closedir(&d);
    if (result)
        *result = res;
    return names;
}

inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

}  // namespace fat_testing
