// The card image behind the card tool.
#include "card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fatfs_host.h"
#include "ff.h"

namespace card {
namespace {

namespace fs = std::filesystem;

const char* result_text(FRESULT r) {
    static const char* const kTexts[] = {"ok",
                                         "disk error",
                                         "damaged file system",
                                         "drive not ready",
                                         "no such file",
                                         "no such directory",
                                         "invalid name",
                                         "access denied (full, read-only or not empty)",
                                         "already exists",
                                         "invalid object",
                                         "write-protected",
                                         "invalid drive",
                                         "volume not enabled",
                                         "no FAT or exFAT file system",
                                         "format aborted",
                                         "timeout",
                                         "locked",
                                         "not enough memory",
                                         "too many open files",
                                         "invalid parameter"};
    return unsigned(r) < std::size(kTexts) ? kTexts[r] : "unknown error";
}

void check(FRESULT r, const std::string& what) {
    if (r != FR_OK)
        throw CardError(what + ": " + result_text(r));
}

// UTF-8 to code page 437, the library's text.
std::string to_oem(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        uint32_t u;
        size_t n;
        if (c < 0x80) {
            u = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            n = 3;
        } else {
            throw CardError("name has a character outside code page 437: " + utf8);
        }
        if (i + n > utf8.size())
            throw CardError("name is not valid UTF-8: " + utf8);
        for (size_t k = 1; k < n; k++) {
            if ((utf8[i + k] & 0xC0) != 0x80)
                throw CardError("name is not valid UTF-8: " + utf8);
            u = u << 6 | (utf8[i + k] & 0x3F);
        }
        const WCHAR oem = u < 0x80 ? WCHAR(u) : ff_uni2oem(u, 437);
        if (oem == 0)
            throw CardError("name has a character outside code page 437: " + utf8);
        out += char(oem);
        i += n;
    }
    return out;
}

std::string to_utf8(const std::string& oem) {
    std::string out;
    for (unsigned char c : oem) {
        const uint32_t u = c < 0x80 ? c : ff_oem2uni(c, 437);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | u >> 6);
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | u >> 12);
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

struct CardPath {
    std::string lib;      // Library path, code page 437 ("1:/dir/name").
    std::string display;  // As given.
    bool root;
};

CardPath map_path(const std::string& p) {
    const bool ext = p.rfind("/ext", 0) == 0, bkp = p.rfind("/bkp", 0) == 0;
    if ((!ext && !bkp) || (p.size() > 4 && p[4] != '/')) {
        throw CardError("card paths start with /ext or /bkp: " + p);
    }
    std::string rest = p.substr(4);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return {std::string(ext ? "1:" : "0:") + "/" + to_oem(rest.empty() ? "" : rest.substr(1)), p,
            rest.empty()};
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool is_dir(const CardPath& p) {
    if (p.root)
        return true;
    FILINFO fi;
    return f_stat(p.lib.c_str(), &fi) == FR_OK && (fi.fattrib & AM_DIR);
}

bool exists(const std::string& lib) {
    FILINFO fi;
    return f_stat(lib.c_str(), &fi) == FR_OK;
}

void make_dirs(const std::string& lib, const std::string& display) {
    // "N:/a/b/c": every directory up to and including c.
    for (size_t at = 3; at <= lib.size(); at++) {
        if (at < lib.size() && lib[at] != '/')
            continue;
        const std::string part = lib.substr(0, at);
        if (part.size() <= 3)
            continue;
        const FRESULT r = f_mkdir(part.c_str());
        if (r == FR_EXIST) {
            FILINFO fi;
            if (f_stat(part.c_str(), &fi) == FR_OK && !(fi.fattrib & AM_DIR)) {
                throw CardError(display + ": a file is in the way: " + to_utf8(part.substr(3)));
            }
        } else {
            check(r, display);
        }
    }
}

void put_file(const fs::path& host, const std::string& lib, const std::string& display) {
    std::ifstream in(host, std::ios::binary);
    if (!in)
        throw CardError(host.string() + ": " + std::strerror(errno));
    FIL f;
    check(f_open(&f, lib.c_str(), FA_WRITE | FA_CREATE_ALWAYS), display);
    std::vector<char> buf(64 * 1024);
    FRESULT r = FR_OK;
    while (r == FR_OK && in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        const UINT n = UINT(in.gcount());
        UINT bw = 0;
        r = f_write(&f, buf.data(), n, &bw);
        if (r == FR_OK && bw != n)
            r = FR_DENIED;
    }
    const FRESULT rc = f_close(&f);
    check(r != FR_OK ? r : rc, display);
}

void put_tree(const fs::path& host, const std::string& lib, const std::string& display) {
    if (fs::is_directory(host)) {
        make_dirs(lib, display);
        // Name order, so that the same tree makes the same card.
        std::vector<fs::path> children;
        for (const auto& e : fs::directory_iterator(host))
            children.push_back(e.path());
        std::sort(children.begin(), children.end());
        for (const fs::path& c : children) {
            const std::string name = c.filename().string();
            put_tree(c, join(lib, to_oem(name)), join(display, name));
        }
    } else if (fs::is_regular_file(host)) {
        put_file(host, lib, display);
    } else {
        throw CardError(host.string() + ": not a file or directory");
    }
}

void get_file(const std::string& lib, const std::string& display, const fs::path& host) {
    FIL f;
    check(f_open(&f, lib.c_str(), FA_READ), display);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out) {
        f_close(&f);
        throw CardError(host.string() + ": " + std::strerror(errno));
    }
    std::vector<char> buf(64 * 1024);
    UINT br = 0;
    FRESULT r;
    do {
        r = f_read(&f, buf.data(), UINT(buf.size()), &br);
        out.write(buf.data(), br);
    } while (r == FR_OK && br == buf.size());
    f_close(&f);
    check(r, display);
    if (!out)
        throw CardError(host.string() + ": write failed");
}

// Directory entries in code page 437 (names with characters the code page
// lacks come back with '?', which no path can name, so they are refused).
std::vector<FILINFO> read_dir(const std::string& lib, const std::string& display) {
    DIR d;
    check(f_opendir(&d, lib.c_str()), display);
    std::vector<FILINFO> out;
    FILINFO fi;
    FRESULT r;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0])
        out.push_back(fi);
    f_closedir(&d);
    check(r, display);
    return out;
}

