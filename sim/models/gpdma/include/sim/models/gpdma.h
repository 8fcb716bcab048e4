// Model of GPDMA1's sixteen channels: their registers, the channel reset
// (CCR.RESET), the status flags (CSR, cleared through CFCR) and the channel
// interrupt lines. Transfers are not moved: this system reserves channels but
// never starts one, so enabling a channel (CCR.EN) is reported.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

class GpdmaModel {
public:
    GpdmaModel();
    ~GpdmaModel();
    GpdmaModel(const GpdmaModel&) = delete;
    GpdmaModel& operator=(const GpdmaModel&) = delete;

    // Sets CSR flags of `channel` (TCF bit 8, HTF 9, DTEF 10, ULEF 11, USEF 12,
    // SUSPF 13, TOF 14) as the hardware would, raising the channel's interrupt
    // when CCR enables it.
    void raise_flags(int channel, uint32_t flags);

    // Register word of a channel (offset inside the channel block), for tests.
    uint32_t channel_register(int channel, uint32_t offset) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

GpdmaModel* gpdma_model();

}  // namespace sim
