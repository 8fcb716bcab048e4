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
#include "sim/cpu.h"
#include "sim/log_port.h"
#include "sim/options.h"
#include "sim/run.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "sim/time.h"

namespace sim::front {
namespace {

constexpr double kDefaultMaxTimeSeconds = 1800;
// After the error stage's line the screens get this long to settle.
constexpr Nanoseconds kErrorSettle = kSecond;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string out_dir;
    std::string log_file;
    double max_time = kDefaultMaxTimeSeconds;
    bool real_time = false;
    bool debugger = false;
    bool quiet = false;
};

const char* const kUsage =
    "usage: updater-sim run [--out DIR] [--max-time S] [--log FILE] [--real-time] [--debugger]\n"
    "                       [--quiet] [--fault KIND[:ARGS]]... [model options]\n"
    "       updater-sim info\n";

void print_help(std::ostream& err) {
    err << kUsage << "\nrun options:\n"
        << "  --out DIR        write the results (log.txt, timeline.json and the models' files) into DIR\n"
        << "  --max-time S     stop after S seconds of device time (default " << kDefaultMaxTimeSeconds << ")\n"
        << "  --log FILE       keep the raw bytes of the log port in FILE\n"
        << "  --real-time      pace device time to host time\n"
        << "  --debugger       run as with a debugger attached\n"
        << "  --quiet          do not print the device log\n"
        << "  --fault KIND[:ARGS]  inject a fault (repeatable)\n";
    for (const Option& o : registered_options()) {
        std::string name = o.name + (o.value_name.empty() ? "" : " " + o.value_name);
        err << "  " << name << std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') << o.help << "\n";
    }
    if (!registered_fault_kinds().empty()) {
        err << "\nfault kinds:\n";
        for (const FaultKind& f : registered_fault_kinds()) {
            err << "  " << f.kind << std::string(f.kind.size() < 19 ? 19 - f.kind.size() : 1, ' ') << f.help << "\n";
        }
    }
}

double parse_seconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v > 0) || v > 1e7) {
        throw UsageError("--max-time needs a positive number of seconds, not '" + text + "'");
    }
    return v;
}

void apply_fault(const std::string& spec) {
    size_t colon = spec.find(':');
    std::string kind = spec.substr(0, colon);
    std::string args = colon == std::string::npos ? "" : spec.substr(colon + 1);
    for (const FaultKind& f : registered_fault_kinds()) {
        if (f.kind == kind) {
            f.apply(args);
            return;
        }
    }
    throw UsageError("unknown fault kind '" + kind + "'");
}

Settings parse(int argc, const char* const* argv) {
    Settings s;
    std::map<std::string, int> seen;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        auto take_value = [&]() -> std::string {
            if (has_inline) {
                return value;
            }
            if (i + 1 >= argc) {
                throw UsageError(arg + " needs a value");
            }
            return argv[++i];
        };
        auto flag = [&]() {
            if (has_inline) {
                throw UsageError(arg + " takes no value");
            }
        };
        if (arg == "--fault") {
            apply_fault(take_value());
            continue;
        }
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
            const Option* option = nullptr;
            for (const Option& o : registered_options()) {
                if (o.name == arg) {
                    option = &o;
                }
            }
            if (option == nullptr) {
                throw UsageError("unknown option " + arg);
            }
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

std::string seconds(Nanoseconds t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64, t / kSecond, (t % kSecond) / kMillisecond);
    return buf;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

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

// The run in progress receives the image's progress reports.
struct ProgressView {
    bool live = false;
    std::ostream* err = nullptr;
    std::vector<ProgressEvent> events;
};
ProgressView* g_progress = nullptr;

std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return out;
}

void draw_progress(const ProgressView& view) {
    constexpr int kWidth = 30;
    const ProgressEvent& e = view.events.back();
    int filled = e.percent * kWidth / 100;
    std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    char head[64];
    std::snprintf(head, sizeof head, "[%s] %3d%% ", bar.c_str(), e.percent);
    *view.err << (view.live ? "\r\033[K" : "") << head << one_line(e.status) << (e.failed ? " (failed)" : "")
              << " [" << seconds(e.time) << " s]" << (view.live ? "" : "\n") << std::flush;
}

