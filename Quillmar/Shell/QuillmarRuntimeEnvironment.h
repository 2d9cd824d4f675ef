#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Shell/QuillmarAppChannel.h"

namespace quillmar::shell {

// Which copy of the app this process is. The bundle identifier is the one the executable was
// signed with (the signature record beside it); only the daemon needs to trust that record,
// the app merely reads which flavour it was built as.
class QuillmarRuntimeEnvironment {
public:
    QuillmarRuntimeEnvironment() = delete;

    static constexpr std::string_view kProductionBundleIdentifier = "com.fernhollow.Quillmar";
    static constexpr std::string_view kDebugBundleIdentifier = "com.fernhollow.Quillmar.Debug";

    // The running copy's channel: decided on first use, from any thread, and fixed afterwards.
    static QuillmarAppChannel current();

    // Debug exactly for the debug identifier; production for any other and for none.
    static QuillmarAppChannel channelFor(const std::optional<std::string>& bundleIdentifier);

    // The identifier the signature record beside `executable` names; absent without a readable one.
    static std::optional<std::string> bundleIdentifierOf(const std::filesystem::path& executable);
    // The running executable's.
    static std::optional<std::string> mainBundleIdentifier();

    // "Quillmar", or "Quillmar Debug" in the debug channel.
    static std::string productName(QuillmarAppChannel channel);
    // The identifier the channel's copy is signed with; it also names its defaults domain.
    static std::string bundleIdentifier(QuillmarAppChannel channel);
};

}  // namespace quillmar::shell
