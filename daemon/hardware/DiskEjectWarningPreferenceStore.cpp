/*
 * Reads and rewrites one Boolean in a property list while keeping the other entries. A change runs
 * under the lock as read, modify, serialise, atomic write and second read, and it succeeds only
 * when the second read shows the requested value. Parsed trees are held by an owning pointer, and
 * failures travel as error values beside the successful result. The smoke test drives the same
 * path on a temporary file.
 */
#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"

#include <plist/plist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/core/AtomicFile.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::hardware {
namespace {

// A preference file is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxPreferenceBytes = 4 * 1024 * 1024;

// `plist_t` is a plain void pointer, hence the pointer to void. Freeing the root frees its child
// nodes too, so nodes looked up inside a dictionary must not be freed or used after it.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

using Dictionary = std::variant<Plist, DiskEjectWarningPreferenceError>;

// The file's top-level dictionary; a missing file is an empty one.
Dictionary readDictionary(const std::filesystem::path& path) {
    const auto file = platform::readFileLimited(path, kMaxPreferenceBytes);
    // With no file yet the state reads as not suppressed, and the first `setSuppressed` creates
    // the file.
    if (file.missing) return Plist(plist_new_dict());
    if (!file.data) return DiskEjectWarningPreferenceError::platform(file.error);
    plist_t root = nullptr;
    // Failure shows as a root that is still null. The size cap of 4 MiB keeps the cast to 32 bits
    // from losing anything.
    plist_from_memory(file.data->data(), static_cast<std::uint32_t>(file.data->size()), &root);
    if (!root)
        return DiskEjectWarningPreferenceError::platform("cannot parse " + path.string() + " as a property list");
    // Ownership is taken before the type check, so a root that is not a dictionary is freed on the
    // early return.
    Plist parsed(root);
    if (plist_get_node_type(root) != PLIST_DICT) return DiskEjectWarningPreferenceError::invalidPropertyList();
    return parsed;
}

// The key's value as a Boolean: a Boolean, or the integers 0 and 1; anything else is false.
bool suppressedValue(plist_t dictionary, const std::string& key) {
    plist_t node = plist_dict_get_item(dictionary, key.c_str());
    if (!node) return false;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    if (plist_get_node_type(node) == PLIST_UINT) {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The integer 1 gives true; 0 gives false, and so does 2.
        return value == 1;
    }
    return false;
}

std::optional<std::string> serialised(plist_t root, bool binary) {
    char* data = nullptr;
    std::uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &data, &length);
    } else {
        plist_to_xml(root, &data, &length);
    }
    if (!data) return std::nullopt;
    // The library allocated the buffer, so the bytes are copied with their explicit length, which
    // binary data with zero bytes needs, and the buffer goes back through the free function of its
    // format.
    std::string text(data, length);
    if (binary) {
        plist_to_bin_free(data);
    } else {
        plist_to_xml_free(data);
    }
    return text;
}

}  // namespace

DiskEjectWarningPreferenceStore::DiskEjectWarningPreferenceStore(std::filesystem::path preferenceURL,
                                                                 bool enforceSystemPermissions)
    : preferenceURL_(std::move(preferenceURL)), enforceSystemPermissions_(enforceSystemPermissions) {}

DiskEjectWarningPreferenceStore::Result DiskEjectWarningPreferenceStore::state() {
    if (preferenceURL_.empty()) return DiskEjectWarningPreferenceError::unsupported();
    std::lock_guard lock(lock_);
    auto dictionary = readDictionary(preferenceURL_);
    if (auto* error = std::get_if<DiskEjectWarningPreferenceError>(&dictionary)) return *error;
    return DiskEjectWarningPreferenceState{suppressedValue(std::get<Plist>(dictionary).get(), key_), true};
}

// The lock covers the whole sequence, so two callers of one store cannot both start from the same
// old dictionary and lose a change.
DiskEjectWarningPreferenceStore::Result DiskEjectWarningPreferenceStore::setSuppressed(bool suppressed) {
    if (preferenceURL_.empty()) return DiskEjectWarningPreferenceError::unsupported();
    std::lock_guard lock(lock_);
    auto dictionary = readDictionary(preferenceURL_);
    if (auto* error = std::get_if<DiskEjectWarningPreferenceError>(&dictionary)) return *error;
    plist_t root = std::get<Plist>(dictionary).get();
    // The dictionary takes ownership of the new node and replaces an existing value under the key.
    // The other entries stay in the same tree and are written back with it.
    plist_dict_set_item(root, key_.c_str(), plist_new_bool(suppressed ? 1 : 0));
    // The output is XML whatever the input was, so a binary file becomes an XML one at its first
    // change.
    const auto data = serialised(root, false);
    if (!data) return DiskEjectWarningPreferenceError::platform("cannot serialise the preference dictionary");

    platform::FileWriteOptions options;
    options.mode = enforceSystemPermissions_ ? 0644 : 0600;
    if (auto written = platform::writeFileAtomically(preferenceURL_, *data, options); !written) {
        return DiskEjectWarningPreferenceError::platform(written.error);
    }

    // Read from disk again rather than from the tree in memory, so the answer reflects what the
    // file now holds.
    auto readback = readDictionary(preferenceURL_);
    if (auto* error = std::get_if<DiskEjectWarningPreferenceError>(&readback)) return *error;
    if (suppressedValue(std::get<Plist>(readback).get(), key_) != suppressed) {
        return DiskEjectWarningPreferenceError::readbackMismatch();
    }
    return DiskEjectWarningPreferenceState{suppressed, true};
}

bool DiskEjectWarningPreferenceStore::runSmokeTest() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) return false;
    return runSmokeTest(folder);
}

bool DiskEjectWarningPreferenceStore::runSmokeTest(const std::filesystem::path& folder) {
    // The process id and a random id keep parallel runs from sharing a file.
    const auto path = folder / ("quillmar-disk-warning-" + std::to_string(::getpid()) + "-" +
                                shared::Uuid::random().string() + ".plist");
    // The destructor removes the file on each return path below; a removal error is ignored.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } cleanup{path};

    {
        Plist seed(plist_new_dict());
        plist_dict_set_item(seed.get(), "UnrelatedPreference", plist_new_string("preserve-me"));
        // The seed is binary on purpose of coverage: the store must parse that format and then
        // carry the entry over into its XML output.
        const auto data = serialised(seed.get(), true);
        platform::FileWriteOptions options;
        options.mode = 0600;
        options.createParentDirectories = false;
        if (!data || !platform::writeFileAtomically(path, *data, options)) return false;
    }

    DiskEjectWarningPreferenceStore store(path, false);
    const auto expect = [](const Result& result, bool suppressed) {
        const auto* state = std::get_if<DiskEjectWarningPreferenceState>(&result);
        return state && state->suppressed == suppressed;
    };
    // The seed lacks the store's key, so the first answer must be false.
    if (!expect(store.state(), false)) return false;
    if (!expect(store.setSuppressed(true), true)) return false;
    if (!expect(store.setSuppressed(false), false)) return false;

    auto kept = readDictionary(path);
    const auto* root = std::get_if<Plist>(&kept);
    if (!root) return false;
    plist_t unrelated = plist_dict_get_item(root->get(), "UnrelatedPreference");
    if (!unrelated || plist_get_node_type(unrelated) != PLIST_STRING) return false;
    char* text = nullptr;
    plist_get_string_val(unrelated, &text);
    const bool preserved = text && std::string(text) == "preserve-me";
    // The library hands out a copy of the string that the caller must free; freeing null is
    // harmless.
    std::free(text);
    return preserved;
}

}  // namespace quillmar::hardware
