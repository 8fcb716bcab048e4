/*
 * Feeds raw bytes to the toolbox's format readers and aborts when a result breaks a rule that
 * callers depend on. The tar, compressed container and DFU targets put the input behind callbacks
 * over a Memory, so the readers pull it as they would from a file. The manifest targets pass the
 * bytes straight to the parsers, and the pointer target copies them into a terminated buffer
 * first. Input that a reader refuses ends its target early and normally; only FUZZ_ASSERT turns a
 * result into a failure.
 */
#include "toolbox_fuzz.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "microtar.h"
#include "toolbox/compress.h"
#include "toolbox/path.h"
#include "toolbox/path_rules.h"
#include "toolbox/update_lib/dfu_layout.h"
#include "toolbox/update_lib/resources/manifest_line.h"
#include "toolbox/update_lib/update_manifest.h"

// Calls abort() itself, so the checks stay active in builds with NDEBUG, where assert() would
// vanish.
#define FUZZ_ASSERT(cond) \
    do {                  \
        if (!(cond))      \
            abort();      \
    } while (0)

namespace toolbox_fuzz {

namespace {

// A read position over borrowed bytes. `pos` must never pass `size`, because the readers compute
// `size - pos` unsigned and would otherwise see a huge remainder.
struct Memory {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// All or nothing: a request larger than the remainder fails and leaves the position alone.
int mem_read(void* stream, void* out, unsigned size) {
    auto* m = static_cast<Memory*>(stream);
    if (size > m->size - m->pos)
        return MTAR_EREADFAIL;
    memcpy(out, m->data + m->pos, size);
    m->pos += size;
    return static_cast<int>(size);
}

// Seeking exactly to the end is allowed, and the next non-empty read then fails. Refusing anything
// beyond it keeps `pos` within `size`.
int mem_seek(void* stream, unsigned offset) {
    auto* m = static_cast<Memory*>(stream);
    if (offset > m->size)
        return MTAR_ESEEKFAIL;
    m->pos = offset;
    return 0;
}

// Drains one entry and checks that the bytes delivered add up to the size in its header. A read
// that gives nothing before the end of the data returns an error, so the loop cannot spin. The
// 1000-byte buffer is no multiple of tar's 512-byte blocks, so longer entries are read across
// block borders.
int read_entry(mtar_t* tar, const mtar_header_t* h, void*) {
    FUZZ_ASSERT(strnlen(h->name, sizeof(h->name)) <= MTAR_NAME_MAX);
    FUZZ_ASSERT(strnlen(h->linkname, sizeof(h->linkname)) < sizeof(h->linkname));
    uint8_t buffer[1000];
    uint64_t total = 0;
    while (!mtar_eof_data(tar)) {
        const int got = mtar_read_data(tar, buffer, sizeof(buffer));
        if (got <= 0)
            return got == 0 ? MTAR_EFAILURE : got;
        total += static_cast<unsigned>(got);
    }
    FUZZ_ASSERT(total == h->size);
    // Normalizing only drops or keeps characters, so the result is never longer than the name and
    // fits a buffer sized for the longest one.
    char normal[MTAR_NAME_MAX + 1];
    size_t length = 0;
    if (path_rules_normalize_relative(h->name, strlen(h->name), normal, &length)) {
        FUZZ_ASSERT(length <= strlen(h->name) && strlen(normal) == length && normal[0] != '/');
    }
    return 0;
}

// Gives what is left when less than `size` remains, then 0 once the input is used up.
int32_t container_source(void* context, uint8_t* buffer, size_t size) {
    auto* m = static_cast<Memory*>(context);
    const size_t n = std::min(size, m->size - m->pos);
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int32_t>(n);
}

// Reads by absolute offset and leaves `pos` unused. A range crossing the end is cut short, and one
// starting at or past the end gives 0.
uint32_t dfu_read(void* context, uint32_t offset, void* buffer, uint32_t size) {
    auto* m = static_cast<Memory*>(context);
    if (offset >= m->size)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, m->size - offset));
    memcpy(buffer, m->data + offset, n);
    return n;
}

// Maps an address in a 4 MiB range to its 8 KiB page, or -1 outside it: 0x08002000 gives 1 and
// 0x083FFFFF gives 511.
int32_t page_4m(uint32_t address) {
    if (address < 0x08000000u || address >= 0x08400000u)
        return -1;
    return static_cast<int32_t>((address - 0x08000000u) / 8192u);
}

bool in_flash(uint32_t address) {
    return page_4m(address) >= 0;
}

}  // namespace

void tar_headers(const uint8_t* data, size_t size) {
    Memory m{data, size, 0};
    const mtar_ops_t ops = {mem_read, nullptr, mem_seek, nullptr};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &ops, &m);
    mtar_foreach(&tar, read_entry, nullptr);
}

void container(const uint8_t* data, size_t size) {
    if (size < HEATSHRINK_STREAM_HEADER_SIZE)
        return;
    HeatshrinkStreamHeader header;
    if (!compress_heatshrink_header_parse(data, &header))
        return;
    // Starts behind the header, since the decoder's source must deliver only the compressed
    // stream. The size check above keeps this position in range.
    Memory m{data, size, HEATSHRINK_STREAM_HEADER_SIZE};
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, 64};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, container_source, &m);
    std::vector<uint8_t> out(4096);
    size_t produced = 0;
    // Odd read sizes and a forward seek; every call ends, at the latest when
    // the input does.
    for (size_t step = 1; produced < 256 * 1024; step = step * 3 % 4093 + 1) {
        if (!compress_stream_decoder_read(decoder, out.data(), step))
            break;
        produced += step;
        // `produced` also counts the bytes skipped by seeks, so this checks the preceding seek as
        // well as the read.
        FUZZ_ASSERT(compress_stream_decoder_position(decoder) == produced);
        if (!compress_stream_decoder_seek(decoder, produced + step))
            break;
        produced += step;
    }
    compress_stream_decoder_free(decoder);
}

