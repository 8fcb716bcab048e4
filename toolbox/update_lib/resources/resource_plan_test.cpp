// The resource plan against a FAT32 card prepared with mtools (attributes,
// a nearly full volume, a stale free-count hint), through the real storage
// service; and the unpacking's report of a full volume.
#include "toolbox/update_lib/resources/resource_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "storage_board.h"
#include "toolbox/tar/tar_archive.h"

namespace {

using storage_test::shell;

constexpr const char* kArchive = "/ext/update/pkg/res.tar";

// A 64 MiB FAT32 main volume, made once.
const std::string& fat_card() {
    static const std::string image = [] {
        std::string path = storage_test::temp_path("plan_card.img");
        storage_test::CardLayout layout;
        layout.main = storage_test::Fs::Fat32;
        storage_test::make_card(path, layout);
        return path;
    }();
    return image;
}

// A ustar archive of `entries`: "dir/" for a folder, "name=SIZE" for a file.
std::string make_tar(const std::vector<std::string>& entries) {
    const std::string path = storage_test::temp_path("plan.tar");
    std::string command =
        "python3 -c \"import io,sys,tarfile\n"
        "t=tarfile.open(sys.argv[1],'w',format=tarfile.USTAR_FORMAT)\n"
        "for e in sys.argv[2:]:\n"
        "  n,_,s=e.partition('=')\n"
        "  i=tarfile.TarInfo(n.rstrip('/'))\n"
        "  i.type=tarfile.DIRTYPE if n.endswith('/') else tarfile.REGTYPE\n"
        "  i.size=int(s or 0)\n"
        "  t.addfile(i,io.BytesIO(b'r'*i.size))\n"
        "t.close()\" " +
        path;
    for (const std::string& e : entries)
        command += " '" + e + "'";
    shell(command);
    return path;
}

struct Case {
    const char* name;
    std::vector<std::string> archive;
    // Shell commands on the card; %s is the mtools image of /ext.
    std::vector<std::string> prepare;
    const char* old_manifest;  // text of /ext/Manifest, or null
    ResourcePlanResult expected;
};

// A copy of the card with the case's archive, manifest and preparations.
std::string prepare_card(const Case& c) {
    const std::string image = storage_test::temp_path("plan_case.img");
    shell("cp --sparse=always " + fat_card() + " " + image);
    const std::string ext = storage_test::mtools_image(image, 2);
    shell("mmd -i " + ext + " ::/update ::/update/pkg");
    shell("mcopy -i " + ext + " " + make_tar(c.archive) + " ::/update/pkg/res.tar");
    if (c.old_manifest != nullptr) {
        const std::string manifest = storage_test::temp_path("Manifest");
        std::ofstream(manifest) << c.old_manifest;
        shell("mcopy -i " + ext + " " + manifest + " ::/Manifest");
    }
    for (std::string command : c.prepare) {
        for (size_t at = command.find("%s"); at != std::string::npos;
             at = command.find("%s", at + ext.size())) {
            command.replace(at, 2, ext);
        }
        shell(command);
    }
    return image;
}

ResourcePlanResult check(const std::string& image, std::string* log) {
    ResourcePlanResult result = ResourcePlanStorageError;
    storage_test::BoardConfig config;
    config.image = image;
    auto run = storage_test::run(config, [&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        if (tar_archive_open(archive, kArchive, TarOpenModeRead)) {
            const ResourcePlanReserved reserved[] = {{"/ext/.sys_update.txt", false},
                                                     {"/ext/update/pkg", true}};
            const ResourcePlanParams params = {"/ext", "/ext/Manifest", reserved, 2};
            result = resource_plan_check(storage, archive, &params);
        }
        tar_archive_free(archive);
    });
    *log = run.log;
    return result;
}

// Fills the volume with a file, leaving `leave_kib` free.
std::string fill(const char* name, int leave_kib) {
    return "f=$(mktemp) && free=$(mdir -i %s :: | sed -n 's/ bytes free//p' | tr -d ' ') && "
           "truncate -s $((free - " +
           std::to_string(leave_kib) + " * 1024)) $f && mcopy -i %s $f ::/" + name + " && rm $f";
}

// Writes a free-count hint into the FSInfo sector claiming all but one
// cluster free (a value the library would take as it is).
constexpr const char* kStaleHint =
    "python3 -c \"import struct,sys\n"
    "p,o=sys.argv[1].split('@@');o=int(o);f=open(p,'r+b');f.seek(o);b=f.read(512)\n"
    "bps,spc,res,nf,tot,fsz=struct.unpack_from('<H',b,11)+(b[13],)+struct.unpack_from('<H',b,14)+("
    "b[16],)"
    "+struct.unpack_from('<II',b,32)\n"
    "f.seek(o+struct.unpack_from('<H',b,48)[0]*bps+488);f.write(struct.pack('<I',(tot-res-nf*fsz)//"
    "spc-1))\" %s";

TEST(ResourcePlan, CasesOnAFat32Volume) {
    const char* old = "V:1\nT:0\nD:old\nF:00000000000000000000000000000000:3000000:old/big.bin\n";
    const Case cases[] = {
        {"fits", {"a/", "a/x.bin=5000", "b.txt=3"}, {}, nullptr, ResourcePlanOk},
        {"undeclared folders", {"a/b/c/x.bin=5000"}, {}, nullptr, ResourcePlanOk},
        {"overwrites an existing file",
         {"b.txt=3"},
         {"echo hi > /tmp/b.txt && mcopy -i %s /tmp/b.txt ::/b.txt"},
         nullptr,
         ResourcePlanOk},
        {"read-only file in the way",
         {"b.txt=3"},
         {"echo hi > /tmp/b.txt && mcopy -i %s /tmp/b.txt ::/b.txt", "mattrib -i %s +r ::/b.txt"},
         nullptr,
         ResourcePlanPathBlocked},
        {"read-only old resource elsewhere",
         {"b.txt=3"},
         {"echo hi > /tmp/o.txt && mcopy -i %s /tmp/o.txt ::/o.txt", "mattrib -i %s +r ::/o.txt"},
         "F:00000000000000000000000000000000:3:o.txt\n",
         ResourcePlanOk},
        {"file where a folder goes",
         {"a/x.bin=1"},
         {"echo hi > /tmp/a && mcopy -i %s /tmp/a ::/a"},
         nullptr,
         ResourcePlanPathBlocked},
        {"old file where a folder goes",
         {"a/x.bin=1"},
         {"echo hi > /tmp/a && mcopy -i %s /tmp/a ::/a"},
         "F:00000000000000000000000000000000:3:a\n",
         ResourcePlanOk},
        {"folder where a file goes", {"a=1"}, {"mmd -i %s ::/a"}, nullptr, ResourcePlanPathBlocked},
        {"invalid name", {"a<b.txt=1"}, {}, nullptr, ResourcePlanArchiveRefused},
        {"name with a control character", {"a\tb.txt=1"}, {}, nullptr, ResourcePlanArchiveRefused},
        // One file on FAT: the later entry overwrites the earlier one.
        {"names differing in case or trailing dots",
         {"a.txt=3", "A.TXT.=5"},
         {},
         nullptr,
         ResourcePlanOk},
        {"a file and a folder of one FAT name",
         {"x=1", "X./y=1"},
         {},
         nullptr,
         ResourcePlanArchiveRefused},
        {"pointer file", {".SYS_UPDATE.TXT=1"}, {}, nullptr, ResourcePlanArchiveRefused},
        {"inside the package", {"update/pkg/x/=0"}, {}, nullptr, ResourcePlanArchiveRefused},
        {"the package folder itself", {"update/", "update/pkg/"}, {}, nullptr, ResourcePlanOk},
        {"nearly full", {"x.bin=200000"}, {fill("filler.bin", 100)}, nullptr, ResourcePlanNoSpace},
        {"fits once the old resources go",
         {"x.bin=200000"},
         {"mmd -i %s ::/old",
          "f=$(mktemp) && truncate -s 3000000 $f && mcopy -i %s $f ::/old/big.bin",
          fill("filler.bin", 100)},
         old,
         ResourcePlanOk},
        // The FSInfo sector claims everything is free: the count must not trust it.
        {"stale free-count hint",
         {"x.bin=200000"},
         {fill("filler.bin", 100), kStaleHint},
         nullptr,
         ResourcePlanNoSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(check(prepare_card(c), &log), c.expected) << log;
    }
}

// A volume that runs full part way through a file says so, not "OK".
TEST(ResourcePlan, UnpackingOntoAFullVolumeReportsNoSpace) {
    Case c = {"full", {"x.bin=400000"}, {fill("filler.bin", 100)}, nullptr, ResourcePlanNoSpace};
    storage_test::BoardConfig config;
    config.image = prepare_card(c);
    bool unpacked = true;
    auto run = storage_test::run(config, [&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, kArchive, TarOpenModeRead));
        unpacked = tar_archive_unpack_to(archive, "/ext", nullptr);
        tar_archive_free(archive);
    });
    EXPECT_FALSE(unpacked);
    EXPECT_NE(run.log.find("Failed to write '/ext/x.bin': no space left on the volume"),
              std::string::npos)
        << run.log;
}

}  // namespace
