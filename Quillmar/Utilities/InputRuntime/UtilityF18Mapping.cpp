/*
 * Plans, writes and takes back key mappings on keyboard services, with a journal in the defaults
 * store as the memory between runs. An apply first computes the whole plan and rejects conflicts,
 * then restores whatever was journaled before, and then reads, merges, journals and writes service
 * by service. A restore works through a system-wide journal and a per-service one, computing in
 * both cases the list to give back from the current, earlier and owned entries. Journal entries
 * that cannot be used move to a bounded list instead of being dropped unseen.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityF18Mapping.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"

namespace quillmar::utilities::input {

using platform::HidKeyMappingEntry;
using MappingList = UtilityF18Mapping::MappingList;

namespace {

// The usage page sits in the upper 32 bits and the usage in the lower ones, so 0x3A on the
// keyboard page becomes 0x70000003A.
constexpr std::uint64_t keyboardPage(std::uint64_t usage) {
    return (0x07ULL << 32) | usage;
}
constexpr std::uint64_t consumerPage(std::uint64_t usage) {
    return (0x0CULL << 32) | usage;
}

HidKeyMappingEntry entry(std::uint64_t source, std::uint64_t destination) {
    return {{platform::hidKeyMappingSourceKey, source}, {platform::hidKeyMappingDestinationKey, destination}};
}

// A mapping read from the system or the journal may lack the source key, so callers have to handle
// an empty result.
std::optional<std::uint64_t> sourceOf(const HidKeyMappingEntry& e) {
    const auto found = e.find(platform::hidKeyMappingSourceKey);
    if (found == e.end()) return std::nullopt;
    return found->second;
}

// Entries are compared whole. One with the same source but another destination does not match,
// which is how a mapping changed by other software stops counting as ours.
bool contains(const MappingList& list, const HidKeyMappingEntry& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// Values are stored as unsigned JSON numbers, the one number kind that decode accepts.
nlohmann::json encode(const MappingList& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& e : list) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, value] : e) object[name] = value;
        array.push_back(std::move(object));
    }
    return array;
}

// A list of string-to-unsigned dictionaries, or nothing.
std::optional<MappingList> decode(const nlohmann::json& json) {
    // One malformed element rejects the whole list, since a partial one would restore the wrong
    // state. An empty array is valid and gives an empty list, which is what a service without
    // earlier mappings has under "before".
    if (!json.is_array()) return std::nullopt;
    MappingList list;
    for (const auto& object : json) {
        if (!object.is_object()) return std::nullopt;
        HidKeyMappingEntry e;
        for (const auto& [name, value] : object.items()) {
            if (!value.is_number_unsigned()) return std::nullopt;
            e[name] = value.get<std::uint64_t>();
        }
        list.push_back(std::move(e));
    }
    return list;
}

// Reads back the journal keys that apply writes with std::to_string. Signs, spaces, letters and an
// empty key are refused.
std::optional<std::uint64_t> decimalServiceID(const std::string& key) {
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    // Digits alone do not guarantee a fit: "18446744073709551616" is one above the 64-bit maximum
    // and is reported here as out of range.
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

// The system's refusals become the runtime's one failure of this kind.
template <class F>
auto backendCall(F&& call) -> decltype(call()) {
    // Only the mapping error is translated; other exceptions pass through unchanged.
    try {
        return call();
    } catch (const platform::HidKeyMappingError&) {
        throw UtilityInputRuntimeError::configurationRestoreFailed();
    }
}

}  // namespace

UtilityF18Mapping::UtilityF18Mapping(platform::HidKeyMappingProperty& backend, platform::DefaultsStore& defaults,
                                     std::string bootSession, UtilityActivityLog& activityLog,
                                     const platform::ConsoleLog& console)
    : backend_(backend),
      defaults_(defaults),
      bootSession_(std::move(bootSession)),
      activityLog_(activityLog),
      console_(console) {}

std::set<std::uint64_t> UtilityF18Mapping::sources(const std::set<UtilityLanguageSwitchKey>& keys, bool windowsLayout) {
    std::set<std::uint64_t> result;
    for (auto key : keys) {
        switch (key) {
            case UtilityLanguageSwitchKey::capsLock:
                result.insert(capsLock);
                break;
            case UtilityLanguageSwitchKey::rightCommand:
                // This must agree with the swap in mappings: under the Windows layout the key that
                // would act as Right Command sends the Right Option usage.
                result.insert(windowsLayout ? rightOption : rightCommand);
                break;
            case UtilityLanguageSwitchKey::function:
                // Function is covered by two usages, so this one choice produces two entries.
                result.insert(topCaseFn);
                result.insert(keyboardFn);
                break;
        }
    }
    return result;
}

MappingList UtilityF18Mapping::mappings(const std::set<UtilityLanguageSwitchKey>& keys, bool windowsLayout,
                                        bool macFunctionKeys) {
    // Keying by source lets a later assignment replace an earlier one, and the sorted order makes
    // equal settings give equal lists, which apply relies on when it compares plans.
    std::map<std::uint64_t, std::uint64_t> map;
    if (windowsLayout) {
        map[leftOption] = leftCommand;
        map[leftCommand] = leftOption;
        map[rightOption] = rightCommand;
        map[rightCommand] = rightOption;
    }
    if (macFunctionKeys) {
        map[keyboardPage(0x3A)] = consumerPage(0x70);  // F1: brightness down
        map[keyboardPage(0x3B)] = consumerPage(0x6F);  // F2: brightness up
        map[keyboardPage(0x40)] = consumerPage(0xB6);  // F7: previous track
        map[keyboardPage(0x41)] = consumerPage(0xCD);  // F8: play or pause
        map[keyboardPage(0x42)] = consumerPage(0xB5);  // F9: next track
        map[keyboardPage(0x43)] = consumerPage(0xE2);  // F10: mute
        map[keyboardPage(0x44)] = consumerPage(0xEA);  // F11: volume down
        map[keyboardPage(0x45)] = consumerPage(0xE9);  // F12: volume up
        map[keyboardPage(0x3C)] = 0xFF0100000010;      // F3: Mission Control
        map[keyboardPage(0x3D)] = 0xFF0100000001;      // F4: Spotlight
        map[keyboardPage(0x3E)] = consumerPage(0xCF);  // F5: dictation
        map[keyboardPage(0x3F)] = 0x10000009B;         // F6: Do Not Disturb
    }
    // The language keys come last so that they win over the swap. With the Windows layout and
    // Right Command chosen, Right Option first maps to Right Command and is then overwritten with
    // the language key, while Right Command still maps to Right Option.
    for (auto source : sources(keys, windowsLayout)) map[source] = languageKey;
    MappingList list;
    for (const auto& [source, destination] : map) list.push_back(entry(source, destination));
    return list;
}

// Take current as A to B plus Caps Lock to F17, before as Caps Lock to Escape, and owned as Caps
// Lock to F17. The owned entry is still present, so it is left out, A to B is kept, and Caps Lock
// to Escape is appended. Had other software changed Caps Lock to Control meanwhile, our entry
// would not be found, and the result would equal current, with nothing put back.
MappingList UtilityF18Mapping::restoring(const MappingList& current, const MappingList& before,
                                         const MappingList& owned) {
    MappingList ownedPresent;
    for (const auto& e : owned)
        if (contains(current, e)) ownedPresent.push_back(e);
    std::set<std::uint64_t> ownedSources;
    for (const auto& e : ownedPresent)
        if (auto source = sourceOf(e)) ownedSources.insert(*source);
    MappingList result;
    // Sources that foreign entries occupy now. An old entry for one of them is not brought back,
    // as that would give the source two mappings.
    std::set<std::uint64_t> keptSources;
    for (const auto& e : current) {
        if (contains(ownedPresent, e)) continue;
        result.push_back(e);
        if (auto source = sourceOf(e)) keptSources.insert(*source);
    }
    for (const auto& e : before) {
        const auto source = sourceOf(e);
        if (source && ownedSources.contains(*source) && !keptSources.contains(*source)) result.push_back(e);
    }
    return result;
}

// A write that returns without an error is not taken as proof: the list is read back and must
// match exactly, order included. An empty service addresses the system-wide mapping.
void UtilityF18Mapping::writeVerified(std::optional<std::uint64_t> service, const MappingList& mapping) {
    backendCall([&] { backend_.write(service, mapping); });
    if (backendCall([&] { return backend_.read(service); }) != mapping)
        throw UtilityInputRuntimeError::configurationRestoreFailed();
}

void UtilityF18Mapping::apply(const std::vector<UtilityKeyboardMappingTarget>& devices) {
    // The mutex has to be recursive, because this method calls restore, which locks it again on
    // the same thread.
    std::lock_guard lock(changing_);
    std::map<std::uint64_t, MappingList> plan;
    for (const auto& target : devices) {
        const auto desired = mappings(target.keys, target.windowsLayout, target.macFunctionKeys);
        for (auto service : target.serviceIDs) {
            // Two targets may name the same service only if they want the same list. A conflict
            // throws here, before any mapping or journal has been touched.
            if (auto planned = plan.find(service); planned != plan.end() && planned->second != desired)
                throw UtilityInputRuntimeError::configurationRestoreFailed();
            plan[service] = desired;
        }
    }
    // Empty lists stay in the plan but need no write. If all are empty, the call amounts to a
    // restore and works even where remapping is unavailable.
    const bool writesAnything =
        std::any_of(plan.begin(), plan.end(), [](const auto& planned) { return !planned.second.empty(); });
    // Said plainly where the system has no remapping at all, rather than as a failed restore.
    if (writesAnything && !backend_.remappingAvailable())
        throw UtilityInputRuntimeError::unsupported(std::string(remappingUnavailableText));
    // Earlier entries must come out before the services are read below. Otherwise our own old
    // mappings would be journaled as what the service held before, and a later restore would put
    // them back. If this throws, nothing new is written.
    restore();
    if (!writesAnything) return;
    // Without a boot to tie the journal to, nothing written now could be taken back safely.
    if (bootSession_.empty()) throw UtilityInputRuntimeError::configurationRestoreFailed();

    const auto liveList = backend_.serviceIDs();
    const std::set<std::uint64_t> live(liveList.begin(), liveList.end());
    std::exception_ptr failure;
    try {
        for (const auto& [service, desired] : plan) {
            if (desired.empty()) continue;
            // A planned service that is no longer connected fails the whole apply, and the
            // services already written are rolled back below.
            if (!live.contains(service)) throw UtilityInputRuntimeError::configurationRestoreFailed();
            const MappingList current = backendCall([&, service = service] { return backend_.read(service); });
            // Entries without a source count as 0 here. The desired ones are built with a source,
            // so a foreign entry that lacks one is kept in the merge.
            std::set<std::uint64_t> desiredSources;
            for (const auto& e : desired) desiredSources.insert(sourceOf(e).value_or(0));
            MappingList merged;
            for (const auto& e : current)
                if (!desiredSources.contains(sourceOf(e).value_or(0))) merged.push_back(e);
            // With Caps Lock to Escape and A to B in place and Caps Lock to F17 desired, the
            // merged list is A to B, then Caps Lock to F17. The displaced Escape entry survives in
            // the journal's "before".
            merged.insert(merged.end(), desired.begin(), desired.end());

            // The journal goes first, so a crash between the two leaves an entry whose restore
            // finds nothing of ours and simply drops it. A journal that cannot be stored stops
            // the write: an entry nobody knows of could never be taken out again.
            auto journal = defaults_.dictionary(serviceJournalKey).value_or(nlohmann::json::object());
            // The journal is read anew for each service, so the entries stored for earlier ones in
            // this loop are kept. The braced pairs become a JSON object because each starts with a
            // string.
            journal[std::to_string(service)] = {
                {"before", encode(current)}, {"owned", encode(desired)}, {"boot", bootSession_}};
            if (!defaults_.setValue(serviceJournalKey, journal))
                throw UtilityInputRuntimeError::configurationRestoreFailed();
            writeVerified(service, merged);
        }
        return;
    } catch (...) {
        // The exception is saved so that the rollback can run first and the caller still gets the
        // original cause.
        failure = std::current_exception();
    }
    restore();  // its own failure replaces ours
    std::rethrow_exception(failure);
}

UtilityKeyMappingRestoreReport UtilityF18Mapping::restore() {
    // Both journals are handled under one lock. If the system-wide one throws, the service journal
    // stays stored for a later call.
    std::lock_guard lock(changing_);
    UtilityKeyMappingRestoreReport report;
    restoreSystemJournal(report);
    restoreServiceJournal(report);
    return report;
}

void UtilityF18Mapping::restoreSystemJournal(UtilityKeyMappingRestoreReport& report) {
    const auto journal = defaults_.value(systemJournalKey);
    if (!journal) return;
    std::optional<MappingList> before;
    std::optional<MappingList> owned;
    if (journal->is_object() && journal->contains("before") && journal->contains("owned")) {
        before = decode((*journal)["before"]);
        owned = decode((*journal)["owned"]);
    }
    // Without both lists there is no telling which entries are ours, so the mapping is left alone
    // and the journal is set aside. Removing the key keeps later restores from meeting the same
    // damage again.
    if (!before || !owned) {
        keepAside(systemJournalKey, "", *journal, "damaged");
        defaults_.remove(systemJournalKey);
        ++report.entriesKeptAside;
        return;
    }
    const MappingList current = backendCall([&] { return backend_.read(std::nullopt); });
    const MappingList target = restoring(current, *before, *owned);
    // An unchanged list is not written. The journal is removed only after the write has been
    // verified, so a failure leaves it for another attempt.
    if (target != current) writeVerified(std::nullopt, target);
    defaults_.remove(systemJournalKey);
}

void UtilityF18Mapping::restoreServiceJournal(UtilityKeyMappingRestoreReport& report) {
    const auto journal = defaults_.value(serviceJournalKey);
    if (!journal) return;
    if (!journal->is_object()) {
        keepAside(serviceJournalKey, "", *journal, "damaged");
        defaults_.remove(serviceJournalKey);
        ++report.entriesKeptAside;
        return;
    }
    if (bootSession_.empty()) {
        // No way to tell this boot's entries from an earlier one's: none is trusted, none is lost.
        for (const auto& [key, value] : journal->items()) {
            keepAside(serviceJournalKey, key, value, "boot-unknown");
            ++report.entriesKeptAside;
        }
        defaults_.remove(serviceJournalKey);
        return;
    }

    const auto liveList = backend_.serviceIDs();
    const std::set<std::uint64_t> live(liveList.begin(), liveList.end());
    // Collects the entries whose restore failed; the others leave the journal at the end.
    nlohmann::json remaining = nlohmann::json::object();
    bool failed = false;
    for (const auto& [key, value] : journal->items()) {
        const auto service = decimalServiceID(key);
        std::optional<MappingList> before;
        std::optional<MappingList> owned;
        // Points into the journal value, which lives until the method returns.
        const nlohmann::json* boot = nullptr;
        if (value.is_object()) {
            if (auto found = value.find("before"); found != value.end()) before = decode(*found);
            if (auto found = value.find("owned"); found != value.end()) owned = decode(*found);
            if (auto found = value.find("boot"); found != value.end() && found->is_string()) boot = &*found;
        }
        // All four parts are needed: the service to address, the two lists, and the boot that says
        // whether the entry still applies.
        if (!service || !before || !owned || !boot) {
            keepAside(serviceJournalKey, key, value, "damaged");
            ++report.entriesKeptAside;
            continue;
        }
        // Written in an earlier boot, or the keyboard is gone: nothing of ours is left there.
        if (boot->get<std::string>() != bootSession_ || !live.contains(*service)) continue;
        // Failures are caught per entry so that one keyboard that refuses does not keep the others
        // from being restored.
        try {
            const MappingList current = backendCall([&] { return backend_.read(*service); });
            const MappingList target = restoring(current, *before, *owned);
            if (target != current) writeVerified(*service, target);
        } catch (const std::exception&) {
            failed = true;
            remaining[key] = value;
        }
    }
    if (remaining.empty())
        defaults_.remove(serviceJournalKey);
    else
        defaults_.setValue(serviceJournalKey, remaining);
    // Thrown after the journal has been updated, so a retry deals with the failed entries alone.
    if (failed) throw UtilityInputRuntimeError::configurationRestoreFailed();
}

void UtilityF18Mapping::keepAside(const std::string& journal, const std::string& key, const nlohmann::json& entry,
                                  const std::string& reason) {
    // The key is empty when a whole journal is set aside rather than one entry of it. The list
    // drops its oldest element beyond the limit, so a 33rd entry pushes out the first.
    auto kept = defaults_.array(keptAsideKey).value_or(nlohmann::json::array());
    kept.push_back({{"journal", journal}, {"key", key}, {"entry", entry}, {"reason", reason}});
    while (kept.size() > keptAsideLimit) kept.erase(kept.begin());
    // A failed store is reported in both logs but not thrown, so the restore goes on.
    const bool stored = defaults_.setValue(keptAsideKey, kept);
    // Names and counts only: the entries hold key usages.
    console_.log("UtilityF18Mapping", "kept a key-mapping journal entry aside (" + reason + ")" +
                                          (stored ? "" : "; it could not be stored"));
    activityLog_.record("keyboard-mapping", "restore", "kept-aside",
                        {{"reason", reason}, {"stored", stored ? "true" : "false"}});
}

}  // namespace quillmar::utilities::input