void get_tree(const std::string& lib, const std::string& display, const fs::path& host, bool dir) {
    if (!dir) {
        get_file(lib, display, host);
        return;
    }
    std::error_code ec;
    fs::create_directories(host, ec);
    if (ec)
        throw CardError(host.string() + ": " + ec.message());
    for (const FILINFO& fi : read_dir(lib, display)) {
        const std::string name = to_utf8(fi.fname);
        if (std::strchr(fi.fname, '?'))
            throw CardError(join(display, name) + ": name outside code page 437");
        get_tree(join(lib, fi.fname), join(display, name), host / name, fi.fattrib & AM_DIR);
    }
}

void list_tree(const std::string& lib, const std::string& display, const std::string& prefix,
               bool recursive, std::vector<Entry>* out) {
    for (const FILINFO& fi : read_dir(lib, display)) {
        const bool dir = fi.fattrib & AM_DIR;
        const std::string name = prefix + to_utf8(fi.fname);
        out->push_back({name, dir ? 0 : uint64_t(fi.fsize), dir});
        if (dir && recursive)
            list_tree(join(lib, fi.fname), join(display, to_utf8(fi.fname)), name + "/", true, out);
    }
}

void remove_tree(const std::string& lib, const std::string& display) {
    for (const FILINFO& fi : read_dir(lib, display)) {
        const std::string child = join(lib, fi.fname);
        if (fi.fattrib & AM_DIR)
            remove_tree(child, join(display, to_utf8(fi.fname)));
        else
            check(f_unlink(child.c_str()), join(display, to_utf8(fi.fname)));
    }
    check(f_unlink(lib.c_str()), display);
}

}  // namespace

uint64_t parse_size(const std::string& text) {
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used);
    } catch (const std::exception&) {
        throw CardError("not a size: " + text);
    }
    const std::string unit = text.substr(used);
    const int shift = unit.empty()  ? 0
                      : unit == "K" ? 10
                      : unit == "M" ? 20
                      : unit == "G" ? 30
                                    : -1;
    if (shift < 0 || v > (~0ull >> shift))
        throw CardError("not a size: " + text);
    return uint64_t(v) << shift;
}

