#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::utilities {

// Texts from the language pack that take values. A translated text is never handed to printf:
// a pack with a stray "%n" or a missing argument must not crash or write memory.

// Replaces the first "%s" by the first value, the next by the next, then every "%%" by "%". A
// text with fewer "%s" than values keeps what it has; one with more keeps the extra "%s".
std::string fillTemplate(std::string_view text, std::initializer_list<std::string_view> values);

// Formats numbers into a text that holds exactly as many "%f" or "%.Nf" (N up to 9) as there
// are values, in order, plus any "%%". Nothing for any other directive or a wrong count, so
// the caller can fall back to a text of its own. A full stop is the decimal separator.
std::optional<std::string> formatNumbers(std::string_view format, std::initializer_list<double> values);

// printf's "%.Nf" of one number, without a locale.
std::string fixedNumber(double value, int decimals);

}  // namespace quillmar::utilities

namespace quillmar::utilities {

// A size as people read it: "512 MB", "1.5 GB". `binary` counts in 1024s (memory, measured
// transfers), otherwise in 1000s (disk capacities, as their makers count).
std::string byteCount(std::int64_t bytes, bool binary);

}  // namespace quillmar::utilities
