/*
 * Builds the simulator's start-up settings from its command line, beginning with defaults and
 * letting each option replace one of them. Parsing stops at the first invalid argument and returns
 * nothing but the error text, so a caller never sees half-applied options.
 */
#include "platform/hwsim/HwsimOptions.h"

#include <cmath>
#include <cstdlib>

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::platform {

const char* HwsimOptions::usage() {
    return "usage: quillmar-hwsim [serve] [--socket PATH] [--model laptop|desktop|fanless]\n"
           "                      [--key-style modern|legacy] [--fan-unlock-required]\n"
           "                      [--time-scale X] [--state-file PATH]\n"
           "       quillmar-hwsim ctl [--socket PATH] COMMAND ...\n";
}

std::optional<HwsimOptions> HwsimOptions::parse(const std::vector<std::string>& arguments, std::string& error) {
    HwsimOptions options;
    options.socket = HwsimProtocol::defaultSocketPath();
    std::size_t i = 0;
    if (i < arguments.size() && arguments[i] == "serve") ++i;
    // The key style and the unlock flag wait here until the loop ends, because a model option
    // replaces the whole profile. Applied at once, the style in --key-style legacy --model desktop
    // would be lost.
    std::optional<SMCKeyStyle> keyStyle;
    bool unlockRequired = false;
    for (; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--fan-unlock-required") {
            unlockRequired = true;
            continue;
        }
        // The flag without a value has been handled above, so whatever is left needs a following
        // argument.
        if (i + 1 >= arguments.size()) {
            error = name.starts_with("--") ? name + " needs a value" : "unexpected argument " + name;
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (name == "--socket") {
            options.socket = value;
        } else if (name == "--model") {
            auto profile = MachineProfile::named(value);
            if (!profile) {
                error = "unknown model " + value + " (laptop, desktop or fanless)";
                return std::nullopt;
            }
            options.profile = std::move(*profile);
        } else if (name == "--key-style") {
            if (value != "modern" && value != "legacy") {
                error = "unknown key style " + value + " (modern or legacy)";
                return std::nullopt;
            }
            keyStyle = value == "modern" ? SMCKeyStyle::modern : SMCKeyStyle::legacy;
        } else if (name == "--time-scale") {
            char* end = nullptr;
            double scale = std::strtod(value.c_str(), &end);
            // The end pointer catches text that is no number or has a tail, such as 2x. The limits
            // exclude 0 and include 3600.
            if (end == value.c_str() || *end != '\0' || !std::isfinite(scale) || scale <= 0 || scale > 3600) {
                error = "--time-scale must be a number above 0 and at most 3600";
                return std::nullopt;
            }
            options.timeScale = scale;
        } else if (name == "--state-file") {
            options.stateFile = value;
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    // The chosen model keeps its own key style unless the option was given.
    if (keyStyle) options.profile.keyStyle = *keyStyle;
    options.profile.fanTestUnlockRequired = unlockRequired;
    return options;
}

}  // namespace quillmar::platform
