/*
 * Tests the JSON reader directly and the report writer through the page it produces. Each report
 * test fills its own temporary directory with hand-written run files, calls page to run
 * write_report and load the HTML, then searches that text for exact fragments or counts them. The
 * expected strings therefore pin markup, number formats and wording: changing any of these in the
 * writer means changing them here. Files a test leaves out are as deliberate as those it writes,
 * since the page has to say what is missing.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "report_json.h"

namespace sim::front {
namespace {

namespace fs = std::filesystem;

TEST(ReportJson, ReadsTheRunsFiles) {
    // The string mixes simple escapes, a two-byte character and a surrogate pair, so one
    // comparison covers the escape decoding and two of the UTF-8 lengths.
    Json j = json_parse(
        R"( {"a": [1, -2.5e3, true, null], "s": "x\"\\\n\u00e9\ud83d\ude00", "o": {}} )");
    ASSERT_EQ(j["a"].list().size(), 4u);
    EXPECT_EQ(j["a"].list()[1].num(), -2500);
    EXPECT_TRUE(j["a"].list()[2].boolean);
    EXPECT_EQ(j["s"].str(), "x\"\\\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(j["o"].kind, Json::Kind::Object);
    // The first lookup yields the shared null value, the second looks inside that, and num then
    // returns its fallback.
    EXPECT_EQ(j["missing"]["deeper"].num(7), 7);
    EXPECT_TRUE(j["s"].list().empty());
}

TEST(ReportJson, RejectsMalformedInput) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"open", "tru", "1 2", "\"\\q\"",
                            "\"\\u12\"", "-", "\"a\nb\"", "{\"a\":1,}"}) {
        EXPECT_THROW(json_parse(bad), std::runtime_error) << bad;
    }
    // The brackets balance, so depth is the only thing wrong with this text.
    std::string deep(100, '[');
    EXPECT_THROW(json_parse(deep + std::string(100, ']')), std::runtime_error);
}

// Gives each test a fresh run directory and the helpers to fill it and read the page back.
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The running test's name is part of the path, so tests of this fixture do not see each
        // other's files.
        dir_ = fs::temp_directory_path() /
               ("report_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An aborted earlier run may have left files behind, and a stale one would hide the
        // "missing" notes some tests look for.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the bytes exact, which matters for the flash image and the carriage return
    // in the log. The temporary stream closes at the end of the statement, so the file is complete
    // before write_report reads it.
    void put(const fs::path& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // Builds the page anew on each call, so a test can replace an input file and call it again.
    std::string page() {
        write_report(dir_.string());
        std::ifstream f(dir_ / "report.html");
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Moves on by one character after a hit, so overlapping matches would count too; the fragments
    // searched for here do not overlap themselves.
    static size_t count(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

    fs::path dir_;
};

// A failed run: stage 3 logged twice (one band), a co-processor stage, then
// the error stage; a fault at a time and one armed from the start; flash
// meter growth in stage 3 and none for the serial line.
TEST_F(ReportTest, FailedRunShowsItsStagesFaultsAndErrorCode) {
    put("timeline.json",
        R"({"outcome": "error stage", "exit_code": 1, "summary": "update failed <after> stage 3",
      "end_ns": 4000000000,
      "stages": [{"time_ns": 0, "stage": 1, "name": "Loading update manifest", "progress": 0},
                 {"time_ns": 1000000000, "stage": 3, "name": "Writing flash", "progress": 0},
                 {"time_ns": 2000000000, "stage": 3, "name": "Writing flash", "progress": 50},
                 {"time_ns": 2500000000, "stage": 5, "name": "Writing 917 Radio FW", "serial_line": true},
                 {"time_ns": 3000000000, "stage": 13, "name": "Error", "progress": 0}],
      "progress": [{"time_ns": 0, "percent": 0, "status": "Loading", "failed": false},
                   {"time_ns": 3000000000, "percent": 20, "status": "Flash <write> failed\n#[3-50]", "failed": true}]})");
    // The limits hold one row per entry of the timeline's stage list, repeated stages included.
    // Stage 3 spans the second and third entries, so its flash growth runs from the second row to
    // the fourth: 1000000000 - 0 ns.
    put("summary.json", R"({"faults": ["flash-erase:page=4", "hse-css:at=2500"],
      "lines": [{"name": "heap", "text": "100 of 200 bytes at the peak"}],
      "limits": {"names": ["flash"], "at_stages": [[0], [0], [500000000], [1000000000], [3000000000]],
                 "at_end": [3000000000]}})");
    // The number opening a line is its tick in milliseconds, which ties a stage at 1000000000 ns
    // to the line starting with 1000. Colour codes, a CRLF ending and a last line without a
    // newline are mixed in on purpose.
    put("log.txt",
        "\x1b[32m0 [I][Main] boot\x1b[0m\r\n0 [I][UpdWorker] Stage 1, progress 0\n"
        "500 [W][Flash] slow\n1000 [I][UpdWorker] \x1b[0mStage 3, progress 0\n"
        "2000 [I][UpdWorker] Stage 3, progress 50\n2500 [I][UpdWorker] Stage 5, progress 0\n"
        "3000 [E][UpdWorker] Stage 13, progress 0\n[CRASH] "
        "none");
    // Three full pages of 8192 bytes and 100 bytes of a fourth, all 0xFF as in erased flash. The
    // two changed bytes fall in page 1 and, as the file's very last byte, in page 3.
    std::string flash(3 * 8192 + 100, '\xff');
    flash[8192 + 5] = 0;
    flash[3 * 8192 + 99] = 1;
    put("flash.bin", flash);

    std::string html = page();
    EXPECT_NE(html.find("id=\"outcome\" class=\"fail\""), std::string::npos);
    // The code is taken out of the failed status text, where it stands on a second line after the
    // message.
    EXPECT_NE(html.find("<dd id=\"error-code\">#[3-50]</dd>"), std::string::npos);
    EXPECT_NE(html.find("Flash &lt;write&gt; failed"), std::string::npos);
    EXPECT_NE(html.find("update failed &lt;after&gt; stage 3"), std::string::npos);
    EXPECT_EQ(html.find("<after>"), std::string::npos);
    // One band per stage, each linked to its first line in the log by tick.
    EXPECT_EQ(count(html, "class=\"stage-band\""), 4u);
    EXPECT_NE(html.find("<a href=\"#L4\"><rect class=\"stage-band\" data-stage=\"3\""),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"#L7\"><rect class=\"stage-band\" data-stage=\"13\""),
              std::string::npos);
    // Stage 3 took 1.5 s against 1 s of flash work; stage 5's 2 s of flash
    // work would say nothing about a stage bound by the serial line.
    EXPECT_NE(html.find("1.50\u00d7 the flash limit"), std::string::npos);
    EXPECT_EQ(count(html, "the flash limit"), 2u);  // its band's title and the stage table
    // The meter list has no serial line entry, so stage 5 shows this note in the same two places
    // where stage 3 shows its ratio.
    EXPECT_EQ(count(html, "serial line not measured"), 2u);
    EXPECT_NE(html.find("class=\"fault-mark\""), std::string::npos);
    // The fault's at=2500 is in milliseconds and is shown in seconds. The other fault has no time,
    // so it can only be listed.
    EXPECT_NE(html.find("hse-css:at=2500 at 2.500 s"), std::string::npos);
    EXPECT_NE(html.find("<code class=\"fault\">flash-erase:page=4</code>"), std::string::npos);
    EXPECT_EQ(html.find("class=\"reset-mark\""), std::string::npos);
    // Levels coloured, colour codes gone, the unterminated last line kept.
    EXPECT_NE(html.find("<div id=\"L1\" class=\"lv-I\">0 [I][Main] boot</div>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"L3\" class=\"lv-W\">"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"L8\" class=\"lv-C\">[CRASH] none</div>"), std::string::npos);
    // Flash: a partial file still maps its pages; pages 1 and 3 hold data.
    EXPECT_NE(html.find("2 of 4 pages hold data"), std::string::npos);
    // Page 3 starts at 0x08000000 + 3 * 0x2000 = 0x08006000.
    EXPECT_NE(html.find("page 3 at 0x08006000: programmed"), std::string::npos);
    EXPECT_NE(html.find("<th>heap</th><td>100 of 200 bytes at the peak</td>"), std::string::npos);
    EXPECT_NE(html.find("No display pictures"), std::string::npos);
    // No power events: neither marks nor their list.
    EXPECT_EQ(html.find("class=\"power-mark\""), std::string::npos);
    EXPECT_EQ(html.find("<h3>Power events"), std::string::npos);
}

// A co-processor stage is weighed by the serial line alone (the card reads
// feeding it do not add to its limit), any other stage without the line (the
// co-processor talking while the flash is written); each stage shows the
// bytes it moved.
// Power events of either shape are marked and listed in time order, linked to
// their rows.
TEST_F(ReportTest, CoprocStageRatioCountersAndPowerEvents) {
    std::string stages = R"("stages": [
        {"time_ns": 0, "stage": 3, "name": "Writing flash"},
        {"time_ns": 1000000000, "stage": 5, "name": "Writing 917 Radio FW", "serial_line": true},
        {"time_ns": 3000000000, "stage": 6, "name": "Installing 917 Radio FW", "serial_line": true}],
      "progress": [])";
    // Rewrites timeline.json with the same stages but another power list, so both halves of the
    // test share one run.
    auto timeline = [&](const std::string& power) {
        put("timeline.json", R"({"outcome": "reset", "exit_code": 0, "end_ns": 4000000000, )" +
                                 stages + R"(, "power": [)" + power + "]}");
    };
    // The later event comes first, and each uses its own time unit: 2500000 microseconds is 2.5 s,
    // 500000000 nanoseconds is 0.5 s.
    timeline(R"({"t_us": 2500000, "kind": "battery_state", "state": "Low"},
                {"time_ns": 500000000, "event": "charge phase Fast"})");
    // Stage 5 lasts 2 s while the serial line grows by 1.9 - 0.3 = 1.6 s, hence 1.25. Its 0.6 s of
    // card time must stay out: 2 / 2.2 would fall below 1.
    put("summary.json", R"({"limits": {"names": ["flash", "card", "serial line"],
        "at_stages": [[0, 0, 0], [800000000, 0, 300000000], [800000000, 600000000, 1900000000]],
        "at_end": [800000000, 600000000, 1910000000]},
      "counters": {"names": ["bytes to the co-processor", "bytes from the co-processor"],
        "at_stages": [[0, 0], [0, 0], [18432, 300]], "at_end": [18432, 310]}})");

    std::string html = page();
    // The flash worked 0.8 s of this 1 s stage. The 0.3 s of serial line time is ignored, and the
    // last cell is empty because neither counter grew.
    EXPECT_NE(html.find("<td>1.25\u00d7 the flash limit</td><td></td>"), std::string::npos);
    EXPECT_NE(html.find("<td>1.25\u00d7 the serial line limit</td><td>bytes to the "
                        "co-processor: 18432, bytes from the co-processor: 300</td>"),
              std::string::npos);
    // 10 ms of line time in a second of waiting for the install.
    EXPECT_NE(html.find("<td>100.00\u00d7 the serial line limit</td><td>bytes from the "
                        "co-processor: 10</td>"),
              std::string::npos);
    EXPECT_EQ(count(html, "class=\"power-mark\""), 2u);
    // The row numbers follow time, not the file's order: the event written first in the list
    // becomes P2.
    EXPECT_NE(html.find("<a href=\"#P2\"><line class=\"power-mark\" x1=\"675.00\""),
              std::string::npos);
    EXPECT_NE(html.find("<tr id=\"P1\"><td class=\"num\">0.500</td><td>charge phase Fast</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr id=\"P2\"><td class=\"num\">2.500</td><td>battery_state Low</td>"),
              std::string::npos);

    // Thousands of events: the first ones are marked and listed, with a note.
    std::string many;
    // Events one millisecond apart, all within the run's 4 s, so only the cap can drop any of
    // them.
    for (size_t i = 0; i < kMaxPowerEvents + 5; ++i) {
        many += (i ? "," : "") + std::string("{\"time_ns\": ") + std::to_string(i * 1000000) +
                ", \"event\": \"charge phase Fast\"}";
    }
    timeline(many);
    html = page();
    EXPECT_EQ(count(html, "class=\"power-mark\""), kMaxPowerEvents);
    EXPECT_EQ(count(html, "<tr id=\"P"), kMaxPowerEvents);
    EXPECT_NE(html.find(std::to_string(kMaxPowerEvents + 5) + " events; the first " +
                        std::to_string(kMaxPowerEvents) + " are listed"),
              std::string::npos);
}

TEST_F(ReportTest, FilmstripKeepsPicturesInsideFramesAndCapsLargeRuns) {
    put("timeline.json",
        R"({"outcome": "reset", "exit_code": 0, "summary": "ok", "end_ns": 1000000000, "stages": [], "progress": []})");
    // The first entry points at a file outside the frames directory and the second at one that was
    // not written. Both must give a note and no picture.
    std::string index = R"({"frames": [{"display": "back", "file": "../flash.bin", "time_ns": 0},
                                       {"display": "back", "file": "gone.png", "time_ns": 0})";
    // Three times the cap, so the strip has to thin the pictures out rather than show them all.
    size_t n = kMaxFilmstripFrames * 3;
    for (size_t i = 0; i < n; ++i) {
        std::string name = "front-" + std::to_string(i) + ".png";
        // The content is no real PNG; the page refers to pictures by path, so existing files are
        // enough.
        put(fs::path("frames") / name, "png");
        index += ",{\"display\": \"front\", \"file\": \"" + name +
                 "\", \"time_ns\": " + std::to_string(i * 1000000) + "}";
    }
    put(fs::path("frames") / "index.json", index + "]}");

    std::string html = page();
    // The closing quote matters: the note below prints the same path as text, and only its use as
    // an attribute value is ruled out.
    EXPECT_EQ(html.find("../flash.bin\""), std::string::npos);
    EXPECT_NE(html.find("frames/index.json names a picture outside frames/: ../flash.bin"),
              std::string::npos);
    EXPECT_NE(html.find("frames/gone.png is missing"), std::string::npos);
    // Counts the strip's pictures over both displays; the two bad entries of the other display add
    // nothing.
    EXPECT_EQ(count(html, "loading=\"lazy\""), kMaxFilmstripFrames);
    EXPECT_NE(html.find(std::to_string(kMaxFilmstripFrames) + " shown"), std::string::npos);
    // The first and the last picture are in the strip; the last is also shown large.
    EXPECT_NE(html.find("src=\"frames/front-0.png\" loading"), std::string::npos);
    std::string last = "front-" + std::to_string(n - 1) + ".png";
    EXPECT_NE(html.find("class=\"last-picture\" src=\"frames/" + last), std::string::npos);
    EXPECT_NE(html.find("src=\"frames/" + last + "\" loading"), std::string::npos);
    EXPECT_NE(html.find("class=\"reset-mark\""), std::string::npos);
    EXPECT_NE(html.find("id=\"outcome\" class=\"ok\""), std::string::npos);
    EXPECT_NE(html.find("log.txt is missing"), std::string::npos);
}

TEST_F(ReportTest, LongLogIsCappedButKeepsTheStageLines) {
    // With 8000 lines the stage line is number 4001, well outside the 2000 kept at either end, so
    // only its link from the timeline can save it.
    size_t n = kMaxLogLines * 2;
    std::string log;
    for (size_t i = 0; i < n; ++i) {
        // One line a millisecond; the stage begins with the middle one.
        log += std::to_string(i) + (i == n / 2 ? " [I][UpdWorker] Stage 2, progress 0\n"
                                               : " [D][X] line " + std::to_string(i) + "\n");
    }
    put("log.txt", log);
    put("timeline.json",
        R"({"outcome": "time limit", "exit_code": 3, "summary": "", "end_ns": 9000000000,
      "stages": [{"time_ns": )" +
            std::to_string(n / 2 * 1000000) +
            R"(, "stage": 2, "name": "Checking DFU file"}], "progress": []})");

    std::string html = page();
    // The two kept halves plus the one linked stage line: 2000 + 2000 + 1.
    EXPECT_EQ(count(html, "<div id=\"L"), kMaxLogLines + 1);
    EXPECT_NE(html.find("<div id=\"L" + std::to_string(n / 2 + 1) + "\" class=\"lv-I\">"),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"#L" + std::to_string(n / 2 + 1) + "\"><rect"),
              std::string::npos);
    // 8000 - 4000 - 1 = 3999 lines go: 2000 before the stage line and 1999 after it, which is why
    // there are two gaps.
    EXPECT_NE(html.find(std::to_string(n - kMaxLogLines - 1) + " in the middle are left out"),
              std::string::npos);
    EXPECT_EQ(count(html, "class=\"gap\""), 2u);
    // A time limit counts neither as success nor as failure, so the outcome gets a third class.
    EXPECT_NE(html.find("id=\"outcome\" class=\"other\""), std::string::npos);
    EXPECT_NE(html.find("device-time limit passed"), std::string::npos);
}

TEST_F(ReportTest, MissingOrBrokenTimelineIsAnError) {
    try {
        // The directory holds nothing but an empty frames folder here, so the required file is
        // missing and the error has to name it.
        write_report(dir_.string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("timeline.json"), std::string::npos);
    }
    put("timeline.json", "{\"stages\": [");
    EXPECT_THROW(write_report(dir_.string()), std::runtime_error);
    // Neither failed call may leave a page behind that could be taken for a finished report.
    EXPECT_FALSE(fs::exists(dir_ / "report.html"));
    // A broken optional file is noted, not fatal.
    put("timeline.json", R"({"power": [{"event": "VBUS 0 mV"}]})");
    put("summary.json", "{");
    // Two erase counts against one program count: well-formed JSON, but the lists do not cover the
    // same pages.
    put("flash_pages.json", R"({"erases": [1, 0], "programs": [1]})");
    std::string html = page();
    EXPECT_NE(html.find("summary.json could not be read"), std::string::npos);
    // This timeline has neither stages nor an outcome and its one event carries no time, yet the
    // page is still built and counts the event in a note.
    EXPECT_NE(html.find("1 power events in timeline.json have no time"), std::string::npos);
    EXPECT_NE(html.find("flash_pages.json does not give an erase and a program count"),
              std::string::npos);
}

}  // namespace
}  // namespace sim::front
