// The firmware's statics across simulated resets: one process boots the image
// many times, and each boot must start from the .data and .bss the C runtime
// gives it on the device.
//
// Every executable linking sim_core is linked with image_statics.ld, which
// gathers the .data and .bss of every firmware library (read-only relocated
// data excepted) into one section. Host-side code (models, tests, the
// simulator) keeps its statics.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct ImageStatics {
    uint8_t* start;
    size_t size;  // 0 when the executable links no firmware library
};

// The section's bounds.
ImageStatics image_statics();

// The first call records the section as the process start left it (static
// constructors run, no firmware code yet); every later call writes that record
// back. reset_for_test() calls it, so a board's set-up of firmware state must
// follow reset_for_test(). Not while a run is in progress.
void image_statics_reset();

// True when the section holds what the first reset recorded (false before it).
bool image_statics_as_recorded();

}  // namespace sim
