#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchStatus.h"

namespace quillmar::utilities::input {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

constexpr std::int64_t kAppleVendor = 1452;
constexpr std::int64_t kAppleLegacyVendor = 76;

// A keyboard of another maker plugged in: its modifier keys sit where a Windows layout puts them.
bool isOtherMakersExternalKeyboard(const KeyboardWorkbenchArea::KeyboardDevice& device) {
    return !device.isBuiltIn && device.vendorID != kAppleVendor && device.vendorID != kAppleLegacyVendor;
}

bool effectiveBoost(const KeyboardWorkbenchArea::KeyboardProfile& profile) {
    if (profile.repeatBoost) return *profile.repeatBoost;
    return profile.repeatSpeed == 1 && profile.repeatDelay == 10;
}

bool switchesWithCapsLock(const KeyboardWorkbenchArea::KeyboardProfile& profile) {
    return profile.fastLanguageSwitch && profile.fastLanguageKeys.contains(UtilityLanguageSwitchKey::capsLock);
}

// Every element a string, or nothing at all.
std::optional<std::vector<std::string>> stringArray(const std::optional<nlohmann::json>& value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

}  // namespace

KeyboardWorkbenchArea::KeyboardWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {
    auto& defaults = services_.defaults;
    if (auto keys = stringArray(defaults.value(std::string(fastLanguageKeysKey)))) {
        std::set<UtilityLanguageSwitchKey> matched;
        for (const auto& raw : *keys)
            if (auto key = utilityLanguageSwitchKey(raw)) matched.insert(*key);
        fastLanguageKeys_.set(std::move(matched));
    }
    if (auto sources = stringArray(defaults.value(std::string(fastInputSourcesKey))))
        fastInputSourceIDs_.set(std::set<std::string>(sources->begin(), sources->end()));
    if (auto raw = defaults.string(std::string(languageKeyKey)))
        if (auto key = utilityLanguageSwitchKey(*raw)) languageKey_.set(*key);
}

void KeyboardWorkbenchArea::configureActiveKeyboard(RuntimeConfiguration& c,
                                                    const std::optional<KeyboardDevice>& device,
                                                    const std::optional<KeyboardProfile>& profile) {
    c.appLanguage = false;
    c.homeEnd = false;
    c.keyboardMappings.clear();
    if (!device || !profile) {
        c.languageSwitchKey.reset();
        c.fastLanguageSwitch = false;
        c.fastLanguageKeys.clear();
        c.fastInputSourceIDs.reset();
        return;
    }
    const auto& keys = profile->fastLanguageKeys;
    c.languageSwitchKey = keys.contains(UtilityLanguageSwitchKey::rightCommand)
                              ? std::optional(UtilityLanguageSwitchKey::rightCommand)
                              : std::nullopt;
    c.fastLanguageSwitch = profile->fastLanguageSwitch;
    c.fastLanguageKeys.clear();
    for (const auto key : {UtilityLanguageSwitchKey::rightCommand, UtilityLanguageSwitchKey::function})
        if (keys.contains(key)) c.fastLanguageKeys.insert(key);
    c.fastInputSourceIDs = profile->fastInputSourceIDs;

    const bool capsLock = switchesWithCapsLock(*profile);
    const bool otherMaker = isOtherMakersExternalKeyboard(*device);
    const bool macFunctionKeys = profile->macFunctionKeys.value_or(false);
    if (!capsLock && !(otherMaker && (macFunctionKeys || profile->windowsLayout))) return;
    UtilityKeyboardMappingTarget target;
    target.serviceIDs = device->serviceIDs;
    if (capsLock) target.keys = {UtilityLanguageSwitchKey::capsLock};
    target.windowsLayout = profile->windowsLayout && otherMaker;
    target.macFunctionKeys = macFunctionKeys && otherMaker;
    c.keyboardMappings.push_back(std::move(target));
}

void KeyboardWorkbenchArea::applyKeyboardRuntime(const std::optional<KeyboardDevice>& device,
                                                 const std::optional<KeyboardProfile>& profile) {
    auto copy = keys_.configuration;
    configureActiveKeyboard(copy, device, profile);
    auto& runtime = services_.inputRuntime;
    runtime.setConfiguration(copy, runtimeOwner);
    if (!runtime.isConfigurationActive(runtimeOwner)) throw UtilityInputRuntimeError::eventTapUnavailable();
    keys_.configuration = std::move(copy);
}

std::optional<KeyboardWorkbenchArea::KeyboardDevice> KeyboardWorkbenchArea::listedKeyboard(
    const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& device : keys_.keyboardDevices.value())
        if (device.id == *id) return device;
    return std::nullopt;
}

