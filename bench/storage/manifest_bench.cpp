// The old resource manifest's walks as the cleanup stages make them (count,
// files forward, folders backward) on the simulated card, in device time per
// entry for a small and a large manifest measured in the same run. Linear
// reading keeps the two within 1.3x per entry. Removing the entries is the
// file system's cost and is not part of this figure.
//
// Usage: manifest_bench [--quick]
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/time.h"
#include "storage.h"
#include "storage_board.h"
#include "toolbox/update_lib/resources/manifest.h"

namespace {

constexpr double kGoal = 1.3;

std::string manifest_text(int entries) {
    std::string text = "V:1\n";
    char line[128];
    for (int i = 0; i < entries; i++) {
        if (i % 20 == 0) {
            snprintf(line, sizeof line, "D:res/dir%05d\n", i / 20);
        } else {
            snprintf(line, sizeof line,
                     "F:00112233445566778899aabbccddeeff:%d:res/dir%05d/file%06d.bin\n", i * 7,
                     i / 20, i);
        }
        text += line;
    }
    return text;
}

bool write_file(Storage* s, const char* path, const std::string& text) {
    File* f = storage_file_alloc(s);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    ok = ok && storage_file_write(f, text.data(), text.size()) == text.size();
    ok = storage_file_close(f) && ok;
    storage_file_free(f);
    return ok;
}

// The three walks; answers the entries seen in each (all three equal when the
// reader is sound) or -1.
long walk(Storage* s, const char* path) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(s);
    long seen[3] = {0, 0, 0};
    if (resource_manifest_reader_open(reader, path)) {
        while (resource_manifest_reader_next(reader) != nullptr)
            seen[0]++;
        resource_manifest_rewind(reader);
        while (resource_manifest_reader_next(reader) != nullptr)
            seen[1]++;
        while (resource_manifest_reader_previous(reader) != nullptr)
            seen[2]++;
    }
    resource_manifest_reader_free(reader);
    return seen[0] == seen[1] && seen[1] == seen[2] ? seen[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int sizes[2] = {100, quick ? 5000 : 60000};
    std::string card = storage_test::temp_path("manifest_bench.img");
    storage_test::CardLayout layout;
    layout.total_mib = 400;
    storage_test::make_card(card, layout);
    storage_test::BoardConfig cfg;
    cfg.image = card;

    double per_entry_us[2] = {0, 0};
    bool ok = true;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        for (int k = 0; k < 2; k++) {
            ok &= write_file(s, "/ext/Manifest", manifest_text(sizes[k] - 1));
            const sim::Nanoseconds t0 = sim::now();
            const long seen = walk(s, "/ext/Manifest");
            per_entry_us[k] = (sim::now() - t0) / 1e3 / sizes[k];
            ok &= seen == sizes[k];
        }
    });
    if (r.outcome != sim::Outcome::Reset || !ok) {
        fprintf(stderr, "manifest_bench: run failed (%s)\n%s\n", r.detail.c_str(), r.log.c_str());
        return 1;
    }
    for (int k = 0; k < 2; k++) {
        printf("manifest of %6d entries: three walks %8.2f device-us per entry\n", sizes[k],
               per_entry_us[k]);
    }
    const double ratio = per_entry_us[1] / per_entry_us[0];
    printf("per entry, %d vs %d entries: %.2fx (goal at most %.1fx)\n", sizes[1], sizes[0], ratio,
           kGoal);
    return 0;
}
