/*
 * Turns a command line into one simulated run with its result files, or rebuilds the report page
 * of an earlier run. A run applies its options first, then attaches callbacks that record stages,
 * progress and log bytes while the image executes. Once the image has stopped, that record and the
 * simulator's outcome decide the exit code, and the JSON files are written before the page that is
 * made from their directory. Options, faults, meters and extra output files come from registries,
 * which must be filled before the command starts.
 */
#include "sim/front.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_watch.h"
#include "report.h"
#include "sim/cpu.h"
#include "sim/log_port.h"
#include "sim/options.h"
#include "sim/run.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "sim/time.h"
#include "sim/trace.h"

namespace sim::front {
namespace {

// Thirty minutes on the simulated clock, whatever the host needs for them.
constexpr double kDefaultMaxTimeSeconds = 1800;
// After the error stage's line the screens get this long to settle.
constexpr Nanoseconds kErrorSettle = kSecond;
// The same value as kExitErrorStage; a script has to know which command it ran to tell them apart.
constexpr int kExitReportFailed = 1;

// Derives from runtime_error so that one handler in run() covers it together with whatever a
// registered option or setup step throws.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Holds the built-in options. Registered options and faults take effect while parsing instead, and
// of those just the fault texts are kept here, for summary.json. An empty path means that output
// is not wanted.
struct Settings {
    std::string out_dir;
    std::string log_file;
    double max_time = kDefaultMaxTimeSeconds;
    bool real_time = false;
    bool debugger = false;
    bool quiet = false;
    std::vector<std::string> faults;
};

const char* const kUsage =
    "usage: updater-sim run [--out DIR] [--max-time S] [--log FILE] [--real-time] [--debugger]\n"
    "                       [--quiet] [--fault KIND[:ARGS]]... [model options]\n"
    "       updater-sim report DIR\n"
    "       updater-sim info\n";

void print_help(std::ostream& err) {
    err << kUsage << "\nrun options:\n"
        << "  --out DIR        write the results (log.txt, timeline.json, summary.json, "
           "report.html and the\n"
        << "                   models' files) into DIR\n"
        << "  --max-time S     stop after S seconds of device time (default "
        << kDefaultMaxTimeSeconds << ")\n"
        << "  --log FILE       keep the raw bytes of the log port in FILE\n"
        << "  --real-time      pace device time to host time\n"
        << "  --debugger       run as with a debugger attached\n"
        << "  --quiet          do not print the device log\n"
        << "  --fault KIND[:ARGS]  inject a fault (repeatable)\n"
        << "\nexit status: 0 update applied and device reset, 1 update ended in its error stage,\n"
        << "  2 image crashed or simulator stopped it, 3 device-time limit passed,\n"
        << "  4 device reset without a completed update (cause in the summary), 64 usage error,\n"
        << "  130 stopped with Ctrl-C\n";
    // Pads the name to 17 columns, in line with the built-in options: "--out DIR" has 9 characters
    // and gets 8 spaces. A name of 17 or more still gets one space.
    for (const Option& o : registered_options()) {
        std::string name = o.name + (o.value_name.empty() ? "" : " " + o.value_name);
        err << "  " << name << std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') << o.help
            << "\n";
    }
    if (!registered_fault_kinds().empty()) {
        err << "\nfault kinds:\n";
        for (const FaultKind& f : registered_fault_kinds()) {
            err << "  " << f.kind << std::string(f.kind.size() < 19 ? 19 - f.kind.size() : 1, ' ')
                << f.help << "\n";
        }
    }
}

double parse_seconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Writing the test as !(v > 0) also refuses NaN, for which every comparison is false. The
    // upper bound refuses infinity and keeps the later conversion in range: 1e7 seconds are 1e16
    // ns, well inside 64 bits.
    if (text.empty() || *end != '\0' || errno != 0 || !(v > 0) || v > 1e7) {
        throw UsageError("--max-time needs a positive number of seconds, not '" + text + "'");
    }
    return v;
}

void apply_fault(const std::string& spec) {
    // "KIND:ARGS", or "KIND,..." for a kind without a value and only options
    // (the comma stays with the arguments).
    size_t colon = spec.find_first_of(":,");
    // "KIND:3" gives the arguments "3", while "KIND,x=1" gives ",x=1". With neither separator the
    // position is npos, so the whole text is the kind and the arguments are empty.
    std::string kind = spec.substr(0, colon);
    std::string args =
        colon == std::string::npos ? "" : spec.substr(spec[colon] == ':' ? colon + 1 : colon);
    for (const FaultKind& f : registered_fault_kinds()) {
        if (f.kind == kind) {
            f.apply(args);
            return;
        }
    }
    throw UsageError("unknown fault kind '" + kind + "'");
}

// Starts at 2 because argv[1] is the command. Faults and registered options are applied as they
// are met, in command-line order, and an error further along does not undo them; run() then
// returns before the image starts.
Settings parse(int argc, const char* const* argv) {
    Settings s;
    std::map<std::string, int> seen;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        size_t eq = arg.find('=');
        // Splits at the first '=', so "--name=a=b" has the value "a=b". A value given as a
        // separate argument is taken whole by take_value and doesn't pass through here.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        // Moves i past the value it takes, so it must be called just once per option. The next
        // argument is taken as it stands, even when it begins with dashes.
        auto take_value = [&]() -> std::string {
            if (has_inline) {
                return value;
            }
            if (i + 1 >= argc) {
                throw UsageError(arg + " needs a value");
            }
            return argv[++i];
        };
        // Refuses a form such as "--quiet=no", which would otherwise switch the flag on.
        auto flag = [&]() {
            if (has_inline) {
                throw UsageError(arg + " takes no value");
            }
        };
        // Handled ahead of the duplicate check because a fault may be given several times.
        if (arg == "--fault") {
            s.faults.push_back(take_value());
            apply_fault(s.faults.back());
            continue;
        }
        // Counts the name after any "=value" has been cut off, so "--out a --out=b" is caught as a
        // repeat. A registered option gets past this when it is marked repeatable.
        if (++seen[arg] > 1) {
            bool repeatable = false;
            for (const Option& o : registered_options()) {
                repeatable = repeatable || (o.name == arg && o.repeatable);
            }
            if (!repeatable) {
                throw UsageError(arg + " given twice");
            }
        }
        if (arg == "--out") {
            s.out_dir = take_value();
        } else if (arg == "--log") {
            s.log_file = take_value();
        } else if (arg == "--max-time") {
            s.max_time = parse_seconds(take_value());
        } else if (arg == "--real-time") {
            flag();
            s.real_time = true;
        } else if (arg == "--debugger") {
            flag();
            s.debugger = true;
        } else if (arg == "--quiet") {
            flag();
            s.quiet = true;
        } else {
            // Reached after the built-in names have been tried, so a registered option with one of
            // those names would not be called. If two registrations share a name, the later one is
            // used.
            const Option* option = nullptr;
            for (const Option& o : registered_options()) {
                if (o.name == arg) {
                    option = &o;
                }
            }
            if (option == nullptr) {
                throw UsageError("unknown option " + arg);
            }
            // An empty value name marks a switch: it must come without a value, and its handler
            // receives an empty string.
            if (option->value_name.empty()) {
                flag();
                option->apply("");
            } else {
                option->apply(take_value());
            }
        }
    }
    return s;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// Integer arithmetic cuts to whole milliseconds instead of rounding: 1,999,999 ns gives "0.001".
std::string seconds(Nanoseconds t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64, t / kSecond,
                  (t % kSecond) / kMillisecond);
    return buf;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that did not open, since writing to such a stream leaves it in the
    // failed state.
    if (!f) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The exit status and the sentence that explains it; both go into timeline.json, and the sentence
// is printed as well.
struct Result {
    int code;
    std::string summary;
};

struct ProgressEvent {
    Nanoseconds time;
    std::string status;
    int percent;
    bool failed;
};

struct StageEvent {
    Nanoseconds time;
    unsigned stage;
    std::string name;  // from the firmware's own stage table
    bool serial_line;  // the stage's time goes to the co-processor's line
};

// What the image's trace points told about the run.
struct ProgressView {
    // Set when progress goes to a terminal. The bar is then redrawn in place, where otherwise a
    // new line is printed for each drawing.
    bool live = false;
    std::ostream* err = nullptr;
    std::vector<ProgressEvent> events;
    std::vector<StageEvent> stages;
    // Set by the first result the image reports. Later results are ignored, so applied keeps the
    // first verdict.
    bool result_seen = false;
    bool applied = false;
    std::string reset_cause;
};

std::string stage_label(const StageEvent& e) {
    return "stage " + std::to_string(e.stage) + " (" + e.name + ")";
}

// A status may hold line breaks, but the redraw clears just the line the cursor is on, so the text
// has to stay on one.
std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return out;
}

