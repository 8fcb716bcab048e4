// The power path's command-line options and faults as the front end applies them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/test_support.h"

namespace sim {
namespace {

TEST(PowerOptions, BadValuesAreUsageErrors) {
    struct {
        const char* name;
        const char* value;
    } options[] = {
        {"--battery", "3.7"},        {"--battery", "5V"},         {"--battery", "1.5V"},
        {"--battery", "120%"},       {"--battery", "-3%"},        {"--battery", "40%,capacity=0"},
        {"--battery", "40%,size=3"}, {"--battery", "40%,load=x"}, {"--battery", ""},
        {"--usb", "pd:9V2A"},        {"--usb", "typec:2A"},       {"--usb", "usb3"},
        {"--usb-attach", "-1"},      {"--usb-attach", "soon"},    {"--usb-detach", "0"}};
    for (const auto& c : options) {
        EXPECT_THROW(registered_option(c.name).apply(c.value), std::invalid_argument)
            << c.name << " " << c.value;
    }
    struct {
        const char* kind;
        const char* args;
    } faults[] = {{"charger-absent", "x"}, {"charger-stop", ""},       {"charger-stop", "reads=0"},
                  {"charger-stop", "n=3"}, {"usb-no-goodcrc", "1"},    {"usb-hard-reset", "x"},
                  {"usb-cc-both", "y"},    {"battery-remove", "ms=3"}, {"battery-remove", "at=x"}};
    for (const auto& c : faults) {
        EXPECT_THROW(registered_fault_kind(c.kind).apply(c.args), std::invalid_argument)
            << c.kind << ":" << c.args;
    }
}

TEST(PowerOptions, GoodValuesAreTaken) {
    for (const char* v : {"3.7V", "40%", "absent", "15%,capacity=500,load=900"}) {
        EXPECT_NO_THROW(registered_option("--battery").apply(v)) << v;
    }
    for (const char* v : {"pd:5V3A,9V2A,pps3.3-11V3A", "typec:1.5A", "none"}) {
        EXPECT_NO_THROW(registered_option("--usb").apply(v)) << v;
    }
    EXPECT_NO_THROW(registered_fault_kind("charger-stop").apply("reads=12"));
    EXPECT_NO_THROW(registered_fault_kind("battery-remove").apply("at=2500"));
}

}  // namespace
}  // namespace sim
