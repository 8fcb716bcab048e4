// The card tool as users run it: the device layout it makes passes the real
// tools, trees round-trip, and every failure is one line with its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "../../lib/fatfs/testing/peers.h"

namespace {

using namespace fat_testing;

// The arguments are pasted into the command line as they stand, so a caller whose name may hold
// spaces or non-ASCII letters wraps it in quote() itself.
RunResult tool(const std::string& args) {
    return run(std::string(CARDTOOL) + " " + args);
}

// Each test runs with a fixture object of its own, so it gets its own temporary directory and no
// image is carried over from another test.
class CardTool : public testing::Test {
  protected:
    TempDir tmp;
    // Only a path: no file exists there until a test runs "create". It must stay declared after
    // tmp, because members are initialised in declaration order and this one reads tmp.
    std::string card = tmp / "card.img";
};

TEST_F(CardTool, CreateMakesTheDeviceLayoutThatTheToolsAccept) {
    auto r = tool("create " + card + " 300M");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(std::filesystem::file_size(card), 300ull << 20);
    r = run("sfdisk -d " + card);
    // The dump pads its numbers, so the spaces are part of the match. In 512-byte sectors the
    // first partition starts at 1 MiB and takes 256 MiB, hence 2048 + 524288 = 526336 for the next
    // start. The second takes the remaining 43 MiB: 526336 + 88064 = 614400 sectors, which is
    // exactly 300 MiB.
    EXPECT_NE(r.out.find("start=        2048, size=      524288, type=7"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("start=      526336, size=       88064, type=7"), std::string::npos)
        << r.out;
    const std::pair<uint64_t, uint64_t> parts[] = {{2048, 524288}, {526336, 88064}};
    for (auto [start, count] : parts) {
        const std::string p = tmp / "p.img";
        // The two iflag values make skip and count byte numbers while the copy still runs in 1 MiB
        // blocks; for the first partition skip is 2048 * 512 = 1048576. dd truncates its output,
        // so the smaller second partition leaves no tail of the first in the reused p.img.
        ASSERT_EQ(run("dd if=" + card + " of=" + p +
                      " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(start * 512) +
                      " count=" + std::to_string(count * 512) + " conv=sparse status=none")
                      .rc,
                  0);
        // With -n the checker only reports and repairs nothing, so a zero exit speaks for the
        // image as the tool wrote it.
        r = run("fsck.exfat -n " + p);
        EXPECT_EQ(r.rc, 0) << r.out;
        r = run("exfatlabel " + p);
        EXPECT_NE(r.out.find("Vantrel SD"), std::string::npos) << r.out;
    }
    r = tool("info " + card);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("/bkp exFAT label=\"Vantrel SD\" total="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/ext exFAT label=\"Vantrel SD\" total="), std::string::npos) << r.out;
}

TEST_F(CardTool, TreesRoundTripWithTheirNames) {
    // The second partition again starts at sector 526336 (257 MiB), so this size leaves it 23 MiB.
    ASSERT_EQ(tool("create " + card + " 280M").rc, 0);
    const std::string in = tmp / "in";
    // The four files cover non-ASCII letters, a file without contents, nested directories and
    // spaces in a name. The 1 MiB file shows up below as 1048576.
    write_host(in + "/Grüße café.txt", "umlauts");
    write_host(in + "/empty", "");
    write_host(in + "/deep/er/still/x.bin", std::string(1 << 20, 'x'));
    write_host(in + "/a long file name with spaces.dat", "spaces");
    // The target does not exist yet, so the tree takes the name "update" and its contents land
    // directly below it, not in update/in.
    auto r = tool("put " + card + " " + in + " /ext/update");
    ASSERT_EQ(r.rc, 0) << r.out;
    // The missing directories on the way are created, and the trailing slash makes the last one a
    // directory too: the file keeps its own name inside it, as the listing below shows.
    r = tool("put " + card + " " + quote(in + "/empty") + " /bkp/made/on/the/way/");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = tool("ls " + card + " /ext -r");
    // The whole output is compared, so column width, the slash after directories and the row order
    // all count. The order is not a plain name sort: "Grüße" stands before "a long" here but after
    // "a/" in the later listing.
    EXPECT_EQ(r.out,
              "           0 update/\n"
              "           7 update/Grüße café.txt\n"
              "           6 update/a long file name with spaces.dat\n"
              "           0 update/deep/\n"
              "           0 update/deep/er/\n"
              "           0 update/deep/er/still/\n"
              "     1048576 update/deep/er/still/x.bin\n"
              "           0 update/empty\n");
    r = tool("ls " + card + " /bkp/made/on/the/way");
    EXPECT_EQ(r.out, "           0 empty\n");
    r = tool("get " + card + " /ext/update " + tmp / "out");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(run("diff -r " + in + " " + tmp / "out").rc, 0);
    // A file into an existing directory keeps its name; get into a directory too.
    ASSERT_EQ(tool("put " + card + " " + quote(in + "/Grüße café.txt") + " /ext").rc, 0);
    // The lookup ignores case, for ü and é as well, and the host file gets the name stored on the
    // card and not the spelling typed here.
    ASSERT_EQ(tool("get " + card + " " + quote("/ext/grüße CAFÉ.txt") + " " + tmp.path()).rc, 0);
    EXPECT_EQ(read_host(tmp / "Grüße café.txt"), "umlauts");
    ASSERT_EQ(tool("rm " + card + " /ext/update -r").rc, 0);
    ASSERT_EQ(tool("mkdir " + card + " /ext/a/b").rc, 0);
    EXPECT_EQ(tool("ls " + card + " /ext -r").out,
              "           0 a/\n           0 a/b/\n           7 Grüße café.txt\n");
    // The result is still a sound volume.
    const std::string p = tmp / "p.img";
    // Without a count the copy runs to the end of the image, which works because the second
    // partition is the last one.
    ASSERT_EQ(run("dd if=" + card + " of=" + p + " bs=1M iflag=skip_bytes skip=" +
                  std::to_string(526336ull * 512) + " conv=sparse status=none")
                  .rc,
              0);
    r = run("fsck.exfat -n " + p);
    EXPECT_EQ(r.rc, 0) << r.out;
}

TEST_F(CardTool, FailuresAreOneLineWithTheirExitCode) {
    ASSERT_EQ(tool("create " + card + " 280M").rc, 0);
    // Gives /ext/full an entry, so that the plain "rm" below meets a directory that is not empty.
    ASSERT_EQ(tool("mkdir " + card + " /ext/full/of").rc, 0);
    write_host(tmp / "日本.txt", "x");
    struct Case {
        std::string args;
        int rc;
        const char* message;  // Start of the line after "cardtool: ".
    };
    // All cases share one card and each has to fail. "/extra" checks that the volume is matched as
    // a whole path component: it begins with the letters of /ext but is not under it.
    const Case cases[] = {
        {"create " + card + " 280M", 1, "card.img: exists (use --force)"},
        {"create " + tmp / "small.img" + " 100M", 1, "the device layout needs at least"},
        {"create " + tmp / "odd.img" + " 1000", 1, "size must be a non-zero multiple of 512 bytes"},
        {"create " + tmp / "x.img" + " 12X", 1, "not a size: 12X"},
        {"put " + card + " " + tmp / "missing" + " /ext/x", 1,
         "missing: no such file or directory"},
        {"put " + card + " " + quote(tmp / "日本.txt") + " /ext", 1,
         "name has a character outside code page 437"},
        {"put " + card + " " + card + " /data/x", 1, "card paths start with /ext or /bkp: /data/x"},
        {"put " + card + " " + card + " /extra", 1, "card paths start with /ext or /bkp: /extra"},
        {"get " + card + " /ext/nothing " + tmp / "x", 1,
         "/ext/nothing: no such file or directory"},
        {"rm " + card + " /ext/full", 1, "/ext/full: directory not empty (use -r)"},
        {"rm " + card + " /ext", 1, "/ext: a volume cannot be removed"},
        {"ls " + tmp / "none.img" + " /ext", 1, "none.img: No such file or directory"},
        {"ls " + card + " /ext/a*b", 1, "/ext/a*b: invalid name"},
    };
    for (const Case& c : cases) {
        const auto r = tool(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args;
        EXPECT_NE(r.out.find(std::string("cardtool: ")), std::string::npos) << c.args;
        // Searched for and not compared from the start, since the temporary directory's changing
        // path may stand before the file name in the message.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << "\n" << r.out;
    }
    // A blank card has no file system to use.
    ASSERT_EQ(tool("create " + tmp / "blank.img" + " 1M --blank").rc, 0);
    // The string constructor with a count is needed here, as a literal would end at its first zero
    // byte.
    EXPECT_EQ(read_host(tmp / "blank.img"), std::string(1 << 20, '\0'));
    auto r = tool("ls " + tmp / "blank.img" + " /ext");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("/ext: no FAT or exFAT file system"), std::string::npos) << r.out;
}

TEST_F(CardTool, UsageErrorsExit64) {
    // In turn: no command, no image, no size, an unknown command, no card path, an unknown option,
    // one path too few and one argument too many. No x.img is made here, yet 64 is expected and
    // not the 1 of a missing image, so the arguments have to be checked before the image is
    // opened.
    for (const char* args : {"", "create", "create x.img", "frob x.img", "ls x.img",
                             "ls x.img /ext -x", "put x.img a", "info x.img extra"}) {
        const auto r = tool(args);
        EXPECT_EQ(r.rc, 64) << args;
        EXPECT_NE(r.out.find("usage: cardtool COMMAND IMAGE [ARGS]"), std::string::npos) << args;
    }
    // Help that was asked for is a success, unlike the usage text after a mistake.
    EXPECT_EQ(tool("--help").rc, 0);
}

}  // namespace
