// The update task's progress arithmetic and error texts, on the simulated CPU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_test.h"
#include "update_task_i.h"

namespace {

// Checks the weighted percentages, the status texts and the error table by driving
// update_task_set_progress on a bare task. A fixture supplies the status string and a callback
// that records each report, then sets groups and total the way a loaded manifest would. The test
// bodies run inside a simulated thread, and the expected figures follow from the stage weights, so
// a changed weight needs new figures here.
struct Report {
    std::string status;
    uint8_t progress;
    bool failed;
};

// The callback context points at the fixture itself, so a fixture must stay where it was built.
// Only the status string and the callback are set; the other task pointers stay null, which the
// progress code does not touch.
struct Fixture {
    UpdateTask task{};
    std::vector<Report> reports;

    explicit Fixture(UpdateTaskStageGroup groups) {
        task.state.status = kelo_string_alloc();
        task.status_change_cb = [](const char* status, uint8_t progress, bool failed,
                                   void* context) {
            static_cast<Fixture*>(context)->reports.push_back({status, progress, failed});
        };
        task.status_change_cb_state = this;
        // Called while the total is still 0, so the first report shows the fixed 1 percent; groups
        // and total are filled in only afterwards.
        update_task_set_progress(&task, UpdateTaskStageReadManifest, 0);
        task.state.groups = groups;
        task.state.total_progress_points = update_task_total_points(groups);
    }
    ~Fixture() { kelo_string_free(task.state.status); }

