/*
 * Turns the files of one run's folder into a single HTML page, report.html. write_report() makes a
 * Page, whose build() loads timeline.json and the optional files, derives bands, markers and power
 * events from them, and then lets one method per section append to the shared stream h_. Loading
 * has to come first, since the sections link to each other by log line and power event number.
 * Problems that do not stop the report gather in notes_ and are printed last. The registration
 * functions at the end keep process-wide lists that Page does not read: it takes meter and counter
 * names from summary.json.
 */
#include "report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "log_watch.h"
#include "report_json.h"
#include "sim/front.h"

namespace sim::front {
namespace {

namespace fs = std::filesystem;

// The timeline's drawing area, in SVG user units.
constexpr double kLeft = 50;
// x() maps the run onto 50 to 1050; the 50 units on the left hold the axis labels, and the drawing
// is 40 units wider on the right for text near the end.
constexpr double kWidth = 1000;
constexpr double kBandTop = 30;
constexpr double kBandHeight = 44;
constexpr double kChartTop = 100;
constexpr double kChartHeight = 110;
constexpr double kAxisY = kChartTop + kChartHeight;
constexpr double kPowerY = kAxisY + 44;  // the power events' lane, under the axis
constexpr double kCharWidth = 6;         // of the marks' labels, for spacing them
constexpr size_t kMaxProgressPoints = 2000;
// 512 pages of 8192 bytes make 4 MiB from kFlashBase, so page 256, the first of bank 2, lies at
// 0x08200000.
constexpr uint32_t kFlashPageSize = 8192;
constexpr size_t kFlashPages = 512;
constexpr uint32_t kFlashBase = 0x08000000;

// A static inside a function is built on the first call, so a registration made during another
// source file's static initialisation still finds a constructed list. counters() relies on the
// same thing.
std::vector<LimitMeter>& meters() {
    static std::vector<LimitMeter> m;
    return m;
}

std::vector<RunCounter>& counters() {
    static std::vector<RunCounter> c;
    return c;
}

// Returns false, with bytes untouched, when the file cannot be opened; an empty file is a success
// with empty bytes. Binary mode matters for flash.bin, where page limits are byte offsets.
bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    bytes = s.str();
    return true;
}

// An optional JSON file: null when absent; a malformed one is noted.
Json read_json(const fs::path& path, std::vector<std::string>& notes) {
    std::string text;
    if (!read_file(path, text)) {
        return {};
    }
    try {
        return json_parse(text);
    } catch (const std::exception& e) {
        // The caller gets the same null value as for an absent file and carries on; only the note
        // tells the two cases apart.
        notes.push_back(path.filename().string() + " could not be read (" + e.what() + ")");
        return {};
    }
}

// Escapes for text and for attributes in double quotes. Single quotes pass through, so an
// attribute that holds the result must not be delimited by them. One pass over the input means the
// ampersands it adds are not escaped again.
std::string esc(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The format must consume exactly one double. Results longer than 47 characters are cut to fit the
// buffer.
std::string fmt(const char* format, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Nanoseconds to seconds with millisecond digits: 1234567890 gives "1.235".
std::string secs(double ns) {
    return fmt("%.3f", ns / 1e9);
}

// A file name from one of the run's files, used as a link beside the page:
// it must stay in the folder it names.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// A run of consecutive stage events with the same stage number. first_event indexes
// timeline.json's stages, and through that also stage_line_ and the samples in summary.json, which
// is how a band finds its log line and its measurements. Times are device time in nanoseconds.
struct Band {
    int stage;
    std::string name;
    double start;
    double end;
    size_t first_event;
    std::vector<double> limit_ns = {};  // per meter, grown during the band
    std::vector<double> counts = {};    // per counter, grown during the band
    double ratio = 0;                   // device time over the meters' sum; 0 when unknown
    bool serial_line = false;           // the stage's time goes to the co-processor's line
    bool failed = false;                // the update reported its failure in this band
    bool unmetered = false;             // bound by a resource no meter measures
};

// The kind is also the prefix of the CSS classes, as in "fault-mark" and "fault-text", so a new
// kind needs matching rules in kStyle.
struct Marker {
    double time;
    std::string label;
    std::string kind;  // "fault", "reset", "crash"
};

struct PowerEvent {
    double time;
    std::string text;
};

// A power event as the power model lists it ({"time_ns", "event"}), or as
// {"t_us", "kind", "state"}; null time when it has neither stamp.
PowerEvent power_event(const Json& e) {
    // A negative time means no stamp, and build() counts such events and leaves them out. time_ns
    // wins when both stamps are there; t_us is in microseconds, so 1500 becomes 1500000 ns.
    double t = e["time_ns"].num(-1);
    if (t < 0 && e["t_us"].kind == Json::Kind::Number) {
        t = e["t_us"].num() * 1e3;
    }
    std::string text = e["event"].str();
    if (text.empty()) {
        text = e["kind"].str();
        // Without an "event" text the kind is followed by the other members' strings: kind
        // "charger" with state "on" reads "charger on". The stamps are excluded, and a member
        // whose str() is empty adds nothing.
        for (const auto& [key, value] : e.members) {
            if (key != "kind" && key != "time_ns" && key != "t_us" && !value.str().empty()) {
                text += (text.empty() ? "" : " ") + value.str();
            }
        }
    }
    return {t, text.empty() ? "power event" : text};
}

struct LogLine {
    std::string text;
    char level;   // 'E', 'W', 'I', 'D', 'C' (crash report), or 0
    double tick;  // the line's kernel tick stamp, or -1 without one
};

// Reads the digits at the very start of a line, so "1234 [I][Gui] x" gives 1234. The text must
// already be free of colour codes, or an escape would hide the number. A run of more than 12
// digits is not taken for a tick.
double tick_of(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    return digits == 0 || digits > 12 ? -1 : std::strtod(text.substr(0, digits).c_str(), nullptr);
}

// The crash marker is looked for first and wins over a level tag. Otherwise only the first '['
// counts, and it must open the shape "[X][": "12 [E][Gui] x" gives 'E', while "12 [Init] x" gives
// 0.
char level_of(const std::string& text) {
    if (text.find("[CRASH]") != std::string::npos) {
        return 'C';
    }
    size_t at = text.find('[');
    // Testing at + 3 against the size first keeps the lookups below inside a line that ends just
    // after its bracket.
    if (at != std::string::npos && at + 3 < text.size() && text[at + 2] == ']' &&
        text[at + 3] == '[') {
        char l = text[at + 1];
        if (l == 'E' || l == 'W' || l == 'I' || l == 'D') {
            return l;
        }
    }
    return 0;
}

// Holds what is read from one run's folder and the page as it grows. build() is meant for one call
// per object, because it appends to the vectors and to h_ without clearing them.
class Page {
  public:
    explicit Page(const std::string& dir) : dir_(dir) {}

    std::string build() {
        std::string timeline_text;
        // This is the one file the report cannot do without, so both its absence and a parse error
        // throw, where the optional files lead to a note or a shorter section.
        if (!read_file(dir_ / "timeline.json", timeline_text)) {
            throw std::runtime_error("cannot read " + (dir_ / "timeline.json").string());
        }
        try {
            timeline_ = json_parse(timeline_text);
        } catch (const std::exception& e) {
            throw std::runtime_error((dir_ / "timeline.json").string() + ": " + e.what());
        }
        summary_ = read_json(dir_ / "summary.json", notes_);
        // At least 1 ns, because x() divides by it; a missing or zero end would otherwise give no
        // usable positions.
        end_ns_ = std::max(timeline_["end_ns"].num(), 1.0);
        read_log();
        // With no log lines the fallback in link_stages() would have nothing to point at.
        // stage_line_ then stays empty and log_link() leads to the log section as a whole.
        if (!lines_.empty()) {
            link_stages();
        }
        // Needs end_ns_ and summary_ in place: the last band ends at end_ns_, and closing a band
        // reads its samples.
        make_bands();
        make_markers();
        size_t untimed = 0;
        for (const Json& e : timeline_["power"].list()) {
            PowerEvent p = power_event(e);
            if (p.time >= 0) {
                power_.push_back(p);
            } else {
                ++untimed;
            }
        }
        // Sorting once, before any output, gives power_lane() and power_events() the same order,
        // so mark number i links to row number i. Events with equal times keep their order in the
        // file.
        std::stable_sort(power_.begin(), power_.end(),
                         [](const PowerEvent& a, const PowerEvent& b) { return a.time < b.time; });
        if (untimed > 0) {
            notes_.push_back(std::to_string(untimed) +
                             " power events in timeline.json have no time and are left out");
        }

        h_ << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta "
              "charset=\"utf-8\">\n<title>updater-sim run: "
           << esc(exit_meaning(exit_code())) << "</title>\n<style>" << kStyle
           << "</style></head><body>\n";
        // These calls set the order of the page. The notes come after them because filmstrip() and
        // device() can still add some while they read their own files.
        outcome();
        timeline();
        filmstrip();
        device();
        log();
        if (!notes_.empty()) {
            h_ << "<section id=\"notes\"><h2>Notes</h2><ul>";
            for (const std::string& n : notes_) {
                h_ << "<li>" << esc(n) << "</li>";
            }
            h_ << "</ul></section>\n";
        }
        h_ << "</body></html>\n";
        return h_.str();
    }

  private:
    // Class names here are partly assembled in the code: "lv-" plus the level letter, the marker
    // kind plus "-mark" or "-text", and "pg" plus a page state. Renaming one means changing both
    // places. A flash map row holds 32 cells, so a bank of 256 pages takes 8 rows.
    static constexpr const char* kStyle =
        "body{font:14px/1.4 sans-serif;margin:0 24px 40px;color:#222;background:#fafafa}"
        "h2{margin:28px 0 8px;font-size:18px;border-bottom:1px solid #ccc}"
        "#outcome{padding:12px 18px;margin-top:16px;border-radius:6px;color:#fff}"
        "#outcome.ok{background:#2e7d32}#outcome.fail{background:#c62828}#outcome.other{background:"
        "#6d4c41}"
        "#outcome h1{margin:0 0 6px;font-size:24px}#outcome pre{margin:4px "
        "0;font-size:15px;white-space:pre-wrap}"
        "#outcome dl{display:grid;grid-template-columns:max-content auto;gap:2px 14px;margin:6px 0}"
        "#outcome dt{font-weight:bold}#outcome dd{margin:0}"
        "svg text{font:11px sans-serif}.band-label{fill:#fff;font-weight:bold}"
        ".progress-line{fill:none;stroke:#1565c0;stroke-width:2}"
        ".fault-mark{stroke:#e65100;stroke-width:2;stroke-dasharray:4 3}.fault-text{fill:#e65100}"
        ".reset-mark,.crash-mark{stroke:#6a1b9a;stroke-width:2}.reset-text,.crash-text{fill:#"
        "6a1b9a}"
        ".power-mark{stroke:#f9a825;stroke-width:3}.power-text{fill:#8d6e00}"
        "table{border-collapse:collapse}td,th{padding:2px 10px;border-bottom:1px solid "
        "#e0e0e0;text-align:left}"
        "td.num{text-align:right;font-variant-numeric:tabular-nums}"
        ".strip{display:flex;overflow-x:auto;gap:8px;padding-bottom:6px}"
        ".frame{margin:0;flex:none;text-align:center;font-size:12px}.frame "
        "img{height:64px;image-rendering:pixelated;"
        "border:1px solid #999}.last{display:flex;gap:24px;flex-wrap:wrap}.last img{max-width:100%;"
        "image-rendering:pixelated;border:1px solid #999}"
        ".pages{display:grid;grid-template-columns:repeat(32,14px);gap:2px}.pg{width:14px;height:"
        "14px}"
        ".pg.programmed{background:#1565c0}.pg.erased{background:#ffb74d}.pg.untouched,.pg.blank{"
        "background:#e0e0e0}"
        ".pg.key{display:inline-block;vertical-align:middle;margin-left:8px}.bank{margin:6px 0 "
        "2px;font-size:12px}"
        "#log{font:12px/1.35 monospace;background:#fff;border:1px solid "
        "#ccc;padding:6px;max-height:600px;"
        "overflow:auto;white-space:pre}#log div:target{background:#fff59d}"
        ".lv-E{color:#c62828;font-weight:bold}.lv-W{color:#e65100}.lv-I{color:#1b5e20}.lv-D{color:#"
        "757575}"
        ".lv-C{color:#fff;background:#b71c1c}.gap{color:#888;font-style:italic}.note{color:#666}";

    int exit_code() const { return static_cast<int>(timeline_["exit_code"].num(-1)); }

    // Device time to a horizontal position: in a 20 s run, 5 s lands at 50 + 1000 * 0.25 = 300.
    // Clamping puts a time outside the run, such as a fault due after its end, on the nearest edge
    // instead of outside the drawing.
    double x(double t) const { return kLeft + kWidth * std::clamp(t / end_ns_, 0.0, 1.0); }

    void read_log() {
        std::string raw;
        if (!read_file(dir_ / "log.txt", raw)) {
            notes_.push_back("log.txt is missing");
            return;
        }
        size_t start = 0;
        while (start < raw.size()) {
            size_t end = raw.find('\n', start);
            // The newline belongs to the line it ends and is dropped by plain(). A last line
            // without one is kept, and a final newline does not add an empty line: "a\nb" and
            // "a\nb\n" both give two lines.
            size_t stop = end == std::string::npos ? raw.size() : end + 1;
            std::string text = LogWatch::plain(raw.substr(start, stop - start));
            lines_.push_back({text, level_of(text), tick_of(text)});
            start = stop;
        }
    }

    // Each stage event's log line: the update task's own line for it, found
    // in order ("Stage N, progress ..."), else the first line stamped at or
    // after the event's tick (log lines carry the kernel tick in milliseconds).
    void link_stages() {
        // Moves past each matched line, so two events for the same stage find two different lines.
        // An event without a match leaves it alone and the next search starts from the same place.
        // The ", progress" in the mark keeps stage 1 from matching the line of stage 12.
        size_t from = 0;
        for (const Json& e : timeline_["stages"].list()) {
            std::string mark =
                "Stage " + std::to_string(static_cast<int>(e["stage"].num(-1))) + ", progress";
            size_t line = from;
            while (line < lines_.size() && lines_[line].text.find(mark) == std::string::npos) {
                ++line;
            }
            if (line == lines_.size()) {
                // Ticks are whole milliseconds, so the event time is rounded down: an event at
                // 1234.7 ms accepts a line stamped 1234.
                double tick = std::floor(e["time_ns"].num() / 1e6);
                line = 0;
                // Lines without a stamp are passed over. Stopping one short of the end means the
                // result is a valid index even when no line qualifies; it is then the last line.
                while (line + 1 < lines_.size() &&
                       (lines_[line].tick < 0 || lines_[line].tick < tick)) {
                    ++line;
                }
            } else {
                from = line + 1;
            }
            // Exactly one entry per event, matched or not, since Band::first_event is used as an
            // index here.
            stage_line_.push_back(line);
        }
    }

    // A block of summary.json's samples ("limits", "counters") at a stage
    // event, or at the end for the event past the last.
    std::vector<double> samples_at(const Json& block, size_t event) const {
        // An index at or past the end of at_stages selects at_end; close_band() uses that for the
        // last band by passing the number of events.
        const std::vector<Json>& at = event < block["at_stages"].list().size()
                                          ? block["at_stages"].list()[event].list()
                                          : block["at_end"].list();
        std::vector<double> v;
        for (const Json& n : at) {
            v.push_back(n.num());
        }
        // Pads with zeros or cuts to one value per name, so two samples of a block have equal
        // length and growth() can index both with one counter.
        v.resize(block["names"].list().size(), 0);
        return v;
    }

    // Per-entry increase between two samples, where a decrease counts as none: from {5, 9} to {7,
    // 3} gives {2, 0}.
    static std::vector<double> growth(const std::vector<double>& from,
                                      const std::vector<double>& to) {
        std::vector<double> v;
        for (size_t i = 0; i < from.size(); ++i) {
            v.push_back(std::max(0.0, to[i] - from[i]));
        }
        return v;
    }

    // Merges neighbouring events of one stage but not later returns to it: stages 1, 1, 2, 1 give
    // three bands with first events 0, 2 and 3.
    void make_bands() {
        const std::vector<Json>& events = timeline_["stages"].list();
        for (size_t i = 0; i < events.size(); ++i) {
            int stage = static_cast<int>(events[i]["stage"].num(-1));
            if (!bands_.empty() && bands_.back().stage == stage) {
                continue;
            }
            // close_band() works on bands_.back(), so the previous band has to be closed before
            // the new one is added.
            if (!bands_.empty()) {
                close_band(i, events[i]["time_ns"].num());
            }
            bands_.push_back(
                {stage, events[i]["name"].str(), events[i]["time_ns"].num(), end_ns_, i});
            bands_.back().serial_line = events[i]["serial_line"].boolean;
        }
        if (!bands_.empty()) {
            close_band(events.size(), end_ns_);
        }
    }

    // Ends the newest band and works out what it used: the samples at next_event minus those at
    // its own first event.
    void close_band(size_t next_event, double end) {
        Band& b = bands_.back();
        b.end = end;
        const Json& limits = summary_["limits"];
        b.limit_ns = growth(samples_at(limits, b.first_event), samples_at(limits, next_event));
        const Json& counters = summary_["counters"];
        b.counts = growth(samples_at(counters, b.first_event), samples_at(counters, next_event));
        // A co-processor stage is weighed by its line alone: the card reads
        // that feed it overlap the sending. Any other stage is weighed
        // without the line: what crosses it then is the co-processor's own
        // talk, not the stage's work.
        const std::vector<Json>& names = limits["names"].list();
        double sum = 0;
        for (size_t m = 0; m < b.limit_ns.size(); ++m) {
            // The two sides differ for exactly the meters to ignore: every other meter in a
            // co-processor stage, and the line's meter in any other stage. Zeroing them also keeps
            // their names out of ratio_text(), which lists meters above zero.
            if (b.serial_line != (names[m].str() == kSerialLineMeter)) {
                b.limit_ns[m] = 0;
            }
            sum += b.limit_ns[m];
        }
        // Below a millisecond of hardware work the ratio says nothing, and
        // without the line's meter a co-processor stage's would mislead.
        b.unmetered = b.serial_line && !has_meter(kSerialLineMeter);
        for (const Json& p : timeline_["progress"].list()) {
            double t = p["time_ns"].num();
            // Both bounds are inclusive, so a failure stamped at the very moment the band starts
            // or ends counts for it.
            if (t >= b.start && t <= b.end && p["failed"].boolean) {
                b.failed = true;
            }
        }
        // A band of 3 s with 2 s of metered work gets 1.5. The 1e6 ns floor also rules out a
        // division by zero when summary.json has no meters, and 0 tells the drawing code to show
        // no ratio.
        b.ratio = sum >= 1e6 && !b.unmetered ? (b.end - b.start) / sum : 0;
    }

    void make_markers() {
        for (const Json& f : summary_["faults"].list()) {
            const std::string& spec = f.str();
            size_t at = spec.find("at=");
            // "at=" counts only at the start of a field, so the letters inside "heat=3" do not
            // make a time. A fault without a time goes to armed_ and is listed above the drawing.
            if (at != std::string::npos &&
                (at == 0 || spec[at - 1] == ':' || spec[at - 1] == ',')) {
                markers_.push_back(
                    {std::strtod(spec.c_str() + at + 3, nullptr) * 1e6, spec, "fault"});
            } else {
                armed_.push_back(spec);
            }
        }
        const std::string& outcome = timeline_["outcome"].str();
        // Only these two outcomes mark the end of the run; after any other the right edge stays
        // bare.
        if (outcome == "reset" || outcome == "crashed") {
            markers_.push_back({end_ns_, outcome == "reset" ? "reset" : "crash",
                                outcome == "reset" ? "reset" : "crash"});
        }
    }

    // Log element ids count from 1 and stage_line_ from 0, hence the + 1.
    std::string log_link(const Band& b) const {
        return b.first_event < stage_line_.size()
                   ? "#L" + std::to_string(stage_line_[b.first_event] + 1)
                   : "#log";
    }

    // Tells a meter that was not recorded from one that recorded nothing, which the zeros in
    // limit_ns cannot do.
    bool has_meter(const std::string& name) const {
        for (const Json& n : summary_["limits"]["names"].list()) {
            if (n.str() == name) {
                return true;
            }
        }
        return false;
    }

    // Empty when there is no ratio to show, and callers use that to leave out the separator. With
    // two meters above zero, both names appear joined by " + ", since the ratio is taken against
    // their sum.
    std::string ratio_text(const Band& b) const {
        if (b.unmetered) {
            return "serial line not measured";
        }
        if (b.ratio <= 0) {
            return "";
        }
        std::string which;
        const std::vector<Json>& names = summary_["limits"]["names"].list();
        for (size_t m = 0; m < b.limit_ns.size() && m < names.size(); ++m) {
            if (b.limit_ns[m] > 0) {
                which += (which.empty() ? "" : " + ") + names[m].str();
            }
        }
        return fmt("%.2f", b.ratio) + "\u00d7 the " + which + " limit";
    }

    void outcome() {
        int code = exit_code();
        const std::vector<Json>& progress = timeline_["progress"].list();
        std::string status = progress.empty() ? "" : progress.back()["status"].str();
        // The code runs from the last "#[" to the first ']' after it, both included: "Failed
        // #[12-3] retry" gives "#[12-3]". Without the closing bracket there is no code and the
        // page says "none".
        size_t code_at = status.rfind("#[");
        std::string error_code =
            code_at != std::string::npos && status.find(']', code_at) != std::string::npos
                ? status.substr(code_at, status.find(']', code_at) - code_at + 1)
                : "";
        // The class picks the banner colour: green for an applied update, red for an error stage
        // or a crash, and brown for the remaining codes, which say nothing definite about the
        // update.
        const char* cls = code == kExitApplied                              ? "ok"
                          : code == kExitErrorStage || code == kExitCrashed ? "fail"
                                                                            : "other";
        h_ << "<section id=\"outcome\" class=\"" << cls << "\"><h1>" << esc(exit_meaning(code))
           << "</h1>";
        if (!status.empty()) {
            h_ << "<pre id=\"status\">" << esc(status) << "</pre>";
        }
        h_ << "<dl><dt>exit status</dt><dd id=\"exit-status\">" << code << " ("
           << esc(exit_meaning(code)) << ")</dd><dt>error code</dt><dd id=\"error-code\">"
           << (error_code.empty() ? "none" : esc(error_code)) << "</dd><dt>summary</dt><dd>"
           << esc(timeline_["summary"].str()) << "</dd><dt>device time</dt><dd>" << secs(end_ns_)
           << " s</dd>";
        if (!progress.empty()) {
            h_ << "<dt>progress</dt><dd>" << static_cast<int>(progress.back()["percent"].num())
               << "%</dd>";
        }
        h_ << "</dl></section>\n";
    }

    // The smallest of 1, 2 or 5 times a power of ten that divides the run into at most ten steps.
    // For 37 s, steps of 1 and 2 give 37 and 18.5 divisions, so 5 is chosen with 7.4. It starts at
    // 1 ms, so a shorter run gets only the tick at 0.
    double tick_step() const {
        double span = end_ns_ / 1e9;
        for (double decade = 1e-3;; decade *= 10) {
            for (double m : {1.0, 2.0, 5.0}) {
                if (span / (m * decade) <= 10) {
                    return m * decade;
                }
            }
        }
    }

    void timeline() {
        h_ << "<section id=\"timeline\"><h2>Timeline</h2>";
        if (!armed_.empty()) {
            h_ << "<p>Faults armed from the start: ";
            for (size_t i = 0; i < armed_.size(); ++i) {
                h_ << (i ? ", " : "") << "<code class=\"fault\">" << esc(armed_[i]) << "</code>";
            }
            h_ << "</p>";
        }
        h_ << "<svg id=\"timeline-svg\" viewBox=\"0 0 " << kLeft + kWidth + 40 << " "
           << (power_.empty() ? kAxisY + 30 : kPowerY + 16)
           << "\" width=\"100%\" role=\"img\" aria-label=\"stages and progress over device time\">";
        for (const Band& b : bands_) {
            double x0 = x(b.start);
            // At least one unit wide, or a very short stage would not be visible or clickable.
            double w = std::max(1.0, x(b.end) - x0);
            // Failure overrides the stage colour. Otherwise the stage number sets the hue, so a
            // stage looks the same wherever it returns: stage 10 gives 470 % 360 = 110. Steps of
            // 47 degrees keep neighbouring numbers apart.
            std::string fill =
                b.failed ? "#c62828" : "hsl(" + std::to_string((b.stage * 47) % 360) + ",55%,45%)";
            h_ << "<a href=\"" << log_link(b) << "\"><rect class=\"stage-band\" data-stage=\""
               << b.stage << "\" x=\"" << fmt("%.2f", x0) << "\" y=\"" << kBandTop << "\" width=\""
               << fmt("%.2f", w) << "\" height=\"" << kBandHeight << "\" fill=\"" << fill
               << "\"><title>" << b.stage << " " << esc(b.name) << ": " << secs(b.start) << "\u2013"
               << secs(b.end) << " s (" << secs(b.end - b.start) << " s)"
               << (ratio_text(b).empty() ? "" : ", " + ratio_text(b)) << "</title></rect>";
            // The number needs 16 units and the ratio below it 40; narrower bands show them only
            // in the tooltip, which is always written.
            if (w >= 16) {
                h_ << "<text class=\"band-label\" x=\"" << fmt("%.2f", x0 + 3) << "\" y=\""
                   << kBandTop + 16 << "\">" << b.stage << "</text>";
            }
            if (b.ratio > 0 && w >= 40) {
                h_ << "<text class=\"band-label\" x=\"" << fmt("%.2f", x0 + 3) << "\" y=\""
                   << kBandTop + 34 << "\">" << fmt("%.2f", b.ratio) << "\u00d7</text>";
            }
            h_ << "</a>";
        }
        progress_line();
        h_ << "<line x1=\"" << kLeft << "\" y1=\"" << kAxisY << "\" x2=\"" << kLeft + kWidth
           << "\" y2=\"" << kAxisY << "\" stroke=\"#555\"/>";
        for (int p : {0, 50, 100}) {
            h_ << "<text x=\"" << kLeft - 6 << "\" y=\"" << kAxisY - kChartHeight * p / 100 + 4
               << "\" text-anchor=\"end\">" << p << "%</text>";
        }
        double step = tick_step();
        // The small allowance keeps the last tick when repeated addition has pushed t a hair past
        // the end. The label is rounded to a multiple of the step for the same reason.
        for (double t = 0; t <= end_ns_ / 1e9 + 1e-9; t += step) {
            double tx = x(t * 1e9);
            h_ << "<line x1=\"" << fmt("%.2f", tx) << "\" y1=\"" << kAxisY << "\" x2=\""
               << fmt("%.2f", tx) << "\" y2=\"" << kAxisY + 5 << "\" stroke=\"#555\"/><text x=\""
               << fmt("%.2f", tx) << "\" y=\"" << kAxisY + 18 << "\" text-anchor=\"middle\">"
               << fmt("%g", std::round(t / step) * step) << " s</text>";
        }
        // Marks run from above the bands down to the axis. A label in the right half is anchored
        // at its end and grows leftwards, so that the text of a reset at the right edge stays in
        // view.
        for (const Marker& m : markers_) {
            double mx = x(m.time);
            h_ << "<line class=\"" << m.kind << "-mark\" x1=\"" << fmt("%.2f", mx) << "\" y1=\""
               << kBandTop - 14 << "\" x2=\"" << fmt("%.2f", mx) << "\" y2=\"" << kAxisY
               << "\"><title>" << esc(m.label) << " at " << secs(m.time)
               << " s</title></line><text class=\"" << m.kind << "-text\" x=\"" << fmt("%.2f", mx)
               << "\" y=\"" << kBandTop - 18 << "\" text-anchor=\""
               << (mx > kLeft + kWidth / 2 ? "end" : "start") << "\">" << esc(m.label) << "</text>";
        }
        power_lane();
        h_ << "</svg>";
        stage_table();
        h_ << "</section>\n";
    }

    void progress_line() {
        const std::vector<Json>& progress = timeline_["progress"].list();
        if (progress.empty()) {
            return;
        }
        // Rounded up so that the limit holds: 2000 reports give a stride of 1, while 2001 give 2
        // and about a thousand points.
        size_t stride = (progress.size() + kMaxProgressPoints - 1) / kMaxProgressPoints;
        std::string points;
        double last_y = kAxisY;
        for (size_t i = 0; i < progress.size(); i += stride) {
            double px = x(progress[i]["time_ns"].num());
            double py =
                kAxisY - kChartHeight * std::clamp(progress[i]["percent"].num(), 0.0, 100.0) / 100;
            // Two points per report draw a step: first along the old height to the new time, then
            // up or down to the new value. A slanted line would suggest progress that was not
            // reported. The first step rises from the axis, as last_y starts there.
            points += fmt("%.1f,", px) + fmt("%.1f ", last_y) + fmt("%.1f,", px) + fmt("%.1f ", py);
            last_y = py;
        }
        // Carries the last value on to the end of the run, where no further report exists.
        points += fmt("%.1f,", x(end_ns_)) + fmt("%.1f", last_y);
        h_ << "<polyline class=\"progress-line\" points=\"" << points
           << "\"><title>overall progress</title></polyline>";
    }

    void stage_table() {
        if (bands_.empty()) {
            h_ << "<p class=\"note\">No stage line in the log.</p>";
            return;
        }
        const std::vector<Json>& counters = summary_["counters"]["names"].list();
        h_ << "<table id=\"stages\"><tr><th>stage</th><th>from (s)</th><th>device time "
              "(s)</th><th>to its hardware limit</th>"
           << (counters.empty() ? "" : "<th>counted</th>") << "</tr>";
        for (const Band& b : bands_) {
            h_ << "<tr><td><a href=\"" << log_link(b) << "\">" << b.stage << " " << esc(b.name)
               << "</a></td><td class=\"num\">" << secs(b.start) << "</td><td class=\"num\">"
               << secs(b.end - b.start) << "</td><td>" << esc(ratio_text(b)) << "</td>";
            if (!counters.empty()) {
                std::string counted;
                // counts was sized by the same names list when the band was closed, so c is valid
                // in counters too. Counters that did not grow are left out of the cell.
                for (size_t c = 0; c < b.counts.size(); ++c) {
                    if (b.counts[c] > 0) {
                        counted += (counted.empty() ? "" : ", ") + counters[c].str() +
                                   fmt(": %.0f", b.counts[c]);
                    }
                }
                h_ << "<td>" << esc(counted) << "</td>";
            }
            h_ << "</tr>";
        }
        h_ << "</table>";
    }

    void filmstrip() {
        h_ << "<section id=\"screens\"><h2>Screens</h2>";
        Json index = read_json(dir_ / "frames" / "index.json", notes_);
        // Holds pointers into index, so index has to outlive this map and stay unmodified while
        // the section is written.
        std::map<std::string, std::vector<const Json*>> by_display;
        for (const Json& f : index["frames"].list()) {
            // These names come from a data file and end up in paths and links, so they are checked
            // before the folder is touched. A bad or missing picture costs one note, and the
            // others are still shown.
            if (!plain_name(f["file"].str()) || !plain_name(f["display"].str())) {
                notes_.push_back("frames/index.json names a picture outside frames/: " +
                                 f["file"].str());
            } else if (!fs::exists(dir_ / "frames" / f["file"].str())) {
                notes_.push_back("frames/" + f["file"].str() + " is missing");
            } else {
                by_display[f["display"].str()].push_back(&f);
            }
        }
        if (by_display.empty()) {
            h_ << "<p class=\"note\">No display pictures in this run.</p></section>\n";
            return;
        }
        // The front display first: it is the one a user looks at.
        std::vector<std::string> order;
        // The map yields displays by name; inserting "front" at the beginning and the others at
        // the end turns back, front, side into front, back, side.
        for (const auto& [display, frames] : by_display) {
            order.insert(display == "front" ? order.begin() : order.end(), display);
        }
        h_ << "<div class=\"last\">";
        for (const std::string& d : order) {
            // An entry is created only when a picture is added to it, so back() has something to
            // return. The last one in index order is taken as the latest.
            const Json& f = *by_display[d].back();
            h_ << "<figure class=\"frame\"><img class=\"last-picture\" src=\"frames/"
               << esc(f["file"].str()) << "\" alt=\"last " << esc(d) << " picture\"><figcaption>"
               << esc(d) << " from " << secs(f["time_ns"].num())
               << " s on (the last picture)</figcaption></figure>";
        }
        h_ << "</div>";
        for (const std::string& d : order) {
            const std::vector<const Json*>& frames = by_display[d];
            size_t shown = std::min(frames.size(), kMaxFilmstripFrames);
            h_ << "<h3>" << esc(d) << ": " << frames.size() << " picture"
               << (frames.size() == 1 ? "" : "s");
            if (shown < frames.size()) {
                h_ << " <span class=\"note\">(" << shown
                   << " shown, evenly spread; all are in frames/)</span>";
            }
            h_ << "</h3><div class=\"strip\" data-display=\"" << esc(d) << "\">";
            for (size_t k = 0; k < shown; ++k) {
                // Spreads the choice over the whole run with both ends included: 4 out of 10
                // frames gives indices 0, 3, 6 and 9. When all fit, the formula reduces to i = k.
                // A single frame is handled apart because shown - 1 would be a zero divisor, and
                // it is the last one.
                size_t i = shown == 1 ? frames.size() - 1 : k * (frames.size() - 1) / (shown - 1);
                const Json& f = *frames[i];
                h_ << "<figure class=\"frame\"><a href=\"frames/" << esc(f["file"].str())
                   << "\"><img src=\"frames/" << esc(f["file"].str())
                   << "\" loading=\"lazy\" alt=\"" << esc(d) << " at " << secs(f["time_ns"].num())
                   << " s\"></a><figcaption>" << secs(f["time_ns"].num())
                   << " s</figcaption></figure>";
            }
            h_ << "</div>";
        }
        h_ << "</section>\n";
    }

    // power_events() writes the rows that the marks in the timeline link to, so it has to stay on
    // the page as long as power_lane() draws them.
    void device() {
        h_ << "<section id=\"device\"><h2>Device</h2>";
        const std::vector<Json>& lines = summary_["lines"].list();
        if (!lines.empty()) {
            h_ << "<table id=\"summary\">";
            for (const Json& l : lines) {
                h_ << "<tr><th>" << esc(l["name"].str()) << "</th><td>" << esc(l["text"].str())
                   << "</td></tr>";
            }
            h_ << "</table>";
        }
        flash_map();
        coproc();
        power_events();
        h_ << "</section>\n";
    }

    // One cell per page, bank 2 from page 256 on; `cls` and `what` per page.
    template <typename Cell>
    std::string page_cells(size_t pages, Cell cell) const {
        // Calls cell once per page in ascending order, which the callers count on because their
        // lambdas also add up totals. The class and text it returns are inserted without escaping,
        // so they must not come from a file.
        std::string cells;
        for (size_t p = 0; p < pages; ++p) {
            // Page 256 closes the first bank's grid before opening the second; the last grid is
            // closed after the loop. With 300 pages the banks show 256 and 44 cells.
            if (p == 0 || p == kFlashPages / 2) {
                cells += std::string(p ? "</div>" : "") + "<div class=\"bank\">bank " +
                         (p ? "2" : "1") + "</div><div class=\"pages\">";
            }
            auto [cls, what] = cell(p);
            char title[48];
            std::snprintf(title, sizeof title, "page %zu at 0x%08" PRIx32 ": ", p,
                          static_cast<uint32_t>(kFlashBase + p * kFlashPageSize));
            cells += std::string("<span class=\"pg ") + cls + "\" title=\"" + title + what +
                     "\"></span>";
        }
        return "<div id=\"flash-map\">" + cells + (pages ? "</div>" : "") + "</div>";
    }

    static std::string times(double n) { return n == 1 ? "once" : fmt("%.0f times", n); }

    // Draws the map from one of two sources: the counts in flash_pages.json, which show what the
    // run did, or failing that the contents of flash.bin, which show only how it ended.
    void flash_map() {
        Json history = read_json(dir_ / "flash_pages.json", notes_);
        const std::vector<Json>& erases = history["erases"].list();
        const std::vector<Json>& programs = history["programs"].list();
        // Erase and program counts are paired by page number, so lists of different length cannot
        // be used.
        if (!erases.empty() && erases.size() == programs.size()) {
            size_t pages = std::min(kFlashPages, erases.size());
            size_t erased = 0, programmed = 0, touched = 0;
            double erase_ops = 0, program_ops = 0;
            // The lambda fills the totals while the cells are built, so this must run before the
            // heading that prints them; that is why the cells are kept in a string.
            std::string cells = page_cells(pages, [&](size_t p) {
                double e = erases[p].num(), w = programs[p].num();
                erased += e > 0;
                programmed += w > 0;
                // Counted apart because a page can be both erased and programmed. With 10 pages, 3
                // erased and 2 of those programmed, 3 were touched and 7 were not; subtracting
                // both totals would give 5.
                touched += e > 0 || w > 0;
                erase_ops += e;
                program_ops += w;
                std::string what = e > 0 ? "erased " + times(e) : "";
                if (w > 0) {
                    what += (what.empty() ? "" : ", ") + std::string("programmed ") + times(w);
                }
                // One cell has one colour, and programmed takes precedence; the tooltip still
                // gives both counts.
                return std::pair<const char*, std::string>(w > 0   ? "programmed"
                                                           : e > 0 ? "erased"
                                                                   : "untouched",
                                                           what.empty() ? "untouched" : what);
            });
            h_ << "<h3 id=\"flash-counts\">Flash pages during the run: " << erased << " erased, "
               << programmed << " programmed, " << pages - touched
               << " untouched</h3><p><span class=\"pg programmed key\"></span> programmed "
                  "<span class=\"pg erased key\"></span> erased, not programmed <span "
                  "class=\"pg untouched key\"></span> untouched. "
               << fmt("%.0f", erase_ops) << " erases and " << fmt("%.0f", program_ops)
               << " quad-word and burst writes in all; a page's own counts show over it.</p>"
               << cells;
            return;
        }
        h_ << "<h3>Flash pages</h3>";
        // Null means the file was absent, or was unreadable and already noted by read_json(). Only
        // a file that parsed but does not fit needs a note here.
        if (history.kind != Json::Kind::Null) {
            notes_.push_back(
                "flash_pages.json does not give an erase and a program count for "
                "every page; the map shows flash.bin's end state");
        }
        // An older run: only the end state is known.
        std::string flash;
        if (!read_file(dir_ / "flash.bin", flash)) {
            h_ << "<p class=\"note\">No flash.bin in this run.</p>";
            return;
        }
        // Rounded up so that a partly filled last page gets a cell: 8193 bytes make two pages.
        size_t pages = std::min(kFlashPages, (flash.size() + kFlashPageSize - 1) / kFlashPageSize);
        size_t programmed = 0;
        std::string cells = page_cells(pages, [&](size_t p) {
            // A view avoids copying 8 KiB for each page, and substr() shortens the last one if the
            // file ends inside it. flash must stay unchanged while the cells are built.
            std::string_view page =
                std::string_view(flash).substr(p * kFlashPageSize, kFlashPageSize);
            // Erased flash reads as 0xff, so one other byte is enough to show data. A page filled
            // with 0xff on purpose cannot be told from an erased one.
            bool written = page.find_first_not_of('\xff') != std::string_view::npos;
            programmed += written;
            return std::pair<const char*, std::string>(written ? "programmed" : "blank",
                                                       written ? "programmed" : "erased");
        });
        h_ << "<p>After the run: " << programmed << " of " << pages
           << " pages hold data (blue), the others are erased (grey); which pages the run "
              "erased is not recorded.</p>"
           << cells;
    }

    void power_events() {
        if (power_.empty()) {
            return;
        }
        size_t shown = std::min(power_.size(), kMaxPowerEvents);
        h_ << "<h3>Power events</h3>";
        if (shown < power_.size()) {
            h_ << "<p class=\"note\">" << power_.size() << " events; the first " << shown
               << " are listed and marked, the whole list is in timeline.json.</p>";
        }
        h_ << "<table id=\"power-events\"><tr><th>device time (s)</th><th>event</th></tr>";
        for (size_t i = 0; i < shown; ++i) {
            // The id counts from 1 in the order of power_, just as the links in power_lane() do,
            // and both loops stop at kMaxPowerEvents, so a mark does not point at a row that was
            // left out.
            h_ << "<tr id=\"P" << i + 1 << "\"><td class=\"num\">" << secs(power_[i].time)
               << "</td><td>" << esc(power_[i].text) << "</td></tr>";
        }
        h_ << "</table>";
    }

    // The power events' lane under the time axis: a mark each, linked to its
    // row, labelled where the label does not run into the previous one.
    void power_lane() {
        if (power_.empty()) {
            return;
        }
        h_ << "<text x=\"" << kLeft - 6 << "\" y=\"" << kPowerY + 4
           << "\" text-anchor=\"end\">power</text>";
        // The first position where another label may begin. A mark left of it is still drawn with
        // its tooltip and link, only without text.
        double free_from = 0;
        for (size_t i = 0; i < power_.size() && i < kMaxPowerEvents; ++i) {
            double mx = x(power_[i].time);
            h_ << "<a href=\"#P" << i + 1 << "\"><line class=\"power-mark\" x1=\""
               << fmt("%.2f", mx) << "\" y1=\"" << kPowerY - 8 << "\" x2=\"" << fmt("%.2f", mx)
               << "\" y2=\"" << kPowerY + 8 << "\"><title>" << esc(power_[i].text) << " at "
               << secs(power_[i].time) << " s</title></line>";
            double width = kCharWidth * static_cast<double>(power_[i].text.size());
            if (mx >= free_from) {
                // The text width is an estimate of 6 units per character. A label that would pass
                // the drawing's right edge at 1090 is put to the left of its mark instead.
                bool left = mx + 3 + width > kLeft + kWidth + 40;
                h_ << "<text class=\"power-text\" x=\"" << fmt("%.2f", left ? mx - 3 : mx + 3)
                   << "\" y=\"" << kPowerY + 4 << "\" text-anchor=\"" << (left ? "end" : "start")
                   << "\">" << esc(power_[i].text) << "</text>";
                // After a label on the right, its width and a gap of 8 are reserved: ten
                // characters at 100 start at 103 and block labels up to 171. A label on the left
                // takes no room beyond its mark.
                free_from = left ? mx + 4 : mx + 3 + width + 8;
            }
            h_ << "</a>";
        }
    }

    void coproc() {
        h_ << "<h3>Co-processor images received</h3>";
        std::vector<std::pair<std::string, uintmax_t>> files;
        std::error_code ec;
        // With the error code, a missing folder gives an empty range instead of an exception, and
        // the section then says "None."
        for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "coproc", ec)) {
            if (e.is_regular_file()) {
                files.emplace_back(e.path().filename().string(), e.file_size());
            }
        }
        if (files.empty()) {
            h_ << "<p class=\"note\">None.</p>";
            return;
        }
        // Directory order is unspecified; sorting by name makes the table the same for the same
        // files.
        std::sort(files.begin(), files.end());
        h_ << "<table id=\"coproc\">";
        for (const auto& [name, size] : files) {
            h_ << "<tr><td><a href=\"coproc/" << esc(name) << "\">" << esc(name)
               << "</a></td><td class=\"num\">" << size << " bytes</td></tr>";
        }
        h_ << "</table>";
    }

    void log() {
        h_ << "<section><h2>Log</h2>";
        // Below the limit every line is kept and the loop that follows does not run. Above it,
        // half the limit is kept from each end: a limit of 4 with 10 lines would keep indices 0,
        // 1, 8 and 9.
        std::vector<bool> keep(lines_.size(), lines_.size() <= kMaxLogLines);
        for (size_t i = 0; i < lines_.size() && lines_.size() > kMaxLogLines; ++i) {
            keep[i] = i < kMaxLogLines / 2 || i >= lines_.size() - kMaxLogLines / 2;
        }
        // Bands and table rows link to these lines, so leaving one out would break its link. This
        // has to come before the count, or the note would give too many as missing.
        for (size_t l : stage_line_) {
            keep[l] = true;
        }
        size_t left_out = static_cast<size_t>(std::count(keep.begin(), keep.end(), false));
        if (left_out > 0) {
            h_ << "<p class=\"note\">" << lines_.size() << " lines; " << left_out
               << " in the middle are left out here (stage lines kept): the whole log is in <a "
                  "href=\"log.txt\">log.txt</a>.</p>";
        }
        h_ << "<div id=\"log\">";
        bool gap = false;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!keep[i]) {
                // One ellipsis stands for a whole run of dropped lines; a kept line ends the run.
                if (!gap) {
                    h_ << "<div class=\"gap\">\u2026</div>";
                }
                gap = true;
                continue;
            }
            gap = false;
            // Ids come from the position in the full log, so they agree with stage_line_ and with
            // the line numbers of log.txt even when lines before them are dropped. A level of 0
            // gets no class.
            h_ << "<div id=\"L" << i + 1 << "\""
               << (lines_[i].level ? std::string(" class=\"lv-") + lines_[i].level + "\"" : "")
               << ">" << esc(lines_[i].text) << "</div>";
        }
        h_ << "</div></section>\n";
    }

    fs::path dir_;
    Json timeline_;
    Json summary_;
    // Never below 1 once build() has read the timeline; x() depends on that.
    double end_ns_ = 1;
    std::vector<LogLine> lines_;
    std::vector<size_t> stage_line_;  // log line index of each stage event
    std::vector<Band> bands_;
    std::vector<Marker> markers_;
    // Specs of faults without a time of their own, shown as text because they have no place on the
    // axis.
    std::vector<std::string> armed_;
    std::vector<PowerEvent> power_;
    std::vector<std::string> notes_;
    std::ostringstream h_;
};

}  // namespace

