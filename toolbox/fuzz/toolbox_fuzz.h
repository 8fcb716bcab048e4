// One input of each toolbox fuzz target. Each function checks its own
// invariants and aborts when one breaks; bad input itself is never an error.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace toolbox_fuzz {

void tar_headers(const uint8_t* data, size_t size);
void container(const uint8_t* data, size_t size);
void dfu_walk(const uint8_t* data, size_t size);
void resource_manifest(const uint8_t* data, size_t size);
void update_manifest(const uint8_t* data, size_t size);
void pointer_file(const uint8_t* data, size_t size);

}  // namespace toolbox_fuzz