void KeyboardWorkbenchArea::reportOnKeyboardProfileFeatures(const std::string& message) {
    for (const auto id : keyboardProfileFeatureIDs()) ops_.reportStatusError(id, message);
}

void KeyboardWorkbenchArea::activateKeyboardProfile(const KeyboardDevice& device, const KeyboardProfile& profile,
                                                    const KeyboardProfiles& book) {
    if (keys_.keyboardProfileTransitioning) return;
    keys_.keyboardProfileTransitioning = true;
    auto& keyboards = services_.keyboards;

    const auto keptConfiguration = keys_.configuration;
    const auto keptDevice = keys_.activeKeyboardDevice;
    const auto keptProfiles = keys_.keyboardProfiles.value();
    std::optional<KeyboardProfile> previousProfile;
    if (const auto& selected = keys_.selectedKeyboardID.value())
        if (auto found = keptProfiles.find(*selected); found != keptProfiles.end()) previousProfile = found->second;

    std::string phase;
    std::exception_ptr failure;
    try {
        phase = "repeat-restore";
        keyboards.restoreRepeatOverrides();
        if (effectiveBoost(profile)) {
            phase = "repeat-apply";
            keyboards.setRepeat(device, boostKeyRepeat, boostInitialDelay);
        }
        phase = "runtime";
        applyKeyboardRuntime(device, profile);
        phase = "profile-save";
        keyboards.saveProfiles(book);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        keys_.keyboardProfiles.set(book);
        keys_.activeKeyboardDevice = device;
        keys_.disconnectedKeyboardID.reset();
        // Told only when it changes: the page builds its rows again for another keyboard, never
        // for a switch of the same one (which would take its scroll position and focus away).
        keys_.selectedKeyboardID.setIfChanged(device.id);
        keyboards.setActiveDeviceID(device.id);
        services_.defaults.setValue(std::string(selectedKeyboardKey), device.id);
        loadSelectedKeyboardProfile();
        refreshKeyboardRepeat();
        ops_.saveToggles();
        ops_.log(F::keyboardFastLanguage, "profile-activate", "verified", {});
        keys_.keyboardProfileTransitioning = false;
        return;
    }

    // Every step of the roll-back runs, whatever the one before it gave.
    bool rollbackFailed = false;
    std::optional<KeyboardDevice> restoreDevice;
    if (keptDevice) {
        for (const auto& listed : keyboards.devices())
            if (listed == *keptDevice) restoreDevice = listed;
    }
    auto restored = keptConfiguration;
    configureActiveKeyboard(restored, restoreDevice, restoreDevice ? previousProfile : std::nullopt);
    try {
        services_.inputRuntime.setConfiguration(restored, runtimeOwner);
        if (services_.inputRuntime.isConfigurationActive(runtimeOwner)) {
            keys_.configuration = restored;
            keys_.activeKeyboardDevice = restoreDevice;
        } else {
            rollbackFailed = true;
        }
    } catch (const std::exception&) {
        rollbackFailed = true;
    }
    try {
        keyboards.restoreRepeatOverrides();
        if (restoreDevice && previousProfile && effectiveBoost(*previousProfile))
            keyboards.setRepeat(*restoreDevice, boostKeyRepeat, boostInitialDelay);
    } catch (const std::exception&) {
        rollbackFailed = true;
    }
    try {
        keyboards.saveProfiles(keptProfiles);
    } catch (const std::exception&) {
        rollbackFailed = true;
    }

    UtilityErrorReport report;
    if (rollbackFailed) {
        report = UtilityErrorReport::of(UtilityKeyboardDeviceError(UtilityKeyboardDeviceErrorCode::restorationFailed));
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            report = UtilityErrorReport::of(error);
        }
    }
    keyboards.setActiveDeviceID(std::nullopt);
    loadSelectedKeyboardProfile();
    refreshKeyboardRepeat();
    reportOnKeyboardProfileFeatures(report.description);
    ops_.log(F::keyboardFastLanguage, "profile-activate", "failed",
             {{"phase", phase}, {"error_type", report.typeName}, {"error_code", std::to_string(report.code)}});
    keys_.keyboardProfileTransitioning = false;
}

