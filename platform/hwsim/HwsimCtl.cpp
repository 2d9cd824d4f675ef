/*
 * Turns a ctl command line into a single JSON request, sends it to a running simulator and maps
 * the outcome to an exit status. The run method strips a leading socket override and gives the
 * remaining words to requestFor, which hands key commands to keyRequest. Translation does no I/O,
 * so a malformed command line ends with status 2 before any exchange is attempted. Percentages,
 * temperatures and seconds are checked for being numbers but not for range, so load 250 is sent as
 * it stands and the reply decides.
 */
#include "platform/hwsim/HwsimCtl.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "platform/simlink/HwsimClient.h"

namespace quillmar::platform {
namespace {

// The whole text must be one finite number: 12x leaves x unread and is refused, as is 1e999, which
// overflows to infinity. JSON has no form for infinity or nan; they would be written as null,
// which for a battery temperature means following the model.
std::optional<double> parseNumber(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> keyRequest(const std::vector<std::string>& command, std::string& error) {
    if (command.size() < 3) {
        error = "key needs an action and a key";
        return std::nullopt;
    }
    const std::string& action = command[1];
    const std::string& key = command[2];
    if (key.size() != 4) {
        error = "an SMC key has exactly four characters";
        return std::nullopt;
    }
    // The action word doubles as the prefix of the request name, so remove becomes remove_key.
    if ((action == "remove" || action == "restore") && command.size() == 3) {
        return nlohmann::json{{"cmd", action + "_key"}, {"key", key}};
    }
    if (action != "fail") {
        error = "key actions are fail, remove and restore";
        return std::nullopt;
    }
    nlohmann::json request = {{"cmd", "fail_key"}, {"key", key}, {"access", "all"}, {"transport", false}};
    // The words after the key may come in any order and a later one overrides an earlier one. For
    // example, writes 3 sets access to writes and count to 3, while transport stays false.
    for (std::size_t i = 3; i < command.size(); ++i) {
        const std::string& word = command[i];
        if (word == "reads" || word == "writes" || word == "all") {
            request["access"] = word;
        } else if (word == "transport") {
            request["transport"] = true;
        } else if (auto count = parseNumber(word);
                   count && *count >= 1 && *count <= 1'000'000 && std::floor(*count) == *count) {
            // The range test comes before the cast, so the double always fits an int. 1e3 counts
            // as 1000, while 0 and 2.5 end in the error below.
            request["count"] = static_cast<int>(*count);
        } else {
            error = "unexpected word " + word + " after key fail";
            return std::nullopt;
        }
    }
    return request;
}

}  // namespace

const char* HwsimCtl::usage() {
    return "usage: quillmar-hwsim ctl [--socket PATH] COMMAND\n"
           "  status\n"
           "  load PERCENT\n"
           "  adapter on|off\n"
           "  battery percent N\n"
           "  battery temperature CELSIUS|auto\n"
           "  key fail KEY [reads|writes|all] [COUNT] [transport]\n"
           "  key remove KEY\n"
           "  key restore KEY\n"
           "  clock pause|resume\n"
           "  clock step SECONDS\n";
}

// Apart from key commands, a form matches only with its exact number of words, so status now is an
// unknown command.
std::optional<nlohmann::json> HwsimCtl::requestFor(const std::vector<std::string>& command, std::string& error) {
    if (command.empty()) {
        error = "no command";
        return std::nullopt;
    }
    const std::string& verb = command[0];
    const auto argument = [&](std::size_t index) -> std::string {
        return index < command.size() ? command[index] : "";
    };
    if (verb == "status" && command.size() == 1) return nlohmann::json{{"cmd", "status"}};
    if (verb == "load" && command.size() == 2) {
        if (auto percent = parseNumber(argument(1))) return nlohmann::json{{"cmd", "set_load"}, {"percent", *percent}};
        error = "load needs a number";
        return std::nullopt;
    }
    if (verb == "adapter" && command.size() == 2 && (argument(1) == "on" || argument(1) == "off")) {
        return nlohmann::json{{"cmd", "set_adapter"}, {"connected", argument(1) == "on"}};
    }
    if (verb == "battery" && command.size() == 3 && argument(1) == "percent") {
        if (auto percent = parseNumber(argument(2))) {
            return nlohmann::json{{"cmd", "set_battery_percent"}, {"percent", *percent}};
        }
        error = "battery percent needs a number";
        return std::nullopt;
    }
    if (verb == "battery" && command.size() == 3 && argument(1) == "temperature") {
        if (argument(2) == "auto") return nlohmann::json{{"cmd", "set_battery_temperature"}, {"celsius", nullptr}};
        if (auto celsius = parseNumber(argument(2))) {
            return nlohmann::json{{"cmd", "set_battery_temperature"}, {"celsius", *celsius}};
        }
        error = "battery temperature needs a number or auto";
        return std::nullopt;
    }
    if (verb == "key") return keyRequest(command, error);
    if (verb == "clock" && command.size() == 2 && (argument(1) == "pause" || argument(1) == "resume")) {
        return nlohmann::json{{"cmd", "clock"}, {"action", argument(1)}};
    }
    if (verb == "clock" && command.size() == 3 && argument(1) == "step") {
        if (auto seconds = parseNumber(argument(2)))
            return nlohmann::json{{"cmd", "clock_step"}, {"seconds", *seconds}};
        error = "clock step needs a number of seconds";
        return std::nullopt;
    }
    error = "unknown command";
    return std::nullopt;
}

int HwsimCtl::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                  std::filesystem::path socket) {
    std::vector<std::string> command = arguments;
    // The override is recognised only at the front and only with a value. Both words are removed,
    // so requestFor finds the verb at index 0.
    if (command.size() >= 2 && command[0] == "--socket") {
        socket = command[1];
        command.erase(command.begin(), command.begin() + 2);
    }
    std::string error;
    auto request = requestFor(command, error);
    if (!request) {
        err << "quillmar-hwsim ctl: " << error << "\n" << usage();
        return 2;
    }
    auto reply = hwsimRequest(*request, socket, HwsimClient::kDefaultTimeout, &error);
    if (!reply) {
        err << "quillmar-hwsim ctl: " << error << "\n";
        return 1;
    }
    // A reply without a status field counts as a refusal.
    if (reply->value("status", "") != "ok") {
        err << "quillmar-hwsim ctl: " << reply->value("message", "the simulator refused the request") << "\n";
        return 1;
    }
    // Only status prints on success. The envelope's own status field is dropped first, and invalid
    // UTF-8 is replaced because dump would otherwise throw on it.
    if ((*request)["cmd"] == "status") {
        reply->erase("status");
        out << reply->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}

}  // namespace quillmar::platform
