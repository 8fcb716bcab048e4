/*
 * Collects what other code registers into vectors held by one shared object and hands them back by
 * reference in registration order. Setup steps are the exception: they come back as a sorted copy.
 * Lookups by name scan from the front, so the earliest of two entries with the same name wins, and
 * an unknown name throws.
 */
#include "sim/options.h"

#include <algorithm>
#include <stdexcept>

#include "sim/test_support.h"

namespace sim {
namespace {

struct Registry {
    std::vector<Option> options;
    std::vector<FaultKind> faults;
    std::vector<SetupStep> steps;
    std::vector<OutputWriter> writers;
    std::vector<SummaryLine> summary;
    std::vector<TimelineSection> timeline;
};

// Built on first call, so registering from a static initialiser in another source file works
// whatever order those run in.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_option(Option option) {
    registry().options.push_back(std::move(option));
}
void register_fault_kind(FaultKind fault) {
    registry().faults.push_back(std::move(fault));
}
void register_setup_step(SetupStep step) {
    registry().steps.push_back(std::move(step));
}
void register_output_writer(OutputWriter writer) {
    registry().writers.push_back(std::move(writer));
}
void register_summary_line(SummaryLine line) {
    registry().summary.push_back(std::move(line));
}
void register_timeline_section(TimelineSection section) {
    registry().timeline.push_back(std::move(section));
}

const std::vector<Option>& registered_options() {
    return registry().options;
}
const std::vector<FaultKind>& registered_fault_kinds() {
    return registry().faults;
}
const std::vector<OutputWriter>& registered_output_writers() {
    return registry().writers;
}
const std::vector<SummaryLine>& registered_summary_lines() {
    return registry().summary;
}
const std::vector<TimelineSection>& registered_timeline_sections() {
    return registry().timeline;
}

const Option& registered_option(const std::string& name) {
    for (const Option& o : registry().options)
        if (o.name == name)
            return o;
    throw std::runtime_error("no option " + name);
}
const FaultKind& registered_fault_kind(const std::string& kind) {
    for (const FaultKind& f : registry().faults)
        if (f.kind == kind)
            return f;
    throw std::runtime_error("no fault " + kind);
}

std::vector<SetupStep> registered_setup_steps() {
    std::vector<SetupStep> steps = registry().steps;
    // The name breaks ties in `order`, so the sequence does not depend on which source file
    // registered first; steps equal in both keep their registration order.
    std::stable_sort(steps.begin(), steps.end(), [](const SetupStep& a, const SetupStep& b) {
        return a.order != b.order ? a.order < b.order : a.name < b.name;
    });
    return steps;
}

}  // namespace sim
