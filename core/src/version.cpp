#include "kelo/version.h"

#include "version_build.h"

namespace {

// Filled by position, so the values must keep the order of the structure's members.
constexpr Version kVersion = {
    VERSION_MAGIC,
    1,
    1,
    KELO_GIT_HASH,
    KELO_GIT_BRANCH,
    KELO_BUILD_DATE,
    "unknown (RAM)",
    KELO_HW_TARGET,
    false,
    "Official",
    KELO_GIT_ORIGIN,
};

const Version& or_own(const Version* v) {
    return v ? *v : kVersion;
}

}  // namespace

extern "C" {

const Version* version_get(void) {
    return &kVersion;
}
const char* version_get_githash(const Version* v) {
    return or_own(v).git_hash;
}
const char* version_get_gitbranch(const Version* v) {
    return or_own(v).git_branch;
}
const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}
const char* version_get_builddate(const Version* v) {
    return or_own(v).build_date;
}
const char* version_get_version(const Version* v) {
    return or_own(v).version;
}
uint8_t version_get_target(const Version* v) {
    return or_own(v).target;
}
bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}
const char* version_get_firmware_origin(const Version* v) {
    return or_own(v).firmware_origin;
}
const char* version_get_git_origin(const Version* v) {
    return or_own(v).git_origin;
}

}  // extern "C"
