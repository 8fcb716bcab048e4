// Model of SAI1 (global register, blocks A and B, PDM): configuration is kept
// and checked (written while the block is enabled: reported and ignored);
// SAIEN reads back as the block's state. No audio leaves the block: this system
// configures it and never starts a stream.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

class SaiModel {
  public:
    SaiModel();
    ~SaiModel();
    SaiModel(const SaiModel&) = delete;
    SaiModel& operator=(const SaiModel&) = delete;

    // Fault: block A does not disable (SAIEN stays set).
    void set_enable_stuck(bool stuck);
    // Register word at `offset`, for tests.
    uint32_t reg(uint32_t offset) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

SaiModel* sai_model();

}  // namespace sim