void dfu_walk(const uint8_t* data, size_t size) {
    Memory m{data, size, 0};
    const DfuSource source = {dfu_read, &m, static_cast<uint32_t>(size)};
    const DfuValidationParams params = {0x0483, 0xDF11, 0xFFFF};
    uint8_t targets = 0;
    if (dfu_layout_check_headers(&source, &params, &targets) != DfuLayoutOk) {
        // The structure walk must hold up without the header check too.
        targets = size > 10 ? data[10] : 0;
    }
    DfuElement failed;
    // Runs the walk without an address rule and then with one. The cast gives both list items the
    // same pointer type, which the deduction of the list needs.
    for (auto rule : {static_cast<bool (*)(uint32_t)>(nullptr), in_flash}) {
        const DfuFlashGeometry geometry = {8192, page_4m, rule};
        const DfuLayoutResult result =
            dfu_layout_check_elements(&source, targets, &geometry, &failed);
        if (result != DfuLayoutOk)
            continue;
        DfuCursor cursor;
        dfu_layout_cursor_init(&cursor, source.size, targets);
        DfuElement e;
        while (dfu_layout_next_element(&source, &cursor, &e) == DfuLayoutOk) {
            // The sums are widened to 64 bits so that an offset or address near the top of the
            // 32-bit range cannot wrap and pass by accident.
            FUZZ_ASSERT(static_cast<uint64_t>(e.data_offset) + e.size <= size - DFU_SUFFIX_SIZE);
            FUZZ_ASSERT(e.address % 8192u == 0);
            FUZZ_ASSERT(static_cast<uint64_t>(e.address) + e.size - 1 <= UINT32_MAX);
            if (rule == nullptr || (rule(e.address) && rule(e.address + e.size - 1))) {
                // The last byte must not map to page 256 or above, which begins at 0x08200000. An
                // address outside the mapped range gives -1 and also passes.
                FUZZ_ASSERT(page_4m(e.address + e.size - 1) < 256);
            }
        }
    }
}

void resource_manifest(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    // Each piece includes its line feed. With "a\n" the first pass parses two bytes and sets
    // `start` to 2, equal to `size`; the second parses an empty line and stops, as no line feed is
    // found. The parser thus also meets zero-length input.
    while (start <= size) {
        const char* lf = static_cast<const char*>(memchr(text + start, '\n', size - start));
        const size_t end = lf ? static_cast<size_t>(lf - text) + 1 : size;
        ResourceManifestLine line;
        if (resource_manifest_parse_line(text + start, end - start, &line) ==
            ResourceManifestLineEntry) {
            // The name must point into the current line, not beyond it into the next one.
            FUZZ_ASSERT(line.name >= text + start && line.name + line.name_length <= text + end);
            if (line.type == ResourceManifestEntryTypeDirectory ||
                line.type == ResourceManifestEntryTypeFile) {
                FUZZ_ASSERT(line.name_length > 0 &&
                            path_rules_relative_is_safe(line.name, line.name_length));
            }
        }
        if (lf == nullptr)
            break;
        start = end;
    }
}

void update_manifest(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    UpdateManifest* manifest = updater_manifest_alloc();
    if (updater_manifest_init_from_memory(manifest, data, size) &&
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg")) {
        for (int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
            const std::string path = kelo_string_get_cstr(
                updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(field)));
            if (path.empty())
                continue;
            FUZZ_ASSERT(path.rfind("/ext/update/pkg/", 0) == 0);
            // 16 is the length of "/ext/update/pkg/". What follows must still be a relative path
            // that cannot climb out of the package directory.
            const std::string rest = path.substr(16);
            FUZZ_ASSERT(path_rules_relative_is_safe(rest.data(), rest.size()));
        }
    }
    updater_manifest_free(manifest);
}

// Checks that directory extraction agrees with cleaning the same text, and that joining a file
// name puts exactly that name behind a separator. For "/m.json" the directory is empty and the
// joined path is "/update.json".
void pointer_file(const uint8_t* data, size_t size) {
    // The pointer file's first 255 bytes, as the reader takes them.
    char buffer[256];
    const size_t n = std::min<size_t>(size, 255);
    memcpy(buffer, data, n);
    buffer[n] = '\0';
    KeloString* dirname = kelo_string_alloc();
    path_extract_dirname(buffer, dirname);
    KeloString* cleaned = kelo_string_alloc_set_str(buffer);
    path_cleanup(cleaned);
    // The directory is a prefix of the cleaned path.
    FUZZ_ASSERT(strncmp(kelo_string_get_cstr(cleaned), kelo_string_get_cstr(dirname),
                        kelo_string_size(dirname)) == 0);
    KeloString* joined = kelo_string_alloc();
    path_concat(kelo_string_get_cstr(dirname), "update.json", joined);
    FUZZ_ASSERT(kelo_string_end_with_str(joined, "/update.json"));
    kelo_string_free(joined);
    kelo_string_free(cleaned);
    kelo_string_free(dirname);
}

}  // namespace toolbox_fuzz
