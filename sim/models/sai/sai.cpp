#include "sim/models/sai.h"

#include <array>

#include "sim/bus.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0x40015400;
constexpr uint32_t ACR1 = 0x04, ASR = 0x18, ACLRFR = 0x1C, ADR = 0x20, BCR1 = 0x24, BSR = 0x38,
                   BCLRFR = 0x3C, BDR = 0x40;
constexpr uint32_t SAIEN = 1u << 16;

}  // namespace

struct SaiModel::Impl : RegisterModel {
    std::array<uint32_t, 0x50 / 4> r{};
    bool stuck = false;
    // Can differ from SAIEN in the stored ACR1, which holds the bit as last written, so `read`
    // takes SAIEN from here.
    bool a_enabled = false;

    const char* name() const override { return "SAI1"; }

    uint32_t read(uint32_t off, unsigned size) override {
        if (off >= r.size() * 4) {
            bus_report(*this, "read of unimplemented register");
            return 0;
        }
        if (off == ACR1)
            return (r[ACR1 / 4] & ~SAIEN) | (a_enabled ? SAIEN : 0);
        if (off == ASR || off == BSR)
            return 0x8;  // FIFO empty (FLVL 0), no flags
        return r[off / 4];
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        if (off >= r.size() * 4) {
            bus_report(*this, "write of unimplemented register");
            return;
        }
        if (off == ACLRFR || off == BCLRFR || off == ADR || off == BDR || off == ASR || off == BSR)
            return;
        bool block_a = off >= ACR1 && off < BCR1;
        if (block_a && a_enabled && off != ACR1 && off != 0x14) {
            bus_report(*this, "block A configured while enabled: ignored");
            return;
        }
        if (off == ACR1) {
            if (a_enabled && ((v ^ r[ACR1 / 4]) & ~(SAIEN | (1u << 17)))) {
                bus_report(*this, "ACR1 configuration changed while enabled: ignored");
                v = (r[ACR1 / 4] & ~(SAIEN | (1u << 17))) | (v & (SAIEN | (1u << 17)));
            }
            a_enabled = (v & SAIEN) || (stuck && a_enabled);
        }
        r[off / 4] = v;
    }
};

namespace {
SaiModel* g_sai = nullptr;
}

SaiModel::SaiModel() : impl_(std::make_unique<Impl>()) {
    bus_map(kBase, 0x400, impl_.get());
    g_sai = this;
}

SaiModel::~SaiModel() {
    bus_unmap(impl_.get());
    if (g_sai == this)
        g_sai = nullptr;
}

void SaiModel::set_enable_stuck(bool stuck) {
    impl_->stuck = stuck;
    if (stuck)
        impl_->a_enabled = true;
}

uint32_t SaiModel::reg(uint32_t offset) const {
    return impl_->r.at(offset / 4);
}

SaiModel* sai_model() {
    return g_sai;
}

}  // namespace sim
