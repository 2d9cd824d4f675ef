/*
 * Answers JSON requests that look at or change the simulated machine. handle() checks the
 * request's form, lets any caller use the four reading commands and asks for privilege before
 * passing the rest to mutating(). Commands check their fields first and then reach the machine
 * through driver.withMachine(), so a refused request changes nothing. Replies carry a status of ok
 * or error, with a message for errors.
 */
#include "platform/hwsim/HwsimCommands.h"

#include <optional>
#include <string>

namespace quillmar::platform {
namespace {

nlohmann::json error(const std::string& message) {
    return {{"status", "error"}, {"message", message}};
}

// The body must be an object or null, since nlohmann's operator[] throws for other kinds when
// given a name. Status is written last and replaces a member of that name in the body.
nlohmann::json ok(nlohmann::json body = nlohmann::json::object()) {
    body["status"] = "ok";
    return body;
}

// Both bounds are allowed. A missing member, a wrong type and a value out of range all give the
// same empty result, so callers answer them with one message.
std::optional<double> numberIn(const nlohmann::json& request, const char* name, double low, double high) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(value >= low && value <= high)) return std::nullopt;
    return value;
}

// Takes JSON true and false only; 1 or "true" gives an empty result.
std::optional<bool> flagIn(const nlohmann::json& request, const char* name) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The length is counted in bytes of UTF-8, so a character outside ASCII takes up more than one of
// the four.
std::optional<std::string> keyIn(const nlohmann::json& request) {
    auto it = request.find("key");
    if (it == request.end() || !it->is_string() || it->get<std::string>().size() != 4) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json readOnly(SimulationDriver& driver, const std::string& command) {
    if (command == "machine") {
        return ok(driver.withMachine([](SimulatedMachine& machine) { return machine.machineDescription(); }));
    }
    if (command == "power_sources") {
        return driver.withMachine([](SimulatedMachine& machine) {
            // Empty when the machine offers no registry properties; the reply then holds null, so
            // the member is present either way.
            auto registry = machine.batteryRegistryProperties();
            return ok({{"sources", machine.powerSourceDescriptions()},
                       {"battery_registry", registry ? *registry : nlohmann::json(nullptr)}});
        });
    }
    if (command == "power_settings") {
        return driver.withMachine([](SimulatedMachine& machine) {
            return ok({{"sleep_disabled", machine.sleepDisabled()}});
        });
    }
    // Reached for every name not handled above. handle() lets only "status" get this far. The
    // clock belongs to the driver, so it is added to the machine's own status.
    auto status = driver.withMachine([](SimulatedMachine& machine) { return machine.status(); });
    status["clock"] = driver.clockStatus();
    return ok(std::move(status));
}

nlohmann::json keyCommand(SimulationDriver& driver, const std::string& command, const nlohmann::json& request) {
    auto key = keyIn(request);
    if (!key) return error("a four-character \"key\" is required");
    if (command == "fail_key") {
        // A request without "access" fails both reads and writes.
        SimulatedMachine::KeyAccess access = SimulatedMachine::KeyAccess::all;
        if (auto it = request.find("access"); it != request.end()) {
            // A value that is not a string becomes empty text, which matches none of the names and
            // ends in the error below.
            const std::string text = it->is_string() ? it->get<std::string>() : "";
            if (text == "reads")
                access = SimulatedMachine::KeyAccess::reads;
            else if (text == "writes")
                access = SimulatedMachine::KeyAccess::writes;
            else if (text != "all")
                return error("\"access\" must be reads, writes or all");
        }
        // Stays empty when "count" is absent or null, and failKey() is then called without a
        // number.
        std::optional<int> count;
        if (auto it = request.find("count"); it != request.end() && !it->is_null()) {
            // Checked as long long before the conversion to int below, so a number too large for
            // int is turned down and not cut short.
            if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 1'000'000) {
                return error("\"count\" must be a whole number from 1 to 1000000");
            }
            count = it->get<int>();
        }
        // Optional: when absent or not a boolean it counts as false.
        const bool transport = flagIn(request, "transport").value_or(false);
        bool known = driver.withMachine(
            [&](SimulatedMachine& machine) { return machine.failKey(*key, access, count, transport); });
        return known ? ok() : error("the machine has no key " + *key);
    }
    // Anything other than "remove_key" restores here, which holds because mutating() sends just
    // the three key commands and "fail_key" has returned already.
    bool known = driver.withMachine([&](SimulatedMachine& machine) {
        return command == "remove_key" ? machine.removeKey(*key) : machine.restoreKey(*key);
    });
    return known ? ok() : error("the machine has no key " + *key);
}

