#pragma once

#include <string_view>

#include "Quillmar/UIKit/Rgba.h"

namespace quillmar::uikit {

// Reads the colour tokens' hexadecimal notation ("0A84FF", "#0A84FF", "0x0A84FF"). It never
// fails: a string without hexadecimal digits is black, and a three-digit string is read as a
// number like any other (so "FFF" is an almost pure blue, not white).
class HexColor {
public:
    HexColor() = delete;

    // Opaque; bits 16-23 are red, 8-15 green, 0-7 blue, higher bits are ignored.
    static Rgba parse(std::string_view hex);
};

}  // namespace quillmar::uikit
