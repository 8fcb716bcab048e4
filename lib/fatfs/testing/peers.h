// Test support for runs of Debian's file-system tools on image files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fat_testing {

// Runs external commands for tests and moves file contents between a test and the host's disk. A
// test can make a TempDir, build paths inside it with operator/, write input with write_host, pass
// quoted paths to run, and then check the exit code, the merged output or the bytes from
// read_host.
struct RunResult {
    int rc;
    std::string out;
};

// Runs a shell command with mtools' checks off and UTF-8 names.
inline RunResult run(const std::string& cmd) {
    const std::string full = "MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    RunResult r{-1, {}};
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    // If the shell itself is ended by a signal there is no exit status, so rc is -1, the same
    // value as after a failed popen.
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    // Each single quote closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A scratch directory removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/fat_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline std::string read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_host(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

}  // namespace fat_testing
