// Test-side DfuSe files: bodies built here, independently of the project's
// package writer, and suffixes written by dfu-suffix (dfu-util).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dfu_test {

// One element as it is written to the file. The declared size can differ from the data, which
// makes files whose headers lie about their contents.
struct TestElement {
    uint32_t address;
    std::vector<uint8_t> data;
    uint32_t declared_size = UINT32_MAX;  // UINT32_MAX: the data's size
};

struct TestTarget {
    std::vector<TestElement> elements;
    uint32_t declared_elements = UINT32_MAX;  // UINT32_MAX: the real count
};

inline void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

// Prefix and targets; `declared_targets` 0 means the real count.
inline std::vector<uint8_t> body(const std::vector<TestTarget>& targets,
                                 uint8_t declared_targets = 0, size_t trailing = 0) {
    std::vector<uint8_t> images;
    for (const auto& target : targets) {
        std::vector<uint8_t> elements;
        for (const auto& e : target.elements) {
            put32(&elements, e.address);
            put32(&elements, e.declared_size == UINT32_MAX ? static_cast<uint32_t>(e.data.size())
                                                           : e.declared_size);
            elements.insert(elements.end(), e.data.begin(), e.data.end());
        }
        const char sig[6] = {'T', 'a', 'r', 'g', 'e', 't'};
        images.insert(images.end(), sig, sig + 6);
        images.push_back(0);  // alternate setting
        images.push_back(1);  // named
        images.insert(images.end(), 3, 0);
        std::vector<uint8_t> name(255, 0);
        memcpy(name.data(), "Internal Flash", 14);
        images.insert(images.end(), name.begin(), name.end());
        put32(&images, static_cast<uint32_t>(elements.size()));
        put32(&images, target.declared_elements == UINT32_MAX
                           ? static_cast<uint32_t>(target.elements.size())
                           : target.declared_elements);
        images.insert(images.end(), elements.begin(), elements.end());
    }
    images.insert(images.end(), trailing, 0xA5);
    std::vector<uint8_t> out = {'D', 'f', 'u', 'S', 'e', 1};
    put32(&out, static_cast<uint32_t>(11 + images.size()));
    out.push_back(declared_targets ? declared_targets : static_cast<uint8_t>(targets.size()));
    out.insert(out.end(), images.begin(), images.end());
    return out;
}

// Appends a suffix with dfu-suffix: vendor 0483, product DF11, the given device
// and DFU specification number.
inline std::vector<uint8_t> with_suffix(const std::vector<uint8_t>& content,
                                        const char* device = "ffff", const char* spec = "011a") {
    char path[] = "/tmp/dfu_fixture_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
    const std::string command = std::string("dfu-suffix -v 0483 -p df11 -d ") + device + " -S " +
                                spec + " -a " + path + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> out{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return out;
}

}  // namespace dfu_test
