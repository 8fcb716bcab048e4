// updater-sim: the updater image on the simulated board.
#include <iostream>

#include "device_image.h"
#include "kelo/version.h"
#include "sim/front.h"

namespace {

void print_version(std::ostream& out) {
    const Version* v = version_get();
    out << "version:      " << version_get_version(v) << "\n"
        << "build date:   " << version_get_builddate(v) << "\n"
        << "git commit:   " << version_get_githash(v) << (version_get_dirty_flag(v) ? " (dirty)" : "") << "\n"
        << "git branch:   " << version_get_gitbranch(v) << "\n"
        << "origin:       " << version_get_firmware_origin(v) << "\n"
        << "hw target:    " << static_cast<unsigned>(version_get_target(v)) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    sim::front::Image image{Reset_Handler, print_version};
    return sim::front::run_command(argc, argv, image, std::cout, std::cerr);
}