// Needs at least one recorded event.
void draw_progress(const ProgressView& view) {
    constexpr int kWidth = 30;
    const ProgressEvent& e = view.events.back();
    // Expects a percent from 0 to 100. Division rounds down: 50 fills 15 of the 30 cells, 99 fills
    // 29 and 100 fills them all.
    int filled = e.percent * kWidth / 100;
    std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    char head[64];
    std::snprintf(head, sizeof head, "[%s] %3d%% ", bar.c_str(), e.percent);
    *view.err << (view.live ? "\r\033[K" : "") << head << one_line(e.status)
              << (e.failed ? " (failed)" : "") << " [" << seconds(e.time) << " s]"
              << (view.live ? "" : "\n") << std::flush;
}

// The screen's input: drawn when the stage or the failure changes (and
// every change on a terminal).
void show_progress(ProgressView& view, const std::string& text, int percent, bool failed) {
    // Drops an exact repeat of the last state, so the timeline holds changes only.
    if (!view.events.empty() && view.events.back().status == text &&
        view.events.back().percent == percent && view.events.back().failed == failed) {
        return;
    }
    // Must be worked out before the push, after which back() would be the new event itself. Going
    // from 10% to 20% under the same status is recorded, but off a terminal it is not drawn.
    bool stage_changed = view.events.empty() || view.events.back().status != text || failed;
    view.events.push_back({now(), text, percent, failed});
    if (view.live || stage_changed) {
        draw_progress(view);
    }
}

