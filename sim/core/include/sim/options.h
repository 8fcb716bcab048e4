// What models contribute to the `updater-sim run` command line and results.
//
// A model library registers, usually from a static object in one of its
// sources, the options it understands (`--card FILE`), the kinds of fault it
// can inject (`--fault card-read:block=100`), a set-up step that builds and
// maps it before the run, and the files it leaves in `--out DIR`. Model
// libraries that register this way add themselves to the global CMake
// property KELO_SIM_MODELS so that the front end links them whole.
//
// Bad values are reported by throwing std::invalid_argument with a message
// fit for the user; the front end turns it into a usage error (exit 64).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct Option {
    std::string name;        // "--card"
    std::string value_name;  // "FILE"; empty for a flag without value
    std::string help;
    bool repeatable = false;
    std::function<void(const std::string& value)> apply;
};

// `--fault KIND[:ARGS]`: `apply` receives ARGS (empty when absent).
struct FaultKind {
    std::string kind;
    std::string help;
    std::function<void(const std::string& args)> apply;
};

// Called once the options are applied, before the run starts, in order of
// `order` (lower first, then registration name): build state, bus_map.
struct SetupStep {
    std::string name;
    int order = 0;
    std::function<void()> run;
};

// Called after the run with the output directory (which exists).
struct OutputWriter {
    std::string name;
    std::function<void(const std::string& out_dir)> write;
};

// One line of the run's closing summary (a model's counters, the heap's
// peak), asked for after the run.
struct SummaryLine {
    std::string name;
    std::function<std::string()> text;
};

// A list of model events in timeline.json, under `name`, asked for after the
// run: each entry a device time and a text.
struct TimelineSection {
    std::string name;
    std::function<std::vector<std::pair<uint64_t, std::string>>()> events;
};

void register_option(Option option);
void register_fault_kind(FaultKind fault);
void register_setup_step(SetupStep step);
void register_output_writer(OutputWriter writer);
void register_summary_line(SummaryLine line);
void register_timeline_section(TimelineSection section);

const std::vector<Option>& registered_options();
const std::vector<FaultKind>& registered_fault_kinds();
// Sorted by (order, name) so that set-up runs the same way every time.
std::vector<SetupStep> registered_setup_steps();
const std::vector<OutputWriter>& registered_output_writers();
const std::vector<SummaryLine>& registered_summary_lines();
const std::vector<TimelineSection>& registered_timeline_sections();

// Registers from a static object: `static sim::Registrar r([] { ... });`.
struct Registrar {
    explicit Registrar(const std::function<void()>& fn) { fn(); }
};

}  // namespace sim
