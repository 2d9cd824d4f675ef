#pragma once

#include <optional>
#include <string>

namespace quillmar::utilities::input {

// The applications the runtime treats apart (the file manager, the web browsers whose back and
// forward the mouse buttons reach) as an X desktop names them: by their windows' class, either
// part of WM_CLASS, in any letter case. The common file managers stand for the file manager and
// Web for the browser that has no other; an identifier that is none of them comes back as it is.
std::optional<std::string> canonicalApplication(const std::optional<std::string>& identifier);

// Whether the identifier is an X desktop application's window class rather than the Mac's own
// name: such an application goes back and forward with Alt-Left and Alt-Right.
bool isDesktopWindowClass(const std::optional<std::string>& identifier);

}  // namespace quillmar::utilities::input