void KeyboardWorkbenchArea::loadSelectedKeyboardProfile() {
    const auto& selected = keys_.selectedKeyboardID.value();
    if (!selected) return;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(*selected);
    if (found == profiles.end()) return;
    const auto profile = found->second;
    fastLanguageKeys_.set(profile.fastLanguageKeys);
    fastInputSourceIDs_.set(availableInputSourceIDs());
    ops_.setToggleValue(F::keyboardFastLanguage, profile.fastLanguageSwitch);
    ops_.setToggleValue(F::keyboardWindowsLayout, profile.windowsLayout);
    ops_.setToggleValue(F::keyboardRepeat, effectiveBoost(profile));
    for (const auto id : {F::keyboardWindowsLayout, F::keyboardFastLanguage, F::keyboardRepeat})
        ops_.setStatus(id,
                       UtilityWorkbenchText::key(ops_.isOn(id) ? input_status::runtimeOn : input_status::switchedOff));
}

// The values are read on the read queue (each read reaches the display server's keyboard
// settings) and shown only while that keyboard is still the selected one.
void KeyboardWorkbenchArea::refreshKeyboardRepeat() {
    const auto device = listedKeyboard(keys_.selectedKeyboardID.value());
    if (!device) return;
    services_.readWorkQueue.async(
        [weak = anchor_.weak(), &mainQueue = services_.mainQueue, &keyboards = services_.keyboards, device = *device] {
            std::optional<UtilityKeyboardDevices::RepeatValues> values;
            std::optional<UtilityWorkbenchText> failure;
            try {
                values = keyboards.repeatValues(device);
            } catch (const std::exception& error) {
                failure = input_status::runtimeErrorText(error);
            }
            mainQueue.async([weak, id = device.id, values, failure] {
                base::WeakAnchor<KeyboardWorkbenchArea>::with(weak, [&](KeyboardWorkbenchArea& area) {
                    if (area.keys_.selectedKeyboardID.value() != id) return;
                    if (!values) return area.ops_.reportStatusError(F::keyboardRepeat, *failure);
                    area.repeatSpeed_.set(static_cast<int>(values->keyRepeat));
                    area.repeatDelay_.set(static_cast<int>(values->initialDelay));
                    area.keys_.confirmedRepeatSpeed = area.repeatSpeed_.value();
                    area.keys_.confirmedRepeatDelay = area.repeatDelay_.value();
                });
            });
        });
}

