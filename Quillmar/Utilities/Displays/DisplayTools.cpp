/*
 * Hands each notification to the observers registered under its name, in the order they were
 * added, since tokens only grow and the map is sorted by them.
 */
#include "Quillmar/Utilities/Displays/DisplayTools.h"

#include <utility>

namespace quillmar::utilities::displays {

DisplayToolsNotificationCenter::Token DisplayToolsNotificationCenter::addObserver(std::string_view name,
                                                                                  Observer observer) {
    const Token token = nextToken_++;
    observers_.emplace(token, Entry{std::string(name), std::move(observer)});
    return token;
}

void DisplayToolsNotificationCenter::removeObserver(Token token) {
    observers_.erase(token);
}

void DisplayToolsNotificationCenter::post(std::string_view name, const void* object) const {
    // A snapshot: an observer that closes a window may remove or add observers meanwhile.
    std::vector<Observer> matching;
    for (const auto& [token, entry] : observers_)
        if (entry.name == name) matching.push_back(entry.observer);
    // Runs the copies: an observer added during this post waits for the next one, and one removed
    // during it still gets this call.
    for (const auto& observer : matching) observer(object);
}

}  // namespace quillmar::utilities::displays