// Ctrl-C stops the run at its next preemption point; the results so far are
// still written.
void on_interrupt(int) {
    // Runs in signal context, so it just leaves a request. The files are written later on the
    // normal path, once cpu_run has returned.
    request_stop();
}

// Routes Ctrl-C to the stop request for the lifetime of the object and then puts the earlier
// action back, so that while results are being written Ctrl-C acts as it did before the run.
struct InterruptStops {
    InterruptStops() {
        // Zeroed flags keep the handler installed after it has fired, so a second Ctrl-C during
        // the run is again a stop request and doesn't kill the process.
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &previous);
    }
    ~InterruptStops() { sigaction(SIGINT, &previous, nullptr); }
    struct sigaction previous {};
};

// Maps how the run ended to an exit code and a sentence. The simulator's outcome chooses the case,
// and the trace record and the log's crash line add the detail. It reads the current device time
// as the end of the run, so it belongs after cpu_run.
Result judge(const LogWatch& watch, const ProgressView& view) {
    Outcome o = outcome();
    std::string at = " at " + seconds(now()) + " s device time";
    const std::vector<StageEvent>& stages = view.stages;
    std::string in_stage = stages.empty() ? "" : " in " + stage_label(stages.back());
    switch (o) {
        case Outcome::Reset: {
            // A reset alone does not prove success; the image must have reported an applied update
            // before it. A reset that follows a failed result before the settling time is over
            // lands in the other branch, with exit code 4.
            if (view.result_seen && view.applied) {
                return {kExitApplied, "update applied, device reset" + at};
            }
            std::string cause = view.reset_cause.empty() ? "no cause given" : view.reset_cause;
            return {kExitOtherReset,
                    "device reset (" + cause + ")" + in_stage + " without a completed update" + at};
        }
        case Outcome::ErrorStage: {
            // The error stage is the last one entered; the one before it failed.
            std::string where =
                stages.size() >= 2 ? " after " + stage_label(stages[stages.size() - 2]) : "";
            return {kExitErrorStage, "update failed" + where + at};
        }
        case Outcome::Crashed:
            return {kExitCrashed, "image crashed" + at +
                                      (watch.crash_line().empty() ? " (" + outcome_detail() + ")"
                                                                  : ": " + watch.crash_line())};
        case Outcome::TimeLimit:
            return {kExitTimeLimit, "device-time limit passed" + at + in_stage};
        // These two go on to the code below because a stop by the user has no outcome of its own.
        // A reset, crash or time limit that ended the run keeps its own code even if Ctrl-C was
        // pressed. Without a default label, compilers can warn when an outcome is added and not
        // handled.
        case Outcome::Fault:
        case Outcome::Running:
            break;
    }
    if (stop_requested()) {
        return {kExitInterrupted, "stopped by the user" + at};
    }
    return {kExitCrashed, "simulator stopped the run" + at + ": " + outcome_detail()};
}

