#include "daemon/service/PeerVerdictCache.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/security/CodeSignature.h"

namespace quillmar::service {
namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

PeerVerdictCache::PeerVerdictCache() : PeerVerdictCache(Options{}) {}

PeerVerdictCache::PeerVerdictCache(Options options) : options_(std::move(options)) {}

std::optional<PeerVerdictCache::Key> PeerVerdictCache::keyFor(const platform::ProcessExecutable& executable) const {
    auto stampOf = [](const struct stat& info) {
        return Stamp{
            true, info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    };
    // The file a path names and the last component itself (a link is read through by one
    // check and refused by another). A file that is missing is a state too (an unsigned
    // program has no signature file); any other failure to look leaves nothing to compare with.
    auto stampAt = [&](const std::filesystem::path& path) -> std::optional<NamedFile> {
        NamedFile named;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            named.entry = stampOf(info);
        } else if (errno != ENOENT) {
            return std::nullopt;
        }
        if (::stat(path.c_str(), &info) == 0) {
            named.file = stampOf(info);
        } else if (errno != ENOENT) {
            return std::nullopt;
        }
        return named;
    };
    if (!executable.descriptor || !*executable.descriptor) return std::nullopt;
    struct stat info {};
    if (::fstat(executable.descriptor->get(), &info) != 0) return std::nullopt;
    auto signature = stampAt(platform::CodeSignature::pathFor(executable.path));
    auto publicKey = stampAt(options_.publicKeyPath);
    if (!signature || !publicKey) return std::nullopt;
    return Key{executable.path.string(), stampOf(info), *signature, *publicKey};
}

bool PeerVerdictCache::settled(const Key& key) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.clock->now().time_since_epoch()).count();
    const std::int64_t settle = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.settle).count();
    for (const Stamp* stamp :
         {&key.executable, &key.signature.entry, &key.signature.file, &key.publicKey.entry, &key.publicKey.file}) {
        if (!stamp->exists) continue;
        if (now - stamp->modified < settle || now - stamp->changed < settle) return false;
    }
    return true;
}

PeerVerdictCache::Verdict PeerVerdictCache::identify(const platform::PeerIdentity& peer, const Check& check) {
    if (!peer.pid() || !peer.executable()) return check(peer);
    const auto before = keyFor(*peer.executable());
    if (before) {
        std::lock_guard lock(mutex_);
        if (auto found = verdicts_.find(*before); found != verdicts_.end()) return found->second;
    }
    Verdict verdict = check(peer);
    // Remembered only when no file moved during the check and none had just changed before it.
    const auto after = keyFor(*peer.executable());
    if (before && after && *before == *after && settled(*before)) {
        std::lock_guard lock(mutex_);
        if (verdicts_.size() >= options_.capacity) verdicts_.clear();
        verdicts_.emplace(*before, verdict);
    }
    return verdict;
}

}  // namespace quillmar::service
