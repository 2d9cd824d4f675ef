#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyMappings.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/input/HidKeyMapping.h"

namespace quillmar::utilities::input {

// Changes keys where the keyboard's events begin, before any application or tap sees them
// (Caps Lock, Function or Right Command becoming the language key F17, Option and Command
// swapped, the media keys on F1 to F12), by writing each keyboard service's key mapping.
// Other software may have mappings there too, so it merges: it keeps foreign entries,
// journals what a service held and what it added before each write, verifies every write and
// can later take out exactly its own entries and give back what they replaced. The journal is
// tied to the boot, because the services' mappings do not outlive a restart. A change comes from
// the input runtime's queue, a restore also from the quit: they take turns, never interleave on
// the journal.
class UtilityF18Mapping final : public UtilityKeyMappings {
public:
    using MappingList = platform::HidKeyMappingList;

    static constexpr const char* serviceJournalKey = "utility.keyboard.service-mapping-restore.v1";
    static constexpr const char* systemJournalKey = "utility.f18.mapping-restore.v1";
    // Journal entries a restore could not use, kept for whoever looks into it.
    static constexpr const char* keptAsideKey = "utility.keyboard.mapping-restore-kept-aside.v1";
    static constexpr std::size_t keptAsideLimit = 32;
    static constexpr std::string_view remappingUnavailableText = "Key remapping is not available on this system.";

    static constexpr std::uint64_t capsLock = 0x700000039;
    static constexpr std::uint64_t leftOption = 0x7000000E2;
    static constexpr std::uint64_t leftCommand = 0x7000000E3;
    static constexpr std::uint64_t rightOption = 0x7000000E6;
    static constexpr std::uint64_t rightCommand = 0x7000000E7;
    static constexpr std::uint64_t languageKey = 0x70000006C;  // F17
    static constexpr std::uint64_t topCaseFn = 0xFF00000003;
    static constexpr std::uint64_t keyboardFn = 0xFF0100000003;

    // `bootSession` names the boot the app runs in (empty when the system does not say).
    UtilityF18Mapping(platform::HidKeyMappingProperty& backend, platform::DefaultsStore& defaults,
                      std::string bootSession, UtilityActivityLog& activityLog, const platform::ConsoleLog& console);

    void apply(const std::vector<UtilityKeyboardMappingTarget>& devices) override;
    UtilityKeyMappingRestoreReport restore() override;

    // One target's entries, one per source usage, in ascending source order.
    static MappingList mappings(const std::set<UtilityLanguageSwitchKey>& keys, bool windowsLayout,
                                bool macFunctionKeys);
    // The usages the language keys are read from (Right Command sits where Right Option is on a
    // Windows keyboard).
    static std::set<std::uint64_t> sources(const std::set<UtilityLanguageSwitchKey>& keys, bool windowsLayout);
    // What a service gets back: its foreign entries, then the entries this application replaced
    // for sources it still holds and nobody has re-mapped since.
    static MappingList restoring(const MappingList& current, const MappingList& before, const MappingList& owned);

    const std::string& bootSession() const { return bootSession_; }

private:
    void restoreSystemJournal(UtilityKeyMappingRestoreReport& report);
    void restoreServiceJournal(UtilityKeyMappingRestoreReport& report);
    void keepAside(const std::string& journal, const std::string& key, const nlohmann::json& entry,
                   const std::string& reason);
    void writeVerified(std::optional<std::uint64_t> service, const MappingList& mapping);

    platform::HidKeyMappingProperty& backend_;
    platform::DefaultsStore& defaults_;
    const std::string bootSession_;
    UtilityActivityLog& activityLog_;
    const platform::ConsoleLog& console_;
    // Held through each apply and restore; an apply that fails restores within its turn.
    std::recursive_mutex changing_;
};

}  // namespace quillmar::utilities::input