std::string timeline_json(const ProgressView& progress, const Result& result) {
    std::ostringstream j;
    j << "{\n  \"outcome\": " << json_string(outcome_name(outcome()))
      << ",\n  \"exit_code\": " << result.code
      << ",\n  \"summary\": " << json_string(result.summary) << ",\n  \"end_ns\": " << now()
      << ",\n  \"stages\": [";
    // The separator starts without a comma and gains one after the first element, so no list ends
    // in a trailing comma, which JSON forbids. An empty list closes on the same line.
    const char* sep = "\n";
    for (const StageEvent& e : progress.stages) {
        // The serial_line key is written only when true, so a reader has to take its absence as
        // false.
        j << sep << "    {\"time_ns\": " << e.time << ", \"stage\": " << e.stage
          << ", \"name\": " << json_string(e.name)
          << (e.serial_line ? ", \"serial_line\": true" : "") << "}";
        sep = ",\n";
    }
    j << (progress.stages.empty() ? "]" : "\n  ]") << ",\n  \"progress\": [";
    sep = "\n";
    for (const ProgressEvent& e : progress.events) {
        j << sep << "    {\"time_ns\": " << e.time << ", \"percent\": " << e.percent
          << ", \"status\": " << json_string(e.status)
          << ", \"failed\": " << (e.failed ? "true" : "false") << "}";
        sep = ",\n";
    }
    j << (progress.events.empty() ? "]" : "\n  ]");
    // Section names become keys at the top level of the object, beside "outcome", "stages" and
    // "progress", and must not repeat one of them.
    for (const TimelineSection& section : registered_timeline_sections()) {
        auto events = section.events();
        j << ",\n  " << json_string(section.name) << ": [";
        sep = "\n";
        for (auto& [time, text] : events) {
            j << sep << "    {\"time_ns\": " << time << ", \"event\": " << json_string(text) << "}";
            sep = ",\n";
        }
        j << (events.empty() ? "]" : "\n  ]");
    }
    j << "\n}\n";
    return j.str();
}

// The meters' and then the counters' values now.
std::vector<double> sample_limits() {
    // The order, meters first and then counters, is what summary_json relies on to cut the list
    // apart. Taking a sample can also change a meter: the serial line's adds up the interval since
    // its previous call, so an extra sample would split an interval and could alter the total.
    std::vector<double> v;
    for (const LimitMeter& m : limit_meters()) {
        v.push_back(m.min_ns());
    }
    for (const RunCounter& c : run_counters()) {
        v.push_back(c.value());
    }
    return v;
}

// What the report needs besides the timeline: the faults given, the closing
// summary's lines, and the hardware-limit meters and the counters at each
// stage line and at the end.
std::string summary_json(const Settings& settings,
                         const std::vector<std::vector<double>>& at_stages) {
    std::ostringstream j;
    // Writes the half-open range from..to, clipped to the values there are. The cast drops
    // fractions and keeps large values in plain digits; a stream would by default print the double
    // 1234567890 as 1.23457e+09.
    auto numbers = [&](const std::vector<double>& v, size_t from, size_t to) {
        j << "[";
        for (size_t i = from; i < to && i < v.size(); ++i) {
            j << (i > from ? ", " : "") << static_cast<int64_t>(v[i]);
        }
        j << "]";
    };
    // One block per kind: its names, its values at each stage and at the end.
    std::vector<double> at_end = sample_limits();
    // Cuts one kind's columns out of every sample, with from as the index of its first column.
    // With three meters and two counters, the limits are columns 0 to 2 and the counters 3 to 4.
    // Both blocks share the one closing sample taken above.
    auto block = [&](const char* key, const std::vector<std::string>& names, size_t from) {
        j << ",\n  " << json_string(key) << ": {\"names\": [";
        for (size_t i = 0; i < names.size(); ++i) {
            j << (i ? ", " : "") << json_string(names[i]);
        }
        j << "],\n    \"at_stages\": [";
        for (size_t i = 0; i < at_stages.size(); ++i) {
            j << (i ? ", " : "");
            numbers(at_stages[i], from, from + names.size());
        }
        j << "],\n    \"at_end\": ";
        numbers(at_end, from, from + names.size());
        j << "}";
    };
    j << "{\n  \"faults\": [";
    for (size_t i = 0; i < settings.faults.size(); ++i) {
        j << (i ? ", " : "") << json_string(settings.faults[i]);
    }
    j << "],\n  \"lines\": [";
    const char* sep = "\n";
    // print_summary asks for these texts again later in the same run, so producing one must not
    // use it up.
    for (const SummaryLine& l : registered_summary_lines()) {
        j << sep << "    {\"name\": " << json_string(l.name)
          << ", \"text\": " << json_string(l.text()) << "}";
        sep = ",\n";
    }
    j << "\n  ]";
    std::vector<std::string> names;
    for (const LimitMeter& m : limit_meters()) {
        names.push_back(m.name);
    }
    block("limits", names, 0);
    names.clear();
    for (const RunCounter& c : run_counters()) {
        names.push_back(c.name);
    }
    // Counters follow the meters in a sample, so the number of meters is their first column.
    block("counters", names, limit_meters().size());
    j << "\n}\n";
    return j.str();
}

