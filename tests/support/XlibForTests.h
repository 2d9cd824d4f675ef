#pragma once

// Xlib, XTest and the key symbols, for the tests that drive an X server directly. Xlib defines
// common words as macros (True, False, None, Bool, Status, Success …): in a batch of sources
// compiled as one unit they would reach every source after the one that includes it, and turn
// its enumerators and the test framework's own names into numbers. This header includes the X
// headers the tests use, keeps the few macros they need under names of their own, and takes the
// clashing ones away. A test includes it instead of the X headers themselves.
#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillmar::testing::xlib {

inline constexpr int kTrue = True;
inline constexpr int kFalse = False;
inline constexpr int kSuccess = Success;
inline constexpr Atom kAnyPropertyType = AnyPropertyType;
inline constexpr int kPropModeReplace = PropModeReplace;

}  // namespace quillmar::testing::xlib

#undef Above
#undef Always
#undef Below
#undef Bool
#undef ButtonPress
#undef ButtonRelease
#undef Complex
#undef Convex
#undef CurrentTime
#undef DestroyAll
#undef Expose
#undef False
#undef FocusIn
#undef FocusOut
#undef FontChange
#undef GrayScale
#undef KeyPress
#undef KeyRelease
#undef None
#undef Status
#undef Success
#undef True
#undef Unsorted