// Ctrl-C stops the run at its next preemption point; the results so far are
// still written.
void on_interrupt(int) { request_stop(); }

struct InterruptStops {
    InterruptStops() {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &previous);
    }
    ~InterruptStops() { sigaction(SIGINT, &previous, nullptr); }
    struct sigaction previous {};
};

Result judge(const LogWatch& watch) {
    Outcome o = outcome();
    std::string at = " at " + seconds(now()) + " s device time";
    int last_stage = watch.stages().empty() ? -1 : watch.stages().back().stage;
    switch (o) {
    case Outcome::Reset:
        if (last_stage >= 0 && last_stage != kStageCompleted) {
            return {kExitCrashed, "device reset in stage " + std::to_string(last_stage) + " (" + stage_name(last_stage) +
                                      ") before the update completed" + at};
        }
        return {kExitApplied, last_stage == kStageCompleted ? "update applied, device reset" + at : "device reset" + at};
    case Outcome::ErrorStage: {
        const StageEvent* failed = nullptr;
        for (const StageEvent& e : watch.stages()) {
            if (e.stage != kStageError) {
                failed = &e;
            }
        }
        std::string where = failed != nullptr ? " after stage " + std::to_string(failed->stage) + " (" +
                                                    stage_name(failed->stage) + ")"
                                              : "";
        return {kExitErrorStage, "update failed" + where + at};
    }
    case Outcome::Crashed:
        return {kExitCrashed, "image crashed" + at + (watch.crash_line().empty() ? " (" + outcome_detail() + ")"
                                                                                  : ": " + watch.crash_line())};
    case Outcome::TimeLimit:
        return {kExitTimeLimit, "device-time limit passed" + at +
                                    (last_stage >= 0 ? " in stage " + std::to_string(last_stage) + " (" +
                                                           stage_name(last_stage) + ")"
                                                     : "")};
    case Outcome::Fault:
    case Outcome::Running:
        break;
    }
    if (stop_requested()) {
        return {kExitInterrupted, "stopped by the user" + at};
    }
    return {kExitCrashed, "simulator stopped the run" + at + ": " + outcome_detail()};
}