void KeyboardWorkbenchArea::startKeyboardProfiles() {
    if (keys_.keyboardMonitoringStarted) return;
    keys_.keyboardMonitoringStarted = true;
    const int stamp = ++keys_.keyboardMonitoringGeneration;
    auto& keyboards = services_.keyboards;
    try {
        keyboards.restoreProfileOverrides();
    } catch (const std::exception& error) {
        keys_.keyboardMonitoringStarted = false;
        ops_.reportStatusError(F::keyboardRepeat, input_status::runtimeErrorText(error));
        return;
    }
    keys_.keyboardProfiles.set(keyboards.loadProfiles());
    keys_.selectedKeyboardID.set(services_.defaults.string(std::string(selectedKeyboardKey)));

    // Each callback takes a new turn of the main queue and counts only within this run.
    const auto inRun = [weak = anchor_.weak(), &mainQueue = services_.mainQueue, stamp](auto work) {
        mainQueue.async([weak, stamp, work = std::move(work)] {
            base::WeakAnchor<KeyboardWorkbenchArea>::with(weak, [&](KeyboardWorkbenchArea& area) {
                if (!area.keys_.keyboardMonitoringStarted || area.keys_.keyboardMonitoringGeneration != stamp) return;
                work(area);
            });
        });
    };
    // The candidates are listed where the news was found, never on the main queue.
    keyboards.onDevicesChanged = [inRun, &keyboards](const std::vector<KeyboardDevice>& list) {
        auto candidates = keyboards.compositeKeyboardCandidates();
        inRun([list, candidates = std::move(candidates)](KeyboardWorkbenchArea& area) {
            area.keyboardDevicesChanged(list, candidates);
        });
    };
    keyboards.onDeviceActivated = [inRun](const KeyboardDevice& device) {
        inRun([id = device.id](KeyboardWorkbenchArea& area) { area.selectKeyboardProfile(id); });
    };
    keyboards.onActivityStatusChanged = [inRun](const std::optional<std::string>& status) {
        inRun([status](KeyboardWorkbenchArea& area) { area.keys_.keyboardActivityStatus.setIfChanged(status); });
    };
    // Counts and result codes only: the controller never hands a key here.
    keyboards.onActivityDiagnostics = [&log =
                                           services_.activityLog](const std::map<std::string, std::string>& details) {
        log.record("keyboard-profile", "activity-monitor", "inspect", details);
    };
    // Opening the watch lists the input devices (sysfs): on the lifecycle queue, whose order
    // keeps a stop after this start.
    services_.lifecycleWorkQueue.async([&keyboards] { keyboards.startMonitoring(); });
}

void KeyboardWorkbenchArea::stopKeyboardProfiles() {
    auto& keyboards = services_.keyboards;
    // Whatever the monitoring says, the keyboards still get their settings back below.
    services_.lifecycleWorkQueue.async([&keyboards, &log = services_.activityLog] {
        try {
            keyboards.stopMonitoring();
        } catch (const std::exception& error) {
            log.record("keyboard-profile", "activity-monitor", "failed", {{"error", error.what()}});
        }
    });
    keys_.keyboardMonitoringStarted = false;
    ++keys_.keyboardMonitoringGeneration;
    keys_.keyboardDevices.set({});
    keys_.activeKeyboardDevice.reset();
    keys_.disconnectedKeyboardID.reset();
    try {
        keyboards.restoreProfileOverrides();
    } catch (const std::exception& error) {
        ops_.reportStatusError(F::keyboardRepeat, input_status::runtimeErrorText(error));
    }
}

void KeyboardWorkbenchArea::keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices) {
    keyboardDevicesChanged(devices, services_.keyboards.compositeKeyboardCandidates());
}

void KeyboardWorkbenchArea::keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices,
                                                   const std::vector<KeyboardDevice>& candidates) {
    auto& keyboards = services_.keyboards;
    keys_.keyboardCandidates.set(candidates);
    std::vector<KeyboardDevice> list;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(list),
                 [](const KeyboardDevice& device) { return device.stableIdentity; });
    const bool unchanged = list == keys_.keyboardDevices.value();
    keys_.keyboardDevices.setIfChanged(list);

    std::optional<KeyboardDevice> wanted;
    if (keys_.selectedKeyboardID.value()) {
        wanted = listedKeyboard(keys_.selectedKeyboardID.value());
    } else if (keys_.disconnectedKeyboardID) {
        wanted = listedKeyboard(keys_.disconnectedKeyboardID);
    } else {
        const auto other = std::find_if(list.begin(), list.end(), isOtherMakersExternalKeyboard);
        if (other != list.end())
            wanted = *other;
        else if (!list.empty())
            wanted = list.front();
    }
    if (unchanged && wanted == keys_.activeKeyboardDevice) return;

    if (!wanted) {
        try {
            applyKeyboardRuntime(std::nullopt, std::nullopt);
            keyboards.restoreProfileOverrides();
        } catch (const std::exception& error) {
            ops_.reportStatusError(F::keyboardRepeat, input_status::runtimeErrorText(error));
            return;
        }
        keys_.activeKeyboardDevice.reset();
        if (keys_.selectedKeyboardID.value()) keys_.disconnectedKeyboardID = keys_.selectedKeyboardID.value();
        keys_.selectedKeyboardID.set(std::nullopt);
        return;
    }

    const auto keyboardTemplate = currentKeyboardTemplate();
    auto book = keys_.keyboardProfiles.value();
    for (auto& [id, profile] : book) profile = profile.migratingSharedSettings(keyboardTemplate);
    if (!book.contains(wanted->id)) {
        auto fresh = keyboardTemplate;
        if (!keys_.activeKeyboardDevice) {
            try {
                const auto values = keyboards.repeatValues(*wanted);
                fresh.repeatSpeed = values.keyRepeat;
                fresh.repeatDelay = values.initialDelay;
            } catch (const std::exception&) {
                // The template's values stand.
            }
        }
        book[wanted->id] = fresh;
    }
    const auto profile = book.at(wanted->id);
    activateKeyboardProfile(*wanted, profile, book);
}

