#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::shared {

// A 128-bit identifier in the canonical 8-4-4-4-12 form. Random identifiers are version 4;
// the text form is upper-case so that files written by the app and the daemon compare equal.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil identifier
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    static Uuid random();
    // A new identifier, distinct from every other this process or another makes, for what
    // gets a fresh identity many times a second (a sensor reading): a random part drawn once
    // per process (again in a forked child) and a count. Cheap, but guessable from the last one,
    // so never for a name that must not be foreseen (a temporary file, a transaction).
    // Version 8 (the layout is the maker's own), with the RFC 4122 variant.
    static Uuid sequential();
    // Accepts exactly the 36-character hyphenated form, in either letter case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const Bytes& bytes() const { return bytes_; }
    std::size_t hashValue() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace quillmar::shared

template <>
struct std::hash<quillmar::shared::Uuid> {
    std::size_t operator()(const quillmar::shared::Uuid& uuid) const noexcept { return uuid.hashValue(); }
};
