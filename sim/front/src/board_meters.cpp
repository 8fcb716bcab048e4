#include "sim/board_meters.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "report.h"
#include "sim/models/sdmmc.h"
#include "sim/options.h"

namespace sim::front {

double SerialLineMeter::operator()() {
    UsartTraffic t = usart_traffic(port_);
    // A port model built anew counts from zero again.
    if (t.sent_wire < sent_ || t.received_wire < received_) {
        sent_ = received_ = 0;
    }
    ns_ += static_cast<double>(std::max(t.sent_wire - sent_, t.received_wire - received_));
    sent_ = t.sent_wire;
    received_ = t.received_wire;
    return ns_;
}

void write_flash_pages(const FlashModel& flash, const std::string& dir) {
    std::ostringstream j;
    j << "{\"page_size\": " << kFlashPageSize;
    for (bool erases : {true, false}) {
        j << ",\n \"" << (erases ? "erases" : "programs") << "\": [";
        for (uint32_t p = 0; p < kFlashPageCount; ++p) {
            j << (p ? (p % 32 ? ", " : ",\n  ") : "")
              << (erases ? flash.page_erase_count(p) : flash.page_program_count(p));
        }
        j << "]";
    }
    j << "}\n";
    std::string path = dir + "/flash_pages.json";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << j.str();
    if (!f.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

void register_board_meters() {
    // The flash controller's least busy time for the pages it erased and the
    // bursts and quad-words it programmed, at the model's datasheet timings.
    register_limit_meter(
        {"flash", [] {
             const FlashModel* f = flash_model();
             if (f == nullptr) {
                 return 0.0;
             }
             FlashTimings t;
             return static_cast<double>(f->erase_count()) * static_cast<double>(t.page_erase) +
                    static_cast<double>(f->burst_count()) * static_cast<double>(t.burst) +
                    static_cast<double>(f->quad_word_count()) * static_cast<double>(t.quad_word);
         }});
    // The card bus's least time for the data moved so far: each sample adds
    // the bytes since the last one at the fastest clock data has moved at and
    // the bus width programmed now.
    register_limit_meter({"card", [bytes = uint64_t{0}, ns = 0.0]() mutable {
                              const SdmmcModel* c = sdmmc_model();
                              if (c == nullptr || c->data_clock_hz() == 0) {
                                  return ns;
                              }
                              double bytes_per_s =
                                  static_cast<double>(c->data_clock_hz()) * c->bus_width() / 8;
                              ns +=
                                  static_cast<double>(c->bytes_moved() - bytes) * 1e9 / bytes_per_s;
                              bytes = c->bytes_moved();
                              return ns;
                          }});
    register_limit_meter({kSerialLineMeter, SerialLineMeter(kCoprocPort)});
    register_run_counter({"bytes to the co-processor",
                          [] { return static_cast<double>(usart_traffic(kCoprocPort).sent); }});
    register_run_counter({"bytes from the co-processor",
                          [] { return static_cast<double>(usart_traffic(kCoprocPort).received); }});
    register_output_writer({"flash pages", [](const std::string& dir) {
                                if (const FlashModel* f = flash_model()) {
                                    write_flash_pages(*f, dir);
                                }
                            }});
}

}  // namespace sim::front
