#include "sim/models/usb.h"

#include <array>

#include "sim/bus.h"

namespace sim {

struct UsbModel::Impl : RegisterModel {
    // Global core registers 0x000-0x3FF; GUSBCFG resets with its PHY bits clear.
    std::array<uint32_t, 0x100> r{};
    const char* name() const override { return "OTG_HS"; }
    uint32_t read(uint32_t off, unsigned size) override { return r[off / 4]; }
    void write(uint32_t off, uint32_t v, unsigned size) override {
        if (size != 4)
            bus_report(*this, "narrow access to a core register");
        r[off / 4] = v;
    }
};

UsbModel::UsbModel() : impl_(std::make_unique<Impl>()) {
    impl_->r[0x0C / 4] = 0x00001440;  // GUSBCFG reset value
    bus_map(0x42040000, 0x400, impl_.get());
}

UsbModel::~UsbModel() {
    bus_unmap(impl_.get());
}

uint32_t UsbModel::reg(uint32_t offset) const {
    return impl_->r.at(offset / 4);
}

}  // namespace sim
