// cardtool: makes and fills SD card images for the simulated device.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 64;

// Goes to stdout for --help and to stderr for usage errors. The flags and argument counts listed
// here have to agree with the split calls in main.
const char kUsage[] =
    "usage: cardtool COMMAND IMAGE [ARGS]\n"
    "\n"
    "  create IMAGE SIZE [--blank] [--force]\n"
    "      Make a card image of SIZE bytes (suffix K, M or G). Without --blank it is\n"
    "      laid out as the device does it: an MBR, partition 1 of 0x80000 sectors\n"
    "      (/bkp) and partition 2 of the rest (/ext), both exFAT, labelled \"Vantrel SD\".\n"
    "      --blank leaves it all zeros. An existing IMAGE is kept unless --force.\n"
    "  put IMAGE HOST_PATH CARD_PATH\n"
    "      Copy a host file or directory (recursively) to CARD_PATH; missing card\n"
    "      directories are made, a file goes inside an existing card directory.\n"
    "  get IMAGE CARD_PATH HOST_PATH\n"
    "      Copy a card file or directory (recursively) to the host.\n"
    "  ls IMAGE CARD_PATH [-r]\n"
    "      List a directory: size and name per line, directories end in '/'.\n"
    "  rm IMAGE CARD_PATH [-r]\n"
    "      Remove a file or an empty directory; -r removes a whole tree.\n"
    "  mkdir IMAGE CARD_PATH\n"
    "      Make a directory and any missing parents.\n"
    "  info IMAGE\n"
    "      Type, label, total and free bytes of both volumes.\n"
    "\n"
    "CARD_PATH starts with /ext (partition 2) or /bkp (partition 1). Names are\n"
    "UTF-8 on the host and code page 437 on the card.\n"
    "Exit status: 0 success, 1 error (one line on stderr), 64 usage error.\n";

int usage(const char* why) {
    if (why)
        std::fprintf(stderr, "cardtool: %s\n", why);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Splits ARGS into positional arguments and the flags in `allowed`.
bool split(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
           std::vector<std::string>* pos, std::vector<std::string>* flags) {
    for (const auto& a : args) {
        if (a.size() > 1 && a[0] == '-') {
            bool ok = false;
            for (const auto& f : allowed)
                ok |= a == f;
            if (!ok)
                return false;
            flags->push_back(a);
        } else {
            pos->push_back(a);
        }
    }
    return true;
}

bool has(const std::vector<std::string>& flags, const char* f) {
    for (const auto& x : flags) {
        if (x == f)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3)
        return usage(nullptr);
    const std::string cmd = argv[1];
    const std::string image = argv[2];
    const std::vector<std::string> args(argv + 3, argv + argc);
    std::vector<std::string> pos, flags;
    try {
        if (cmd == "create") {
            if (!split(args, {"--blank", "--force"}, &pos, &flags) || pos.size() != 1)
                return usage("create: IMAGE SIZE");
            card::create_image(image, card::parse_size(pos[0]), has(flags, "--blank"),
                               has(flags, "--force"));
        } else if (cmd == "put" || cmd == "get") {
            if (!split(args, {}, &pos, &flags) || pos.size() != 2)
                return usage((cmd + ": two paths").c_str());
            card::Card c(image, cmd == "put");
            if (cmd == "put")
                c.put(pos[0], pos[1]);
            else
                c.get(pos[0], pos[1]);
        } else if (cmd == "ls") {
            if (!split(args, {"-r"}, &pos, &flags) || pos.size() != 1)
                return usage("ls: IMAGE CARD_PATH [-r]");
            card::Card c(image, false);
            for (const auto& e : c.list(pos[0], has(flags, "-r"))) {
                std::printf("%12llu %s%s\n", static_cast<unsigned long long>(e.size),
                            e.name.c_str(), e.dir ? "/" : "");
            }
        } else if (cmd == "rm") {
            if (!split(args, {"-r"}, &pos, &flags) || pos.size() != 1)
                return usage("rm: IMAGE CARD_PATH [-r]");
            card::Card c(image, true);
            c.remove(pos[0], has(flags, "-r"));
        } else if (cmd == "mkdir") {
            if (!split(args, {}, &pos, &flags) || pos.size() != 1)
                return usage("mkdir: IMAGE CARD_PATH");
            card::Card c(image, true);
            c.mkdir(pos[0]);
        } else if (cmd == "info") {
            if (!args.empty())
                return usage("info: IMAGE");
            card::Card c(image, false);
            for (const auto& line : c.info())
                std::printf("%s\n", line.c_str());
        } else {
            return usage(("unknown command: " + cmd).c_str());
        }
    } catch (const card::CardError& e) {
        std::fprintf(stderr, "cardtool: %s\n", e.what());
        return kExitError;
    }
    return 0;
}