// Device time per stage, the last status text, and the models' own lines.
void print_summary(std::ostream& err, const ProgressView& progress) {
    if (!progress.events.empty()) {
        const ProgressEvent& last = progress.events.back();
        err << "  status:     " << one_line(last.status) << " (" << last.percent << "%)\n";
    }
    const std::vector<StageEvent>& stages = progress.stages;
    for (size_t i = 0; i < stages.size(); ++i) {
        // Consecutive entries of the same stage are merged into one line, printed at the last of
        // them. With stage 2 entered at 1 s and 3 s and stage 3 at 4 s, the first entry is skipped
        // and the second walks back to 1 s, giving 3.000 s. A stage entered again after a
        // different one gets a line of its own.
        if (i + 1 < stages.size() && stages[i + 1].stage == stages[i].stage) {
            continue;
        }
        size_t first = i;
        while (first > 0 && stages[first - 1].stage == stages[i].stage) {
            --first;
        }
        // The last stage has no successor and is counted up to the end of the run.
        Nanoseconds end = i + 1 < stages.size() ? stages[i + 1].time : now();
        char line[160];
        std::snprintf(line, sizeof line, "  stage %2u   %-26s %10s s\n", stages[i].stage,
                      stages[i].name.c_str(), seconds(end - stages[first].time).c_str());
        err << line;
    }
    for (const SummaryLine& l : registered_summary_lines()) {
        err << "  " << l.name << ": "
            << std::string(l.name.size() < 10 ? 10 - l.name.size() : 1, ' ') << l.text() << "\n";
    }
}

