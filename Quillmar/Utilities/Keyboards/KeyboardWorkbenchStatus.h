#pragma once

#include <exception>
#include <string_view>

#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"

// The status texts the input runtime's and the keyboards' share of the workbench area shows.
namespace quillmar::utilities::input::input_status {

inline constexpr std::string_view runtimeOn = "utility.ui.f4a53b277b";
inline constexpr std::string_view switchedOff = "utility.ui.6609ccb10f";
inline constexpr std::string_view runtimeLost = "utility.ui.96da052d60";
inline constexpr std::string_view cleaningPreparing = "utility.ui.41a1f75053";
inline constexpr std::string_view cleaningActive = "utility.ui.395da8b879";
inline constexpr std::string_view cleaningIdle = "utility.ui.5420613720";
inline constexpr std::string_view sourcesRefused = "utility.ui.53f47b66cb";
inline constexpr std::string_view fastSourcesFailed = "utility.ui.05047e374d";
inline constexpr std::string_view languageKeyRestoreFailed = "utility.ui.99be50d98c";

// What a row shows for a failure of the input runtime: a runtime error in the window's language;
// any other failure in the words it came with.
workbench::UtilityWorkbenchText runtimeErrorText(const std::exception& error);

}  // namespace quillmar::utilities::input::input_status
