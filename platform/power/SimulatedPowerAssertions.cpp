/*
 * Plays the power-assertion service in memory, with each method working under one mutex. A create
 * meets the unavailable check, then the refusal set for its type, and only then gets an ID and an
 * entry in the held map; the journal gains a line whichever way it ends. Releases and the held
 * queries work on that same map.
 */
#include "platform/power/SimulatedPowerAssertions.h"

#include <algorithm>

namespace quillmar::platform {

PowerAssertionResult SimulatedPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    std::lock_guard lock(mutex_);
    const std::string call = "create " + std::string(powerAssertionTypeName(type)) + " " + name;
    if (unavailable_) {
        journal_.push_back(call + " unavailable");
        return {.status = PowerAssertionResult::Status::unavailable, .error = *unavailable_};
    }
    if (const auto refused = refused_.find(type); refused != refused_.end()) {
        journal_.push_back(call + " refused");
        return {.status = PowerAssertionResult::Status::refused, .error = refused->second};
    }
    // IDs start at 1, a failed create uses none and a release frees none for reuse: a create, a
    // refused create and another create give 1 and 2.
    const PowerAssertionID id = ++lastID_;
    held_[id] = {.id = id, .type = type, .name = name};
    journal_.push_back(call + " -> " + std::to_string(id));
    return {.status = PowerAssertionResult::Status::created, .id = id};
}

void SimulatedPowerAssertions::release(PowerAssertionID id) {
    std::lock_guard lock(mutex_);
    // Journalled without a look at the map, so releasing an unknown ID, or the same one twice,
    // still leaves a line and changes nothing else.
    journal_.push_back("release " + std::to_string(id));
    held_.erase(id);
}

std::optional<std::string> SimulatedPowerAssertions::unavailableReason(PowerAssertionType) {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

void SimulatedPowerAssertions::setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
}

void SimulatedPowerAssertions::setRefused(PowerAssertionType type, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // Only later creates are affected; assertions of this type already held stay held.
    if (error)
        refused_[type] = *error;
    else
        refused_.erase(type);
}

std::vector<SimulatedPowerAssertions::Held> SimulatedPowerAssertions::held() const {
    std::lock_guard lock(mutex_);
    std::vector<Held> held;
    for (const auto& [id, entry] : held_) held.push_back(entry);
    return held;
}

std::size_t SimulatedPowerAssertions::heldCount(PowerAssertionType type) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(held_.begin(), held_.end(), [type](const auto& entry) { return entry.second.type == type; }));
}

std::size_t SimulatedPowerAssertions::heldCount(PowerAssertionType type, const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [&](const auto& entry) {
        return entry.second.type == type && entry.second.name == name;
    }));
}

std::vector<std::string> SimulatedPowerAssertions::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

}  // namespace quillmar::platform
