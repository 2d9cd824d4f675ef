/*
 * Compares two names in one pass from the left, digit runs as numbers and other bytes singly,
 * until the first difference decides.
 */
#include "Quillmar/Utilities/Common/UtilityNameOrder.h"

namespace quillmar::utilities {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII only: the order must not change with the process's locale.
char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keeps the last digit, so "000" becomes "0" and not an empty run.
std::string_view withoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

}  // namespace

int compareNamesAsRead(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            const auto digitsA = withoutLeadingZeros(a.substr(i, endA - i));
            const auto digitsB = withoutLeadingZeros(b.substr(j, endB - j));
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // as text. Nothing is converted to an integer, so runs of any length work without
            // overflow.
            if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size() ? -1 : 1;
            if (const int order = digitsA.compare(digitsB); order != 0) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const char x = folded(a[i]);
        const char y = folded(b[j]);
        // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    // "Disk" comes before "Disk 2", while "Disk 02" and "disk 2" compare as equal.
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

}  // namespace quillmar::utilities