// Adds at the end without looking for duplicates, so the list keeps the order of the calls.
void register_limit_meter(LimitMeter meter) {
    meters().push_back(std::move(meter));
}

// Refers to the live list: a later registration shows up in it, but may also move the elements, so
// references to single meters should not be held across one. The same goes for run_counters().
const std::vector<LimitMeter>& limit_meters() {
    return meters();
}

void register_run_counter(RunCounter counter) {
    counters().push_back(std::move(counter));
}

const std::vector<RunCounter>& run_counters() {
    return counters();
}

// Returns string literals, so the pointer stays valid and must not be freed. The default branch
// lets the page be built for a code that is not listed here.
const char* exit_meaning(int code) {
    switch (code) {
        case kExitApplied:
            return "update applied, device reset";
        case kExitErrorStage:
            return "update failed (error stage)";
        case kExitCrashed:
            return "image crashed or simulator stopped";
        case kExitTimeLimit:
            return "device-time limit passed";
        case kExitUsage:
            return "usage error";
        case kExitInterrupted:
            return "stopped by the user";
        default:
            return "unknown exit status";
    }
}

void write_report(const std::string& dir) {
    // The page is complete before the file is opened, so an exception from build() leaves an
    // existing report.html as it was.
    std::string html = Page(dir).build();
    fs::path path = fs::path(dir) / "report.html";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(html.data(), static_cast<std::streamsize>(html.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers those as
    // well as the flush itself.
    if (!f.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace sim::front