void create_image(const std::string& path, uint64_t bytes, bool blank, bool force) {
    if (bytes == 0 || bytes % 512)
        throw CardError("size must be a non-zero multiple of 512 bytes");
    if (bytes / 512 > 0xFFFFFFFFull)
        throw CardError("size above 2 TiB: sector numbers are 32-bit");
    const uint64_t min = uint64_t(2048 + kBackupSectors + 4096) * 512;
    if (!blank && bytes < min) {
        throw CardError("the device layout needs at least " + std::to_string(min >> 20) + " MiB");
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | (force ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) {
        throw CardError(
            path + ": " +
            (errno == EEXIST ? std::string("exists (use --force)") : std::strerror(errno)));
    }
    const bool sized = ftruncate(fd, off_t(bytes)) == 0;
    close(fd);
    if (!sized)
        throw CardError(path + ": " + std::strerror(errno));
    if (blank)
        return;
    std::string err;
    if (!fatfs_host::attach_file(path, true, &err))
        throw CardError(err);
    struct Detach {
        ~Detach() { fatfs_host::detach(); }
    } detach;
    BYTE work[512];
    const LBA_t parts[4] = {kBackupSectors, LBA_t(bytes / 512 - kBackupSectors), 0, 0};
    check(f_fdisk(0, parts, work), "partitioning");
    const MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    for (const char* vol : {"0:", "1:"}) {
        const std::string name = vol[0] == '0' ? "/bkp" : "/ext";
        check(f_mkfs(vol, &opt, work, sizeof work), "formatting " + name);
        FATFS fsys;
        check(f_mount(&fsys, vol, 1), "mounting " + name);
        const FRESULT r = f_setlabel((std::string(vol) + kLabel).c_str());
        f_mount(nullptr, vol, 0);
        check(r, "labelling " + name);
    }
}

struct Card::Volumes {
    FATFS fs[2];
};

Card::Card(const std::string& image, bool writable) : vols_(new Volumes) {
    std::string err;
    if (!fatfs_host::attach_file(image, writable, &err)) {
        delete vols_;
        throw CardError(err);
    }
    // Volumes mount on first use, so a card with one good partition still works.
    f_mount(&vols_->fs[0], "0:", 0);
    f_mount(&vols_->fs[1], "1:", 0);
}

Card::~Card() {
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_host::detach();
    delete vols_;
}

void Card::put(const std::string& host, const std::string& card_path) {
    CardPath p = map_path(card_path);
    std::error_code ec;
    if (!fs::exists(host, ec))
        throw CardError(host + ": no such file or directory");
    // A trailing separator names a directory to put the file into.
    if (!fs::is_directory(host) && card_path.back() == '/' && !p.root)
        make_dirs(p.lib, card_path);
    if (!fs::is_directory(host) && is_dir(p)) {
        const std::string name = fs::path(host).filename().string();
        p = {join(p.lib, to_oem(name)), join(card_path, name), false};
    } else if (p.root && !fs::is_directory(host)) {
        throw CardError(card_path + ": is a volume, not a file");
    }
    if (!p.root) {
        const size_t slash = p.lib.rfind('/');
        if (slash > 2)
            make_dirs(p.lib.substr(0, slash), card_path);
    }
    put_tree(host, p.lib, p.display);
}

void Card::get(const std::string& card_path, const std::string& host) {
    const CardPath p = map_path(card_path);
    const bool dir = is_dir(p);
    if (!dir && !exists(p.lib))
        throw CardError(card_path + ": no such file or directory");
    fs::path target(host);
    if (!dir && fs::is_directory(target)) {
        FILINFO fi;
        check(f_stat(p.lib.c_str(), &fi), card_path);
        target /= to_utf8(fi.fname);  // The name as stored, whatever case the path used.
    }
    get_tree(p.lib, p.display, target, dir);
}

std::vector<Entry> Card::list(const std::string& card_path, bool recursive) {
    const CardPath p = map_path(card_path);
    std::vector<Entry> out;
    if (!is_dir(p)) {
        FILINFO fi;
        check(f_stat(p.lib.c_str(), &fi), card_path);
        out.push_back({to_utf8(fi.fname), uint64_t(fi.fsize), false});
        return out;
    }
    list_tree(p.lib, p.display, "", recursive, &out);
    return out;
}

void Card::remove(const std::string& card_path, bool recursive) {
    const CardPath p = map_path(card_path);
    if (p.root)
        throw CardError(card_path + ": a volume cannot be removed");
    if (recursive && is_dir(p)) {
        remove_tree(p.lib, p.display);
        return;
    }
    const FRESULT r = f_unlink(p.lib.c_str());
    if (r == FR_DENIED && is_dir(p))
        throw CardError(card_path + ": directory not empty (use -r)");
    check(r, card_path);
}

void Card::mkdir(const std::string& card_path) {
    const CardPath p = map_path(card_path);
    if (p.root)
        throw CardError(card_path + ": exists");
    make_dirs(p.lib, card_path);
}

std::vector<std::string> Card::info() {
    std::vector<std::string> lines;
    for (const char* vol : {"0:", "1:"}) {
        const std::string name = vol[0] == '0' ? "/bkp" : "/ext";
        DWORD nfree = 0;
        FATFS* fsys = nullptr;
        const FRESULT r = f_getfree(vol, &nfree, &fsys);
        if (r != FR_OK) {
            lines.push_back(name + " " + result_text(r));
            continue;
        }
        TCHAR label[24] = "";
        f_getlabel(vol, label, nullptr);
        static const char* const kTypes[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
        const uint64_t cluster = uint64_t(fsys->csize) * 512;
        lines.push_back(name + " " + kTypes[fsys->fs_type <= 4 ? fsys->fs_type : 0] + " label=\"" +
                        to_utf8(label) +
                        "\" total=" + std::to_string(uint64_t(fsys->n_fatent - 2) * cluster) +
                        " free=" + std::to_string(uint64_t(nfree) * cluster));
    }
    return lines;
}

}  // namespace card