    // Enters the stage at 0 first, which computes the completed points, then moves within it. Each
    // call therefore adds two reports.
    uint8_t at(UpdateTaskStage stage, uint8_t progress) {
        update_task_set_progress(&task, stage, 0);
        update_task_set_progress(&task, UpdateTaskStageProgress, progress);
        return task.state.overall_progress;
    }
};

// The Misc group is left out, so the weight of 1 on the completed and error stages is not part of
// the total.
constexpr UpdateTaskStageGroup kAll = UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                      UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917 |
                                      UpdateTaskStageGroupResources;

// The outcome is asserted as well, so a body that ends the simulation in another way fails with
// the log attached.
void run(const std::function<void()>& body) {
    kelo_test::RunResult result = kelo_test::run_in_thread(body);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
}

TEST(UpdateTaskProgress, TotalsOfEachPackageShape) {
    run([] {
        // 24 for firmware, 254 and 124 for the two 917 groups and 25 for resources.
        EXPECT_EQ(update_task_total_points(kAll), 427u);
        EXPECT_EQ(
            update_task_total_points(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware),
            24u);
        EXPECT_EQ(
            update_task_total_points(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupResources),
            25u);
        EXPECT_EQ(
            update_task_total_points(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                     UpdateTaskStageGroupResources),
            49u);
        // The prepare group has no weight; with such a total the overall percentage would stay at
        // 1.
        EXPECT_EQ(update_task_total_points(UpdateTaskStageGroupPrepare), 0u);
    });
}

TEST(UpdateTaskProgress, WeightedOverallPercentage) {
    run([] {
        Fixture f(kAll);
        EXPECT_EQ(f.reports.front().progress, 1) << "before the manifest is read";
        EXPECT_EQ(f.at(UpdateTaskStageFlashWrite, 50), 3);
        // All three firmware stages are done: 24 * 100 / 427 = 5.
        EXPECT_EQ(f.at(UpdateTaskStage917RadioWrite, 0), 5);
        // 409 points lie before the unpack stage and 99 * 18 / 100 = 17 are added, so 426 * 100 /
        // 427 = 99.
        EXPECT_EQ(f.at(UpdateTaskStageResourcesFileUnpack, 99), 99);
        update_task_set_progress(&f.task, UpdateTaskStageCompleted, 100);
        EXPECT_EQ(f.task.state.overall_progress, 99) << "completion keeps the last percentage";
        EXPECT_EQ(f.reports.back().status, "Restarting...");
        EXPECT_FALSE(f.reports.back().failed);
    });
}

TEST(UpdateTaskProgress, SkippedCleanupStagesCountAsDone) {
    run([] {
        Fixture f(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupResources);
        // Straight from the manifest to the unpack stage: 3 + 4 of 25 points done.
        EXPECT_EQ(f.at(UpdateTaskStageResourcesFileUnpack, 0), 28);
    });
}

TEST(UpdateTaskProgress, ErrorTextCarriesStageAndPercentOnce) {
    run([] {
        Fixture f(kAll);
        // The fixture is still in the manifest stage, where 60 is the upper bound of the "No DFU
        // file" row.
        update_task_set_progress(&f.task, UpdateTaskStageProgress, 60);
        update_task_set_progress(&f.task, UpdateTaskStageError, 0);
        EXPECT_EQ(f.reports.back().status, "No DFU file\n#[1-60]");
        EXPECT_TRUE(f.reports.back().failed);
        EXPECT_EQ(f.task.state.stage_progress, 60) << "the error keeps the failing percentage";
        // The number of reports shows that the repeated error returns before the callback, not
        // just that the text stays the same.
        const size_t count = f.reports.size();
        update_task_set_progress(&f.task, UpdateTaskStageError, 0);
        EXPECT_EQ(f.reports.size(), count) << "a second failure changes nothing";
        EXPECT_EQ(kelo_string_get_cstr(f.task.state.status), std::string("No DFU file\n#[1-60]"));
    });
}

TEST(UpdateTaskProgress, PercentOfLargeArchives) {
    run([] {
        // 30 MiB of a 32 MiB archive: a 32-bit product would have wrapped.
        EXPECT_EQ(update_task_percent_of(30u << 20, (32u << 20) + 1), 93);
        // The whole here is 2^32 + 1 and does not fit in 32 bits, so both arguments must be
        // 64-bit. 4000 / 4096 is 97.6 percent and rounds down.
        EXPECT_EQ(update_task_percent_of(uint64_t{4000} << 20, (uint64_t{4096} << 20) + 1), 97);
        EXPECT_EQ(update_task_percent_of(2, 4), 50);
        // A part larger than the whole is held at 100.
        EXPECT_EQ(update_task_percent_of(5, 4), 100);
    });
}

// Tries the edges of the rows, where a shifted bound would show, and gaps that must give the
// fallback text, such as manifest percentage 100. At validate percentage 1 two rows match, and the
// earlier one must win.
TEST(UpdateTaskProgress, ErrorMessageTable) {
    run([] {
        struct Case {
            UpdateTaskStage stage;
            uint8_t percent;
            const char* text;
        } cases[] = {
            {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
            {UpdateTaskStageReadManifest, 20, "Manifest pointer error"},
            {UpdateTaskStageReadManifest, 80, "No Radio file"},
            {UpdateTaskStageReadManifest, 81, "SD card error"},
            {UpdateTaskStageReadManifest, 90, "No space for resources"},
            {UpdateTaskStageReadManifest, 96, "Bad resource archive"},
            {UpdateTaskStageReadManifest, 97, "Resource path blocked"},
            {UpdateTaskStageReadManifest, 100, "Unknown error"},
            {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"},
            {UpdateTaskStageValidateDFUImage, 50, "DFU file read error"},
            {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
            {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
            {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
            {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
            {UpdateTaskStage917Install, 11, "Unknown error"},
            {UpdateTaskStage917Install, 10, "917 FW write: error"},
            {UpdateTaskStageResourcesFileUnpack, 100, "SD I/O error"},
            {UpdateTaskStageCompleted, 0, "Unknown error"},
        };
        for (const Case& c : cases) {
            // Compares the characters, not the pointers, and the message names stage and
            // percentage because the loop alone would not show which case failed.
            EXPECT_STREQ(update_task_get_error_message(c.stage, c.percent), c.text)
                << "stage " << int(c.stage) << " at " << int(c.percent);
        }
    });
}

}  // namespace
