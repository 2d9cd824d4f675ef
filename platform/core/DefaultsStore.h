#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// One defaults domain (the stand-in for a UserDefaults suite or root's defaults domain):
// typed values by key. Writes report failure instead of pretending to succeed.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual bool setValue(const std::string& key, const nlohmann::json& value) = 0;
    virtual bool remove(const std::string& key) = 0;
    virtual nlohmann::json dictionaryRepresentation() const = 0;
    // Sets (or, for an absent value, removes) several keys; a file-backed domain writes them
    // together, in one write. True when every change is stored.
    virtual bool setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes);
    // Why the last read or write failed (a corrupt or unreadable file); empty when fine.
    virtual std::string lastError() const { return {}; }

    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;
    std::optional<nlohmann::json> array(const std::string& key) const;
    std::optional<nlohmann::json> dictionary(const std::string& key) const;

    bool setString(const std::string& key, const std::string& value) { return setValue(key, value); }
    bool setNumber(const std::string& key, double value) { return setValue(key, value); }
    bool setInteger(const std::string& key, std::int64_t value) { return setValue(key, value); }
    bool setBoolean(const std::string& key, bool value) { return setValue(key, value); }
    bool setData(const std::string& key, const std::vector<std::uint8_t>& value);

    bool contains(const std::string& key) const { return value(key).has_value(); }
};

// A domain persisted as one JSON object in one file. Every write is a locked
// read-modify-write with an atomic replace, so two processes writing different keys never
// lose each other's values. A file that cannot be parsed is reported and moved aside before
// the next write, never silently emptied.
class FileDefaultsStore final : public DefaultsStore {
public:
    explicit FileDefaultsStore(std::filesystem::path file, mode_t mode = 0644);

    // "~/Library/Preferences/<domain>.json" below the host root: a user's domain.
    static std::filesystem::path userDomainPath(const HostRoot& root, const std::string& domain);
    // "/Library/Preferences/<domain>.json" below the host root: root's domain.
    static std::filesystem::path systemDomainPath(const HostRoot& root, const std::string& domain);

    std::optional<nlohmann::json> value(const std::string& key) const override;
    bool setValue(const std::string& key, const nlohmann::json& value) override;
    bool remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;
    bool setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) override;
    std::string lastError() const override;

    const std::filesystem::path& file() const { return file_; }

private:
    struct Snapshot {
        nlohmann::json document = nlohmann::json::object();
        bool corrupt = false;
        std::string error;
    };
    Snapshot load() const;
    FileWriteOptions writeOptions() const;
    bool update(const std::function<void(nlohmann::json&)>& change);

    const std::filesystem::path file_;
    const mode_t mode_;
    mutable std::mutex mutex_;
    mutable std::string lastError_;
};

class InMemoryDefaultsStore final : public DefaultsStore {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    bool setValue(const std::string& key, const nlohmann::json& value) override;
    bool remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;

    void setFailWrites(bool fail) { failWrites_ = fail; }  // to test callers' failure paths

private:
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool failWrites_ = false;
};

}  // namespace quillmar::platform