std::string timeline_json(const LogWatch& watch, const ProgressView& progress, const Result& result) {
    std::ostringstream j;
    j << "{\n  \"outcome\": " << json_string(outcome_name(outcome())) << ",\n  \"exit_code\": " << result.code
      << ",\n  \"summary\": " << json_string(result.summary) << ",\n  \"end_ns\": " << now() << ",\n  \"stages\": [";
    const char* sep = "\n";
    for (const StageEvent& e : watch.stages()) {
        j << sep << "    {\"time_ns\": " << e.time << ", \"stage\": " << e.stage
          << ", \"name\": " << json_string(stage_name(e.stage)) << ", \"progress\": " << e.progress << "}";
        sep = ",\n";
    }
    j << (watch.stages().empty() ? "]" : "\n  ]") << ",\n  \"progress\": [";
    sep = "\n";
    for (const ProgressEvent& e : progress.events) {
        j << sep << "    {\"time_ns\": " << e.time << ", \"percent\": " << e.percent
          << ", \"status\": " << json_string(e.status) << ", \"failed\": " << (e.failed ? "true" : "false") << "}";
        sep = ",\n";
    }
    j << (progress.events.empty() ? "]" : "\n  ]");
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

// Device time per stage, the last status text, and the models' own lines.
void print_summary(std::ostream& err, const LogWatch& watch, const ProgressView& progress) {
    if (!progress.events.empty()) {
        const ProgressEvent& last = progress.events.back();
        err << "  status:     " << one_line(last.status) << " (" << last.percent << "%)\n";
    }
    const std::vector<StageEvent>& stages = watch.stages();
    for (size_t i = 0; i < stages.size(); ++i) {
        if (i + 1 < stages.size() && stages[i + 1].stage == stages[i].stage) {
            continue;
        }
        size_t first = i;
        while (first > 0 && stages[first - 1].stage == stages[i].stage) {
            --first;
        }
        Nanoseconds end = i + 1 < stages.size() ? stages[i + 1].time : now();
        char line[96];
        std::snprintf(line, sizeof line, "  stage %2d   %-26s %10s s\n", stages[i].stage, stage_name(stages[i].stage),
                      seconds(end - stages[first].time).c_str());
        err << line;
    }
    for (const SummaryLine& l : registered_summary_lines()) {
        err << "  " << l.name << ": " << std::string(l.name.size() < 10 ? 10 - l.name.size() : 1, ' ') << l.text()
            << "\n";
    }
}

int run(int argc, const char* const* argv, const Image& image, std::ostream& out, std::ostream& err) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_help(err);
            return 0;
        }
    }
    Settings settings;
    try {
        settings = parse(argc, argv);
        for (const SetupStep& step : registered_setup_steps()) {
            step.run();
        }
    } catch (const std::exception& e) {
        err << "updater-sim: " << e.what() << "\n" << kUsage;
        return kExitUsage;
    }
    if (!settings.out_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings.out_dir, ec);
        if (ec) {
            err << "updater-sim: cannot create " << settings.out_dir << ": " << ec.message() << "\n";
            return kExitUsage;
        }
    }

    std::unique_ptr<std::ofstream> raw_log;
    if (!settings.log_file.empty()) {
        raw_log = std::make_unique<std::ofstream>(settings.log_file, std::ios::binary | std::ios::trunc);
        if (!*raw_log) {
            err << "updater-sim: cannot write " << settings.log_file << "\n";
            return kExitUsage;
        }
    }
    bool live = isatty(STDERR_FILENO) != 0 && &err == &std::cerr;
    ProgressView progress;
    progress.live = live;
    progress.err = &err;
    g_progress = &progress;
    LogWatch watch;
    bool error_seen = false;
    watch.on_stage = [&](const StageEvent& e) {
        if (e.stage >= kStageError && !error_seen) {
            error_seen = true;
            schedule_in(kErrorSettle, [] { end_run(Outcome::ErrorStage, "error stage"); });
        }
    };
    set_log_port_sink([&](const uint8_t* data, size_t size) {
        if (!settings.quiet) {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            out.flush();
        }
        if (raw_log) {
            raw_log->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        watch.feed(data, size, now());
    });
    set_debugger_attached(settings.debugger);

    RunOptions options;
    options.time_limit = now() + static_cast<Nanoseconds>(settings.max_time * static_cast<double>(kSecond));
    options.real_time_factor = settings.real_time ? 1.0 : 0.0;
    {
        InterruptStops interrupt_stops;
        cpu_run(image.entry, options);
    }
    set_log_port_sink(nullptr);
    g_progress = nullptr;
    if (live && !progress.events.empty()) {
        err << "\n";
    }

    Result result = judge(watch);
    if (!settings.out_dir.empty()) {
        std::filesystem::path dir(settings.out_dir);
        try {
            write_file(dir / "log.txt", log_port_contents());
            write_file(dir / "timeline.json", timeline_json(watch, progress, result));
            for (const OutputWriter& w : registered_output_writers()) {
                w.write(settings.out_dir);
            }
        } catch (const std::exception& e) {
            err << "updater-sim: " << e.what() << "\n";
        }
    }
    err << "updater-sim: " << result.summary << "\n";
    print_summary(err, watch, progress);
    return result.code;
}

}  // namespace

void report_progress(const char* status, int percent, bool failed) {
    ProgressView* view = g_progress;
    if (view == nullptr) {
        return;
    }
    std::string text = status != nullptr ? status : "";
    if (!view->events.empty() && view->events.back().status == text && view->events.back().percent == percent &&
        view->events.back().failed == failed) {
        return;
    }
    bool stage_changed = view->events.empty() || view->events.back().status != text || failed;
    view->events.push_back({now(), text, percent, failed});
    if (view->live || stage_changed) {
        draw_progress(*view);
    }
}

int run_command(int argc, const char* const* argv, const Image& image, std::ostream& out, std::ostream& err) {
    std::string command = argc >= 2 ? argv[1] : "";
    if (command == "run") {
        return run(argc, argv, image, out, err);
    }
    if (command == "info" && argc == 2) {
        image.print_info(out);
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        print_help(err);
        return 0;
    }
    err << "updater-sim: " << (command.empty() ? "no command given" : "unknown command '" + command + "'") << "\n"
        << kUsage;
    return kExitUsage;
}

}  // namespace sim::front
