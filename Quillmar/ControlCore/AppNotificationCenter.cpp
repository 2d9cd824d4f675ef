/*
 * Keeps observers in a map by rising token, so a post calls those with a matching name in the
 * order they were added.
 */
#include "Quillmar/ControlCore/AppNotificationCenter.h"

#include <vector>

namespace quillmar::controlcore {

AppNotificationCenter::Token AppNotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_.emplace(token, Entry{std::move(name), std::move(observer)});
    return token;
}

void AppNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void AppNotificationCenter::post(std::string_view name) const {
    // Called outside the lock so an observer may add or remove observers.
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) matching.push_back(entry.observer);
    }
    // An observer removed after the copy was made still runs in this post; one added since then
    // waits for the next.
    for (const auto& observer : matching) observer();
}

}  // namespace quillmar::controlcore
