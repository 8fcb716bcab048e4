// Model of the USB high-speed controller's core registers (OTG_HS global
// block): kept as written; no USB traffic (no device stack runs here).
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

class UsbModel {
  public:
    UsbModel();
    ~UsbModel();
    UsbModel(const UsbModel&) = delete;
    UsbModel& operator=(const UsbModel&) = delete;

    uint32_t reg(uint32_t offset) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