void KeyboardWorkbenchArea::selectKeyboardProfile(const std::string& id) {
    const auto device = listedKeyboard(id);
    if (!device || keys_.keyboardProfileTransitioning) return;
    if (keys_.selectedKeyboardID.value() == id && keys_.activeKeyboardDevice == device) return;
    const auto keyboardTemplate = currentKeyboardTemplate();
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(id);
    const auto profile =
        (found != profiles.end() ? found->second : keyboardTemplate).migratingSharedSettings(keyboardTemplate);
    auto book = profiles;
    book[id] = profile;
    activateKeyboardProfile(*device, profile, book);
}

void KeyboardWorkbenchArea::confirmKeyboard(const KeyboardDevice& device) {
    auto& keyboards = services_.keyboards;
    try {
        keyboards.confirmCompositeKeyboard(device.id);
    } catch (const std::exception& error) {
        ops_.reportStatusError(F::keyboardWindowsLayout, input_status::runtimeErrorText(error));
        return;
    }
    keyboardDevicesChanged(keyboards.devices());
    selectKeyboardProfile(device.id);
}

KeyboardWorkbenchArea::KeyboardProfile KeyboardWorkbenchArea::currentKeyboardTemplate() const {
    std::optional<KeyboardProfile> selected;
    if (const auto& id = keys_.selectedKeyboardID.value()) {
        const auto& profiles = keys_.keyboardProfiles.value();
        if (auto found = profiles.find(*id); found != profiles.end()) selected = found->second;
    }
    KeyboardProfile profile;
    profile.fastLanguageSwitch = ops_.isOn(F::keyboardFastLanguage);
    profile.fastLanguageKeys = fastLanguageKeys_.value();
    profile.windowsLayout = ops_.isOn(F::keyboardWindowsLayout);
    profile.macFunctionKeys = selected ? selected->macFunctionKeys : std::nullopt;
    profile.repeatSpeed = keys_.confirmedRepeatSpeed;
    profile.repeatDelay = keys_.confirmedRepeatDelay;
    profile.repeatBoost = selected && effectiveBoost(*selected);
    profile.fastInputSourceIDs = fastInputSourceIDs_.value();
    profile.sharedSettingsVersion = 1;
    return profile;
}

void KeyboardWorkbenchArea::updateKeyboardProfile(const std::function<void(KeyboardProfile&)>& change) {
    const auto device = listedKeyboard(keys_.selectedKeyboardID.value());
    if (!device) return;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(device->id);
    auto profile = found != profiles.end() ? found->second : currentKeyboardTemplate();
    change(profile);
    auto book = profiles;
    book[device->id] = profile;
    activateKeyboardProfile(*device, profile, book);
}

bool KeyboardWorkbenchArea::macFunctionKeys() const {
    const auto& selected = keys_.selectedKeyboardID.value();
    if (!selected) return false;
    const auto& profiles = keys_.keyboardProfiles.value();
    const auto found = profiles.find(*selected);
    return found != profiles.end() && found->second.macFunctionKeys.value_or(false);
}

void KeyboardWorkbenchArea::setMacFunctionKeys(bool enabled) {
    updateKeyboardProfile([enabled](KeyboardProfile& profile) { profile.macFunctionKeys = enabled; });
}

