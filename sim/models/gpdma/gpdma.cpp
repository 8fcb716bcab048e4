#include "sim/models/gpdma.h"

#include <array>

#include "sim/bus.h"
#include "sim/irq.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0x40020000;
constexpr int kChannels = 16;
constexpr uint32_t kChannelStart = 0x50, kChannelStride = 0x80;
// Channel register offsets.
constexpr uint32_t CFCR = 0x0C, CSR = 0x10, CCR = 0x14;
constexpr uint32_t CCR_EN = 1u << 0, CCR_RESET = 1u << 1;
constexpr uint32_t CSR_IDLEF = 1u << 0, kFlagMask = 0x7F00;

int channel_irq(int ch) { return ch < 8 ? 29 + ch : 80 + (ch - 8); }

}  // namespace

struct GpdmaModel::Impl : RegisterModel {
    std::array<std::array<uint32_t, kChannelStride / 4>, kChannels> ch{};
    uint32_t global[5] = {};

    const char* name() const override { return "GPDMA1"; }

    void update_irq(int c) {
        // CCR bits 8..14 enable the interrupt of the CSR flag at the same position.
        irq_set_level(channel_irq(c), (ch[c][CSR / 4] & ch[c][CCR / 4] & kFlagMask) != 0);
    }

    uint32_t read(uint32_t off, unsigned size) override {
        if (off < kChannelStart) return off / 4 < 5 ? global[off / 4] : 0;
        uint32_t rel = off - kChannelStart;
        int c = static_cast<int>(rel / kChannelStride);
        if (c >= kChannels) return 0;
        uint32_t r = rel % kChannelStride;
        if (r == CSR) return ch[c][CSR / 4] | ((ch[c][CCR / 4] & CCR_EN) ? 0 : CSR_IDLEF);
        return ch[c][r / 4];
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        if (off < kChannelStart) {
            if (off / 4 < 5) global[off / 4] = v;
            return;
        }
        uint32_t rel = off - kChannelStart;
        int c = static_cast<int>(rel / kChannelStride);
        if (c >= kChannels) {
            bus_report(*this, "write of unimplemented register");
            return;
        }
        uint32_t r = rel % kChannelStride;
        switch (r) {
        case CFCR:
            ch[c][CSR / 4] &= ~(v & kFlagMask);
            break;
        case CSR:
            bus_report(*this, "write to read-only CSR");
            return;
        case CCR:
            if (v & CCR_RESET) {
                ch[c].fill(0);
                break;
            }
            if ((v & CCR_EN) && !(ch[c][CCR / 4] & CCR_EN)) {
                bus_report(*this, "channel enabled: transfers are not modelled");
            }
            ch[c][CCR / 4] = v;
            break;
        default:
            if ((ch[c][CCR / 4] & CCR_EN)) bus_report(*this, "channel configured while enabled");
            ch[c][r / 4] = v;
        }
        update_irq(c);
    }
};

namespace {
GpdmaModel* g_gpdma = nullptr;
}

GpdmaModel::GpdmaModel() : impl_(std::make_unique<Impl>()) {
    bus_map(kBase, 0x1000, impl_.get());
    g_gpdma = this;
}

GpdmaModel::~GpdmaModel() {
    bus_unmap(impl_.get());
    if (g_gpdma == this) g_gpdma = nullptr;
}

void GpdmaModel::raise_flags(int channel, uint32_t flags) {
    impl_->ch.at(channel)[CSR / 4] |= flags & kFlagMask;
    impl_->update_irq(channel);
}

uint32_t GpdmaModel::channel_register(int channel, uint32_t offset) const { return impl_->ch.at(channel).at(offset / 4); }

GpdmaModel* gpdma_model() { return g_gpdma; }

}  // namespace sim
