#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// Ties published settings to their keys in the app's defaults. A bound property writes its
// value on every assignment, also one that repeats the value; bound before anyone else
// subscribes, the value is stored before any page hears of it. Stored values are read back
// the way the system's typed readers convert them: a value of another kind still reads as
// something (a number as a Bool, a text as a number …) and, failing that, as false or zero.
class DefaultsBinding {
public:
    explicit DefaultsBinding(platform::DefaultsStore& defaults) : defaults_(defaults) {}

    DefaultsBinding(const DefaultsBinding&) = delete;
    DefaultsBinding& operator=(const DefaultsBinding&) = delete;

    void bind(base::Published<bool>& property, std::string key);
    void bind(base::Published<std::int64_t>& property, std::string key);
    void bind(base::Published<double>& property, std::string key);
    void bind(base::Published<std::string>& property, std::string key);
    // Any other kind of value: `store` writes it.
    template <class T>
    void bind(base::Published<T>& property, std::function<void(const T&)> store) {
        subscriptions_.push_back(property.subscribe(std::move(store)));
    }

    // Each assigns the stored value when one is stored under `key`.
    void restore(base::Published<bool>& property, const std::string& key) const;
    void restore(base::Published<std::int64_t>& property, const std::string& key) const;
    void restore(base::Published<double>& property, const std::string& key) const;
    // The current key, else its legacy predecessor; the legacy key stays where it is.
    void restoreMigrated(base::Published<bool>& property, const std::string& key, const std::string& legacyKey) const;

    platform::DefaultsStore& defaults() const { return defaults_; }

    static bool storedBool(const nlohmann::json& value);
    static std::int64_t storedInteger(const nlohmann::json& value);
    static double storedDouble(const nlohmann::json& value);

private:
    platform::DefaultsStore& defaults_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::controlcore
