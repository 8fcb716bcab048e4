/*
 * Overwrites the start of a prepared card's main volume with the input bytes, then runs the
 * storage service on that card and works it through the client API. The prepare hook applies the
 * bytes, and the client part then walks the tree, queries the volume and the card, and creates,
 * writes and removes a file. The image path and the partition offset are worked out once per
 * process and shared by later inputs. Results of single storage calls are ignored: only the
 * outcome of the whole run decides.
 */
#include "storage_fuzz.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage.h"
#include "storage_board.h"

namespace storage_fuzz {
namespace {

// The fuzzed bytes overwrite the start of the main volume, where its boot
// region, allocation tables and first directories live.
constexpr size_t kMaxInput = 256 * 1024;

const std::string& base_card() {
    static std::string path = [] {
        std::string p = storage_test::temp_path("fuzz_base.img");
        storage_test::make_card(p);
        return p;
    }();
    return path;
}

// Cached like the image path, as the layout of the base card is the same for each input.
uint64_t main_offset() {
    static uint64_t offset = storage_test::partition(base_card(), 2).offset;
    return offset;
}

// The budget is one count shared by the whole recursion, so a damaged tree that loops back on
// itself still ends. The depth test lists directories at depths 0 to 4 and does not enter deeper
// ones.
void walk(Storage* s, const std::string& dir, int depth, std::vector<uint8_t>& buf, int& budget) {
    File* d = storage_file_alloc(s);
    if (storage_dir_open(d, dir.c_str())) {
        char name[256];
        FileInfo info;
        while (budget-- > 0 && storage_dir_read(d, &info, name, sizeof name)) {
            std::string path = dir + "/" + name;
            if (file_info_is_dir(&info)) {
                if (depth < 4)
                    walk(s, path, depth + 1, buf, budget);
                continue;
            }
            storage_common_stat(s, path.c_str(), &info);
            File* f = storage_file_alloc(s);
            if (storage_file_open(f, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
                storage_file_read(f, buf.data(), buf.size());
                // Jumps to the middle so that a cluster chain is also followed away from the
                // file's start.
                storage_file_seek(f, static_cast<uint32_t>(info.size / 2), true);
                storage_file_read(f, buf.data(), 512);
            }
            storage_file_free(f);
        }
    }
    // Also closes the directory, even after a failed open, since the object counts as open then
    // too.
    storage_file_free(d);
}

}  // namespace

bool run_one(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        size = kMaxInput;
    storage_test::BoardConfig cfg;
    cfg.image = base_card();
    cfg.time_limit_ms = 600'000;
    cfg.prepare = [&](sim::CardImage& image) {
        std::memcpy(image.data() + main_offset(), data, size);
    };
    auto r = storage_test::run(cfg, [](Storage* s) {
        std::vector<uint8_t> buf(64 * 1024);
        int budget = 200;
        walk(s, "/ext", 0, buf, budget);
        uint64_t total = 0, free_space = 0;
        storage_common_fs_info(s, "/ext", &total, &free_space);
        SDInfo info;
        storage_sd_info(s, "/ext", &info);
        // Allocation on a damaged volume must fail cleanly too.
        storage_simply_mkdir(s, "/ext/fuzz dir");
        File* f = storage_file_alloc(s);
        if (storage_file_open(f, "/ext/fuzz dir/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS))
            storage_file_write(f, buf.data(), 40000);
        storage_file_free(f);
        storage_common_remove(s, "/ext/fuzz dir/new.bin");
    });
    // Reset is the one outcome accepted as a normal end; the others are printed with the run's
    // log.
    if (r.outcome == sim::Outcome::Reset)
        return true;
    fprintf(stderr, "storage_fuzz: run ended with outcome %d (%s)\n%s\n",
            static_cast<int>(r.outcome), r.detail.c_str(), r.log.c_str());
    return false;
}

}  // namespace storage_fuzz
