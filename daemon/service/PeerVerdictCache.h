#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
#include "platform/core/Clock.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/SignatureVerifier.h"

namespace quillmar::service {

// Remembers which signed app, if any, an executable turned out to be, so that a peer's
// signature (publisher key, signature file, a hash of the whole executable) is checked once
// per executable instead of once per request. A verdict is reused only while the executable,
// its signature file and the publisher key are exactly the files it was reached with (device,
// inode, size, modification and change times; a missing file stays missing), and only when
// none of them had changed within `settle` before the check: a file rewritten in place within
// the same timestamp tick could otherwise look unchanged. Everything else the socket checks
// (credentials, app rights, that the process still runs the unchanged executable it ran at
// accept, no tracer) is still checked for every request; only the signature's verdict is
// remembered. One cache serves one check: the same requirements for every call.
class PeerVerdictCache {
public:
    using Verdict = std::optional<AuthorizedQuillmarRuntimePeer>;
    using Check = std::function<Verdict(const platform::PeerIdentity&)>;

    struct Options {
        std::filesystem::path publicKeyPath = platform::SignatureVerifier::defaultPublicKeyPath();
        const platform::Clock* clock = &platform::SystemClock::shared();
        std::chrono::milliseconds settle{1000};
        std::size_t capacity = 64;  // executables remembered; the cache starts over when full
    };

    PeerVerdictCache();
    explicit PeerVerdictCache(Options options);

    // The verdict for the peer's executable: remembered, or from `check` (and remembered when
    // its files allow it). A peer without an opened executable is always checked.
    Verdict identify(const platform::PeerIdentity& peer, const Check& check);

private:
    // What a file is, as far as a verdict depends on it; absent when it could not be told.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;  // nanoseconds since 1970
        std::int64_t changed = 0;
        auto tie() const { return std::tie(exists, device, inode, size, modified, changed); }
        bool operator<(const Stamp& other) const { return tie() < other.tie(); }
        bool operator==(const Stamp& other) const { return tie() == other.tie(); }
    };
    struct NamedFile {
        Stamp entry;  // the path's last component, not followed
        Stamp file;   // what the path leads to
        auto tie() const { return std::tie(entry, file); }
        bool operator<(const NamedFile& other) const { return tie() < other.tie(); }
        bool operator==(const NamedFile& other) const { return tie() == other.tie(); }
    };
    struct Key {
        std::string path;
        Stamp executable;  // the very file the process runs, by its descriptor
        NamedFile signature;
        NamedFile publicKey;
        auto tie() const { return std::tie(path, executable, signature, publicKey); }
        bool operator<(const Key& other) const { return tie() < other.tie(); }
        bool operator==(const Key& other) const { return tie() == other.tie(); }
    };

    std::optional<Key> keyFor(const platform::ProcessExecutable& executable) const;
    bool settled(const Key& key) const;

    Options options_;
    std::mutex mutex_;
    std::map<Key, Verdict> verdicts_;
};

}  // namespace quillmar::service
