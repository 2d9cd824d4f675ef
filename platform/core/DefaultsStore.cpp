/*
 * Keeps settings as one JSON object per domain, in a file or in memory, behind typed getters that
 * all go through value(). The file store holds no cache: each read loads the file anew, and each
 * change runs through update(), which loads, edits and replaces the whole file under a lock.
 * Readers take no file lock, because the atomic replacement shows them either the old or the new
 * document. The last error is kept under the mutex for lastError().
 */
#include "platform/core/DefaultsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/core/AtomicFile.h"
#include "platform/core/Base64.h"
#include "platform/core/ConsoleLog.h"

namespace quillmar::platform {
namespace {

// Binary values are kept as {"$data": "<base64>"} so the file stays plain JSON.
constexpr const char* kDataKey = "$data";
// A domain file above this size, 8388608 bytes, is treated by load() like a corrupt one.
constexpr std::size_t kMaxDomainBytes = 8 * 1024 * 1024;

// The file form of a domain, or nothing when a key or a text in it is not UTF-8 and so
// cannot be stored as JSON text.
std::optional<std::string> encoded(const nlohmann::json& document, std::string* error) {
    // dump() throws on invalid UTF-8; catching it here turns a bad value into a refused write.
    try {
        return document.dump(2);
    } catch (const nlohmann::json::type_error& failure) {
        if (error) *error = std::string("a key or value is not UTF-8 text: ") + failure.what();
        return std::nullopt;
    }
}

// Holds an advisory lock on "<file>.lock" for the life of the object.
class FileLock {
public:
    FileLock(const std::filesystem::path& file, int operation) {
        std::filesystem::path lockPath = file;
        // The lock needs a file of its own: the domain file is replaced by rename, so a lock on it
        // would stay with the old file and not stop a process that opens the new one.
        lockPath += ".lock";
        createDirectories(file.parent_path());
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // A signal can interrupt the wait for the lock, so the call is repeated.
            while (::flock(fd_, operation) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// Like the other typed getters, answers nothing both for an absent key and for a value of another
// type.
std::optional<std::string> DefaultsStore::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> DefaultsStore::number(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> DefaultsStore::integer(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // Drops the fraction: 2.9 reads as 2 and -2.9 as -2.
    if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
    return std::nullopt;
}

std::optional<bool> DefaultsStore::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::vector<std::uint8_t>> DefaultsStore::data(const std::string& key) const {
    auto v = value(key);
    // Only an object with this single key and a text in it counts as binary data; text that is not
    // valid base64 then also reads as absent.
    if (!v || !v->is_object() || v->size() != 1 || !v->contains(kDataKey) || !(*v)[kDataKey].is_string())
        return std::nullopt;
    return base64Decode((*v)[kDataKey].get<std::string>());
}

std::optional<nlohmann::json> DefaultsStore::array(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<nlohmann::json> DefaultsStore::dictionary(const std::string& key) const {
    auto v = value(key);
    // An object whose single key is the data key is left to data(), so binary values do not show
    // up as dictionaries.
    if (!v || !v->is_object() || (v->size() == 1 && v->contains(kDataKey))) return std::nullopt;
    return v;
}

bool DefaultsStore::setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) {
    bool stored = true;
    // The write stands left of && so that it runs even after an earlier one failed. Changes are
    // stored one by one here, so a failure does not undo the others.
    for (const auto& [key, value] : changes) stored = (value ? setValue(key, *value) : remove(key)) && stored;
    return stored;
}

bool DefaultsStore::setData(const std::string& key, const std::vector<std::uint8_t>& value) {
    return setValue(key, nlohmann::json{{kDataKey, base64Encode(value)}});
}

FileWriteOptions FileDefaultsStore::writeOptions() const {
    FileWriteOptions options;
    options.mode = mode_;
    return options;
}

FileDefaultsStore::FileDefaultsStore(std::filesystem::path file, mode_t mode) : file_(std::move(file)), mode_(mode) {}

std::filesystem::path FileDefaultsStore::userDomainPath(const HostRoot& root, const std::string& domain) {
    return root.home() / "Library" / "Preferences" / (domain + ".json");
}

std::filesystem::path FileDefaultsStore::systemDomainPath(const HostRoot& root, const std::string& domain) {
    return root.resolve("/Library/Preferences") / (domain + ".json");
}

// Takes no lock itself, which lets update() call it while holding both. Any failure except a
// missing file marks the snapshot corrupt, including a file that cannot be read or is too large.
FileDefaultsStore::Snapshot FileDefaultsStore::load() const {
    Snapshot snapshot;
    auto read = readFileLimited(file_, kMaxDomainBytes);
    if (read.missing) return snapshot;
    if (!read.ok()) {
        snapshot.corrupt = true;
        snapshot.error = read.error;
        return snapshot;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value.
    auto parsed = nlohmann::json::parse(*read.data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        snapshot.corrupt = true;
        snapshot.error = "defaults file is not a JSON object: " + file_.string();
        return snapshot;
    }
    snapshot.document = std::move(parsed);
    return snapshot;
}

std::optional<nlohmann::json> FileDefaultsStore::value(const std::string& key) const {
    Snapshot snapshot = load();
    // Taken only after the file is read, so it guards just lastError_ and readers do not wait for
    // each other's disk access.
    std::lock_guard lock(mutex_);
    lastError_ = snapshot.error;
    auto it = snapshot.document.find(key);
    if (it == snapshot.document.end()) return std::nullopt;
    return *it;
}

nlohmann::json FileDefaultsStore::dictionaryRepresentation() const {
    Snapshot snapshot = load();
    std::lock_guard lock(mutex_);
    lastError_ = snapshot.error;
    return snapshot.document;
}

// The mutex orders the threads using this object, and the file lock orders other stores and
// processes. `change` must not write to the same domain: a second flock through another descriptor
// would wait for this one forever.
bool FileDefaultsStore::update(const std::function<void(nlohmann::json&)>& change) {
    std::lock_guard lock(mutex_);
    FileLock fileLock(file_, LOCK_EX);
    if (!fileLock.held()) {
        lastError_ = "cannot lock defaults file " + file_.string();
        return false;
    }
    // Read again under the lock, so keys another process has just stored are carried over instead
    // of being overwritten.
    Snapshot snapshot = load();
    change(snapshot.document);
    // Checked before anything on disk moves, so a refused value leaves the domain as it was.
    const auto text = encoded(snapshot.document, &lastError_);
    if (!text) return false;
    if (snapshot.corrupt) {
        // Keep the unreadable file for inspection rather than writing over it.
        std::filesystem::path aside = moveAside(file_);
        // Without a kept copy the write is given up, since it would destroy the only one.
        if (aside.empty()) {
            lastError_ = snapshot.error + " (and it could not be moved aside)";
            return false;
        }
        ConsoleLog::standard().log("Defaults", snapshot.error + "; moved aside to " + aside.string());
    }
    auto result = writeFileAtomically(file_, *text, writeOptions());
    lastError_ = result.error;
    return result.ok();
}

bool FileDefaultsStore::setValue(const std::string& key, const nlohmann::json& value) {
    return update([&](nlohmann::json& document) { document[key] = value; });
}

bool FileDefaultsStore::remove(const std::string& key) {
    // Removing an absent key is no error; the file is still rewritten.
    return update([&](nlohmann::json& document) { document.erase(key); });
}

bool FileDefaultsStore::setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) {
    // One update() for the whole map, so the changes reach the file together or not at all, and
    // with a single flush.
    return update([&](nlohmann::json& document) {
        for (const auto& [key, value] : changes) {
            if (value)
                document[key] = *value;
            else
                document.erase(key);
        }
    });
}

std::string FileDefaultsStore::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::optional<nlohmann::json> InMemoryDefaultsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

bool InMemoryDefaultsStore::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    // Makes setValue() and remove() fail without touching the stored values, while reads go on
    // working.
    if (failWrites_) return false;
    // Refuses what the file store cannot store either, so callers meet the same failure here.
    if (!encoded(nlohmann::json{{key, value}}, nullptr)) return false;
    values_[key] = value;
    return true;
}

bool InMemoryDefaultsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return false;
    values_.erase(key);
    return true;
}

nlohmann::json InMemoryDefaultsStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace quillmar::platform
