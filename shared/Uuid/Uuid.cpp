#include "shared/Uuid/Uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace quillmar::shared {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

void fillRandom(Uuid::Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled == bytes.size()) return;
    // getrandom is missing only on very old kernels; random_device still draws from the OS.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
}

// The process's random part, drawn at the first sequential identifier and again in a forked
// child (which would otherwise count on from its parent's). Zero until drawn.
std::atomic<std::uint64_t> sequencePrefix{0};
std::atomic<std::uint64_t> sequenceCount{0};

std::uint64_t drawnPrefix() {
    std::uint64_t prefix = sequencePrefix.load(std::memory_order_acquire);
    if (prefix != 0) return prefix;
    static const bool forgetsInChild = [] {
        // Only stores: the child runs it before anything else, with other threads gone.
        ::pthread_atfork(nullptr, nullptr, [] { sequencePrefix.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)forgetsInChild;
    Uuid::Bytes bytes;
    fillRandom(bytes);
    std::uint64_t drawn = 0;
    for (std::size_t i = 0; i < 8; ++i) drawn = drawn << 8 | bytes[i];
    drawn |= 1;  // never zero, which means not drawn
    // Two threads that draw at once keep the first one stored.
    if (sequencePrefix.compare_exchange_strong(prefix, drawn, std::memory_order_acq_rel)) return drawn;
    return prefix;
}

}  // namespace

Uuid Uuid::sequential() {
    const std::uint64_t prefix = drawnPrefix();
    const std::uint64_t count = sequenceCount.fetch_add(1, std::memory_order_relaxed);
    Bytes bytes;
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(prefix >> (56 - 8 * i));
    for (std::size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(count >> (56 - 8 * i));
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

Uuid Uuid::random() {
    Bytes bytes;
    fillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHexDigits[bytes_[i] >> 4];
        text += kHexDigits[bytes_[i] & 0x0F];
    }
    return text;
}

std::size_t Uuid::hashValue() const {
    // FNV-1a over the bytes: cheap and spreads every bit.
    std::uint64_t hash = 14695981039346656037ull;
    for (auto byte : bytes_) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace quillmar::shared
