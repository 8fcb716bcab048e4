/*
 * Checks cleaning, joining and splitting of paths on the simulated device. One string is reused as
 * input and output throughout, so each call has to replace or edit what the step before left
 * there.
 */
#include "toolbox/path.h"

#include <gtest/gtest.h>

#include "toolbox/firmware_testing.h"

namespace {

std::string str(const KeloString* s) {
    return kelo_string_get_cstr(s);
}

TEST(Path, JoinSplitAndClean) {
    toolbox_test::on_device([] {
        KeloString* s = kelo_string_alloc_set_str(" /ext/dir/// \t");
        path_cleanup(s);
        EXPECT_EQ(str(s), "/ext/dir");
        kelo_string_set_str(s, "/");
        path_cleanup(s);
        EXPECT_EQ(str(s), "");

        kelo_string_set_str(s, "/ext/");
        path_append(s, "  /dir/file/ ");
        EXPECT_EQ(str(s), "/ext/dir/file");
        // A part that is empty after cleaning still adds the separator.
        kelo_string_set_str(s, "/ext");
        path_append(s, " / ");
        EXPECT_EQ(str(s), "/ext/");

        path_extract_dirname("/ext/update/pkg/update.json", s);
        EXPECT_EQ(str(s), "/ext/update/pkg");
        path_extract_dirname("/manifest.json", s);
        EXPECT_EQ(str(s), "");
        path_extract_dirname("update.json", s);  // no "/": the whole path
        EXPECT_EQ(str(s), "update.json");

        // The second part's leading "/" must not give a double one.
        path_concat("/ext/update/pkg", "/fw/firmware.dfu", s);
        EXPECT_EQ(str(s), "/ext/update/pkg/fw/firmware.dfu");
        kelo_string_free(s);
    });
}

}  // namespace
