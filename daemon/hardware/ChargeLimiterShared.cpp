// The daemon's one charge limiter, wired to the real machine.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/DaemonArguments.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::hardware {
namespace {

// Battery facts from the sensor helper and the hardware profile.
class SMCHelperBatteryStatus final : public BatteryStatusSource {
public:
    std::optional<int> batteryPercentage() override { return SMCHelper::shared().getBatteryPercentage(); }
    bool hasBattery() override { return SMCHelper::shared().hasBattery(); }
    // The result is empty when no reading has the category "Battery"; thermalLockoutShouldBlock
    // then starts no lockout but also ends none.
    std::vector<double> batteryTemperatures() override {
        std::vector<double> values;
        for (const auto& reading : SMCHelper::shared().readAllTemperatures()) {
            if (reading.category == "Battery") values.push_back(reading.value);
        }
        return values;
    }
    std::optional<std::string> processorName() override { return BackendHardwareProfile::shared().processorName(); }
};

// Root's standard defaults: the domain of the daemon itself.
constexpr const char* kDaemonDefaultsDomain = "quillmar-node";

}  // namespace

ChargeLimiter& ChargeLimiter::shared() {
    // Declared before the instance, so it is built first and destroyed last; runAfter uses it
    // without a capture because it is static.
    static platform::SerialQueue utilityQueue("com.quillmar.chargeLimiter.utility");
    static ChargeLimiter instance([] {
        // One root feeds the defaults path, the tool paths, the console user and hostRoot, so that
        // they all refer to the same file tree.
        const auto root = platform::HostRoot::fromEnvironment();
        ChargeLimiterEnvironment env;
        env.defaults = std::make_shared<platform::FileDefaultsStore>(
            platform::FileDefaultsStore::systemDomainPath(root, kDaemonDefaultsDomain), 0644);
        env.clock = &platform::SystemClock::shared();
        // Blocks the calling thread; the floating-point duration keeps fractions of a second.
        env.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
        env.processRunner = std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(root));
        env.consoleUser = platform::ConsoleUser::forHost(root);
        env.processes = std::make_shared<ProcProcessSignaling>();
        env.batteryStatus = std::make_shared<SMCHelperBatteryStatus>();
        env.nativeSMC = [] { return static_cast<SMCControlling*>(&NativeSMC::shared()); };
        // A plain pointer to a process-wide object, which the environment does not own.
        env.eventLog = &store::LogDatabase::shared();
        // Reduces the store's optional result to a yes or no. An empty result reads as not queued,
        // so retryHelperFailureAlertIfNeeded leaves alertQueued unset and tries again later.
        env.enqueueLocalAlert = [](const std::string& kind, const std::string& severity, const std::string& title,
                                   const std::string& message, const std::string& id) {
            return store::CloudAlertQueueStore::shared().enqueue(kind, severity, title, message, id).has_value();
        };
        // Converts the delay to the clock's own tick type, which the queue takes, and moves the
        // task so its captures are not copied.
        env.runAfter = [](double seconds, std::function<void()> task) {
            utilityQueue.asyncAfter(
                std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
                std::move(task));
        };
        env.virtualSMCSmoke = [] { return DaemonArguments::process().isVirtualSMCSmoke(); };
        env.hostRoot = root;
        // The battery tool must belong to the user the daemon runs as: uid 0 under root, another
        // uid when it is started by an ordinary user.
        env.trustedToolOwner = ::geteuid();
        return env;
    }());
    return instance;
}

}  // namespace quillmar::hardware