// Sets one of the machine's switches to the request's `name` member, true or false.
nlohmann::json setSwitch(SimulationDriver& driver, const nlohmann::json& request, const char* name,
                         void (SimulatedMachine::*set)(bool)) {
    auto value = flagIn(request, name);
    if (!value) return error("\"" + std::string(name) + "\" must be true or false");
    // The setter comes in as a pointer to member, so one function serves both the adapter and the
    // sleep switch.
    driver.withMachine([&](SimulatedMachine& machine) { (machine.*set)(*value); });
    return ok();
}

nlohmann::json mutating(SimulationDriver& driver, const std::string& command, const nlohmann::json& request) {
    if (command == "set_load") {
        auto percent = numberIn(request, "percent", 0, 100);
        if (!percent) return error("\"percent\" must be a number from 0 to 100");
        // Requests use percent and the machine a fraction: 25 becomes 0.25.
        driver.withMachine([&](SimulatedMachine& machine) { machine.setCPULoad(*percent / 100.0); });
        return ok();
    }
    if (command == "set_adapter")
        return setSwitch(driver, request, "connected", &SimulatedMachine::setAdapterConnected);
    if (command == "set_battery_percent") {
        auto percent = numberIn(request, "percent", 0, 100);
        if (!percent) return error("\"percent\" must be a number from 0 to 100");
        bool done = driver.withMachine([&](SimulatedMachine& machine) { return machine.setBatteryPercent(*percent); });
        return done ? ok() : error("this machine has no battery");
    }
    if (command == "set_battery_temperature") {
        std::optional<double> celsius;
        auto it = request.find("celsius");
        // A missing member is an error and not read as null, so leaving it out by mistake does not
        // release a pinned temperature.
        if (it == request.end()) return error("\"celsius\" is required (a number, or null to follow the model)");
        if (!it->is_null()) {
            // For null this is skipped, and the empty value passed on below ends the pinning.
            celsius = numberIn(request, "celsius", -20, 90);
            if (!celsius) return error("\"celsius\" must be a number from -20 to 90, or null");
        }
        bool done =
            driver.withMachine([&](SimulatedMachine& machine) { return machine.pinBatteryTemperature(celsius); });
        return done ? ok() : error("this machine has no battery");
    }
    if (command == "fail_key" || command == "remove_key" || command == "restore_key") {
        return keyCommand(driver, command, request);
    }
    if (command == "clock") {
        auto it = request.find("action");
        // A missing or non-string action becomes empty text and falls through to the error.
        const std::string action = it != request.end() && it->is_string() ? it->get<std::string>() : "";
        if (action == "pause")
            driver.pause();
        else if (action == "resume")
            driver.resume();
        else
            return error("\"action\" must be pause or resume");
        return ok({{"clock", driver.clockStatus()}});
    }
    if (command == "clock_step") {
        // The message below spells out the upper bound, so it has to be changed together with
        // kMaxCatchUpSeconds.
        auto seconds = numberIn(request, "seconds", 0, SimulationDriver::kMaxCatchUpSeconds);
        if (!seconds) return error("\"seconds\" must be a number from 0 to 86400");
        driver.advance(*seconds);
        return ok();
    }
    if (command == "set_sleep_disabled")
        return setSwitch(driver, request, "disabled", &SimulatedMachine::setSleepDisabled);
    // Only privileged callers see this reply; for others an unknown name is already refused in
    // handle() as not permitted.
    return error("unknown command");
}

}  // namespace

nlohmann::json HwsimCommands::handle(SimulationDriver& driver, const nlohmann::json& request, bool privileged) {
    if (!request.is_object()) return error("a request is a JSON object");
    auto it = request.find("cmd");
    if (it == request.end() || !it->is_string()) return error("\"cmd\" is required");
    const std::string command = it->get<std::string>();
    // Keep this list in step with readOnly(): a name added here without a branch there would be
    // answered with the status.
    if (command == "machine" || command == "power_sources" || command == "power_settings" || command == "status") {
        return readOnly(driver, command);
    }
    // The caller decides what counts as privileged; nothing here looks at who sent the request.
    if (!privileged) return error("not permitted: changing the machine needs root or the simulator's own user");
    return mutating(driver, command, request);
}

}  // namespace quillmar::platform