int run(int argc, const char* const* argv, const Image& image, std::ostream& out,
        std::ostream& err) {
    // Looks for help before anything is parsed, so it works beside an invalid option and no option
    // or fault has taken effect by then.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_help(err);
            return 0;
        }
    }
    Settings settings;
    try {
        settings = parse(argc, argv);
        // Setup steps wait until the whole command line has been read, so they see the final
        // options whatever order those were given in.
        for (const SetupStep& step : registered_setup_steps()) {
            step.run();
        }
    } catch (const std::exception& e) {
        err << "updater-sim: " << e.what() << "\n" << kUsage;
        return kExitUsage;
    }
    // Done before the run so that an unusable path fails at once and not after a long simulation.
    // A directory that already exists is accepted, and files of the same name in it are
    // overwritten.
    if (!settings.out_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings.out_dir, ec);
        if (ec) {
            err << "updater-sim: cannot create " << settings.out_dir << ": " << ec.message()
                << "\n";
            return kExitUsage;
        }
    }

    // Stays null when no log file was asked for, which the log sink tests before writing.
    std::unique_ptr<std::ofstream> raw_log;
    if (!settings.log_file.empty()) {
        raw_log =
            std::make_unique<std::ofstream>(settings.log_file, std::ios::binary | std::ios::trunc);
        if (!*raw_log) {
            err << "updater-sim: cannot write " << settings.log_file << "\n";
            return kExitUsage;
        }
    }
    // Standard error being a terminal is not enough: the caller may have passed another stream,
    // which should not receive cursor codes.
    bool live = isatty(STDERR_FILENO) != 0 && &err == &std::cerr;
    ProgressView progress;
    progress.live = live;
    progress.err = &err;
    LogWatch watch;
    TraceListener listener;
    // The hardware meters at each stage entry, for the report's ratios.
    std::vector<std::vector<double>> limits_at_stages;
    // The callbacks refer to locals of this function and are detached below before those go away.
    // A stage and its sample are stored together, so entry i of one list belongs to entry i of the
    // other, as the "at_stages" lists in summary.json need. The image's serial-line function may
    // be empty and is tested first, because calling an empty std::function throws.
    listener.stage_entered = [&](unsigned stage, const std::string& name) {
        progress.stages.push_back(
            {now(), stage, name, image.stage_on_serial_line && image.stage_on_serial_line(stage)});
        limits_at_stages.push_back(sample_limits());
    };
    listener.progress = [&](const std::string& status, unsigned percent, bool failed) {
        show_progress(progress, status, static_cast<int>(percent), failed);
    };
    listener.update_result = [&](bool applied) {
        // Besides keeping the first verdict, this stops a repeated failure from scheduling a
        // second end of the run. The delay is device time, so the firmware goes on running through
        // it and can still draw its error screen.
        if (progress.result_seen) {
            return;
        }
        progress.result_seen = true;
        progress.applied = applied;
        if (!applied) {
            schedule_in(kErrorSettle, [] { end_run(Outcome::ErrorStage, "error stage"); });
        }
    };
    listener.reset_requested = [&](const std::string& cause) { progress.reset_cause = cause; };
    add_trace_listener(&listener);
    // --quiet silences the printed log alone. The raw file and the watcher still get the bytes, so
    // a crash line can be found in a quiet run too. Flushing after each chunk shows the log while
    // the image runs.
    set_log_port_sink([&](const uint8_t* data, size_t size) {
        if (!settings.quiet) {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            out.flush();
        }
        if (raw_log) {
            raw_log->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        watch.feed(data, size);
    });
    set_debugger_attached(settings.debugger);

    RunOptions options;
    // Counted from the current device time, so the run gets its full allowance even if the clock
    // is no longer at zero.
    options.time_limit =
        now() + static_cast<Nanoseconds>(settings.max_time * static_cast<double>(kSecond));
    options.real_time_factor = settings.real_time ? 1.0 : 0.0;
    {
        // The inner block limits the Ctrl-C handling to the run itself.
        InterruptStops interrupt_stops;
        cpu_run(image.entry, options);
    }
    // Both hooks point at locals and must be gone before this function returns.
    set_log_port_sink(nullptr);
    remove_trace_listener(&listener);
    // Ends the line that was being redrawn, so the summary starts on a fresh one.
    if (live && !progress.events.empty()) {
        err << "\n";
    }

    // Judged before any file is written because timeline.json contains the verdict.
    Result result = judge(watch, progress);
    if (!settings.out_dir.empty()) {
        std::filesystem::path dir(settings.out_dir);
        try {
            // The page comes last since it is built from the files in the directory. If one write
            // fails, the remaining ones are skipped and the message is printed, but the exit code
            // still tells how the image fared.
            write_file(dir / "log.txt", log_port_contents());
            write_file(dir / "timeline.json", timeline_json(progress, result));
            for (const OutputWriter& w : registered_output_writers()) {
                w.write(settings.out_dir);
            }
            write_file(dir / "summary.json", summary_json(settings, limits_at_stages));
            write_report(settings.out_dir);
        } catch (const std::exception& e) {
            err << "updater-sim: " << e.what() << "\n";
        }
    }
    err << "updater-sim: " << result.summary << "\n";
    print_summary(err, progress);
    return result.code;
}

// `updater-sim report DIR`: the page again from a run's files.
int report(int argc, const char* const* argv, std::ostream& err) {
    // Takes the directory and nothing else. No image is run, so the page depends on what the
    // earlier run left there.
    if (argc != 3) {
        err << "updater-sim: report needs the run's output directory\n" << kUsage;
        return kExitUsage;
    }
    try {
        write_report(argv[2]);
    } catch (const std::exception& e) {
        err << "updater-sim: " << e.what() << "\n";
        return kExitReportFailed;
    }
    err << "updater-sim: report written to "
        << (std::filesystem::path(argv[2]) / "report.html").string() << "\n";
    return 0;
}

}  // namespace

// Chooses by the first argument. Asking for help exits with 0, while a missing or unknown command
// prints the usage and exits with 64.
int run_command(int argc, const char* const* argv, const Image& image, std::ostream& out,
                std::ostream& err) {
    std::string command = argc >= 2 ? argv[1] : "";
    if (command == "run") {
        return run(argc, argv, image, out, err);
    }
    if (command == "report") {
        return report(argc, argv, err);
    }
    if (command == "info" && argc == 2) {
        image.print_info(out);
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        print_help(err);
        return 0;
    }
    err << "updater-sim: "
        << (command.empty() ? "no command given" : "unknown command '" + command + "'") << "\n"
        << kUsage;
    return kExitUsage;
}

}  // namespace sim::front