bool KeyboardWorkbenchArea::fastKey(UtilityLanguageSwitchKey key) const {
    return fastLanguageKeys_.value().contains(key);
}

void KeyboardWorkbenchArea::setFastKey(UtilityLanguageSwitchKey key, bool enabled) {
    updateKeyboardProfile([key, enabled](KeyboardProfile& profile) {
        if (enabled)
            profile.fastLanguageKeys.insert(key);
        else
            profile.fastLanguageKeys.erase(key);
    });
}

void KeyboardWorkbenchArea::switchKeyboardProfileFeature(bool enabled, UtilityBackendFeatureID id) {
    if (id == F::keyboardFastLanguage && enabled && !enableFastInputSources()) return;
    updateKeyboardProfile([id, enabled](KeyboardProfile& profile) {
        if (id == F::keyboardWindowsLayout)
            profile.windowsLayout = enabled;
        else if (id == F::keyboardRepeat)
            profile.repeatBoost = enabled;
        else
            profile.fastLanguageSwitch = enabled;
    });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

constexpr std::array<WorkbenchFeatureRow, 5> kKeyboardRows{{
    {.id = UtilityBackendFeatureID::keyboardWindowsLayout,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.7bbcc35f5e",
     .summaryKey = "utility.ui.1f91a5bdb0",
     .conditionKey = "utility.ui.c1e985958d",
     .approvedCopy = 18,
     .place = 120},
    {.id = UtilityBackendFeatureID::keyboardFastLanguage,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.c72d954533",
     .summaryKey = "utility.ui.7e321bd35d",
     .conditionKey = "utility.ui.d15180965f",
     .detail = WorkbenchDetailKind::fastLanguage,
     .approvedCopy = 19,
     .explanationKey = "utility.ui.1af00dc877",
     .needsInputAccess = true,
     .place = 130},
    {.id = UtilityBackendFeatureID::keyboardLanguageKey,
     .section = Section::keyboard,
     .control = WorkbenchControl::detail,
     .titleKey = "utility.ui.ae10a86444",
     .summaryKey = "utility.ui.267aef0071",
     .conditionKey = "utility.ui.b35db5e9ba",
     .detail = WorkbenchDetailKind::languageKey,
     .approvedCopy = 20,
     .needsInputAccess = true,
     .showsDefaultStatus = false,
     .place = 140},
    {.id = UtilityBackendFeatureID::keyboardRepeat,
     .section = Section::keyboard,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.9460d3c861",
     .summaryKey = "utility.ui.5cdd719bd0",
     .conditionKey = "utility.ui.2eac835f18",
     .detail = WorkbenchDetailKind::none,
     .approvedCopy = 21,
     .explanationKey = "utility.ui.0ba79f963a",
     .place = 150},
    {.id = UtilityBackendFeatureID::keyboardClean,
     .section = Section::keyboard,
     .control = WorkbenchControl::action,
     .titleKey = "utility.ui.d3af76813f",
     .summaryKey = "utility.ui.b85c783fad",
     .conditionKey = "utility.ui.5ff57a8e57",
     .actionTitleKey = "utility.ui.5702a55a02",
     .approvedCopy = 22,
     .needsInputAccess = true,
     .place = 160},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> KeyboardWorkbenchArea::rows() {
    return kKeyboardRows;
}

bool KeyboardWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::keyboardFastLanguage && id != UtilityBackendFeatureID::keyboardWindowsLayout &&
        id != UtilityBackendFeatureID::keyboardRepeat)
        return false;
    switchKeyboardProfileFeature(enabled, id);
    return true;
}

bool KeyboardWorkbenchArea::perform(UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::keyboardClean) return false;
    startKeyboardCleaning();
    return true;
}

void KeyboardWorkbenchArea::activate() {
    ops_.lifecycleStep("activate", "keyboards", [this] { startKeyboardProfiles(); });
}

void KeyboardWorkbenchArea::deactivate() {
    ops_.lifecycleStep("deactivate", "keyboards", [this] { stopKeyboardProfiles(); });
}

}  // namespace quillmar::utilities::input
