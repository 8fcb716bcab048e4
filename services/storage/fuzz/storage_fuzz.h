// The storage stack on a card whose main volume starts with fuzzed bytes: the
// service starts, walks, reads and writes through the storage API. Any
// outcome but a clean end of the run is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace storage_fuzz {

// Returns false (after printing why) when the run did not end cleanly.
bool run_one(const uint8_t* data, size_t size);

}  // namespace storage_fuzz
