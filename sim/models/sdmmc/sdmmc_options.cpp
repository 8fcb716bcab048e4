// The card slot on the `updater-sim run` command line: the card image, its
// kind, the card faults, and the card left in the output folder.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/models/sdmmc.h"
#include "sim/options.h"

namespace sim {
namespace {

// Collects what the command line asks for until the setup step can build the card, then owns the
// controller and shares the card with it. The faults are held here because no card exists yet when
// their options are handled.
struct Slot {
    std::string image;
    bool emmc = false;
    CardFaults faults;
    std::unique_ptr<SdmmcModel> controller;
    std::shared_ptr<Card> card;
};

// Built on first use, so handlers can reach it whatever order the program's static objects are
// initialised in.
Slot& slot() {
    static Slot s;
    return s;
}

// Accepts a whole decimal number and nothing after it: "12x" stops at 2 of 3 characters and "0x10"
// after the 0, so both are refused. Values too large for 64 bits make stoull throw and end in the
// same error.
uint64_t number(const std::string& text, const std::string& what) {
    size_t used = 0;
    uint64_t v = 0;
    try {
        v = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // Empty text needs its own test, since used and the size are then both 0. The minus test is
    // needed because stoull accepts "-1" and wraps it to the largest value.
    if (text.empty() || used != text.size() || text[0] == '-')
        throw std::invalid_argument(what + ": '" + text + "' is not a number");
    return v;
}

// "key=value" (the only argument these faults take).
uint64_t argument(const std::string& args, const std::string& key, const std::string& what) {
    const std::string prefix = key + "=";
    // Text shorter than the prefix simply compares unequal. The comma test refuses a second
    // key=value pair, and "block=" passes here but fails in number() as empty. For card-read,
    // "block=12" yields 12.
    if (args.compare(0, prefix.size(), prefix) != 0 || args.find(',') != std::string::npos)
        throw std::invalid_argument(what + ": expected " + key + "=N, got '" + args + "'");
    return number(args.substr(prefix.size()), what + " " + key);
}

// Makes a stray argument an error instead of silently ignoring it.
void no_arguments(const std::string& args, const std::string& what) {
    if (!args.empty())
        throw std::invalid_argument(what + " takes no arguments");
}

// The option and fault handlers below just record values in slot() and open nothing, so --card and
// --card-type may come in either order. Giving the same one twice keeps the later value.
const Registrar registrar([] {
    register_option({"--card", "FILE",
                     "SD card image (never changed; the card after the run is out/card.img)", false,
                     [](const std::string& v) { slot().image = v; }});
    register_option({"--card-type", "sd|emmc", "what the card image is mounted as (default sd)",
                     false, [](const std::string& v) {
                         // Checked here because the slot keeps just a bool, in which a misspelt
                         // type would pass for sd.
                         if (v != "sd" && v != "emmc")
                             throw std::invalid_argument("--card-type: sd or emmc");
                         slot().emmc = v == "emmc";
                     }});
    register_fault_kind({"no-card", "the card slot is empty", [](const std::string& a) {
                             no_arguments(a, "no-card");
                             // Absence is a flag on the card, not a missing object: with an image
                             // given, the setup step still builds and inserts the card.
                             slot().faults.absent = true;
                         }});
    register_fault_kind(
        {"card-write-protect", "every write answers WP_VIOLATION", [](const std::string& a) {
             no_arguments(a, "card-write-protect");
             slot().faults.write_protected = true;
         }});
    register_fault_kind({"card-read",
                         "card-read:block=N: reading block N fails with a data CRC error",
                         [](const std::string& a) {
                             // There is one field per fault kind, so a second card-read replaces
                             // the block number of the first.
                             slot().faults.read_error_block = argument(a, "block", "card-read");
                         }});
    register_fault_kind({"card-write",
                         "card-write:block=N: block N is not programmed, the write fails",
                         [](const std::string& a) {
                             slot().faults.write_error_block = argument(a, "block", "card-write");
                         }});
    register_fault_kind({"card-fail-after",
                         "card-fail-after:ops=N: every data transfer after the first N fails",
                         [](const std::string& a) {
                             // This count and the ones in the next two kinds are only stored here
                             // and reach the card with the rest of the faults in the setup step.
                             slot().faults.fail_after_ops = argument(a, "ops", "card-fail-after");
                         }});
    register_fault_kind({"card-stop-after",
                         "card-stop-after:ops=N: after N data transfers the card stops answering",
                         [](const std::string& a) {
                             slot().faults.stop_after_ops = argument(a, "ops", "card-stop-after");
                         }});
    register_fault_kind({"card-cut-after-writes",
                         "card-cut-after-writes:n=N: power is cut as write command N + 1 reaches "
                         "the card (the first N "
                         "land whole); the run ends as a simulator stop",
                         [](const std::string& a) {
                             slot().faults.cut_after_writes =
                                 argument(a, "n", "card-cut-after-writes");
                         }});
    register_fault_kind({"card-busy", "card-busy:ms=N: every write keeps the card busy N ms longer",
                         [](const std::string& a) {
                             // The argument is in milliseconds and is scaled to the simulator's
                             // time unit, so ms=5 is stored as 5 * kMillisecond.
                             slot().faults.extra_busy =
                                 argument(a, "ms", "card-busy") * kMillisecond;
                         }});
    register_setup_step({"sdmmc", 20, [] {
                             Slot& s = slot();
                             // The controller is created even without an image, so its registers
                             // are mapped and firmware finds a controller with no card inserted.
                             // In that case the recorded faults are not used.
                             s.controller = std::make_unique<SdmmcModel>();
                             if (s.image.empty())
                                 return;
                             auto image = std::make_shared<CardImage>(s.image);
                             if (s.emmc) {
                                 s.card = std::make_shared<EmmcCard>(image);
                             } else {
                                 s.card = std::make_shared<SdCard>(image);
                             }
                             // The faults are set before the card goes into the controller, so
                             // they are in place before its first command.
                             s.card->faults() = s.faults;
                             s.controller->insert(s.card);
                         }});
    register_output_writer({"card.img", [](const std::string& out) {
                                // Without --card there is nothing to save and no card.img is
                                // written. Otherwise the image is taken from the card itself and
                                // so holds what the run left in it.
                                if (slot().card)
                                    slot().card->image().save(out + "/card.img");
                            }});
});

}  // namespace

// Null until the setup step has run. The slot keeps ownership, so callers must not delete the
// pointer.
SdmmcModel* sdmmc_model() {
    return slot().controller.get();
}

}  // namespace sim
