/*
 * Finds which channel the process runs as by following its own executable to its signature record
 * and comparing the identifier there with the debug one. A failed step, from an unreadable link to
 * a record that is missing, oversized or does not parse, ends as an absent identifier, which
 * counts as production. The answer is worked out once and kept, so a record changed while the
 * process runs does not alter it.
 */
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"

#include <fstream>
#include <system_error>

#include "platform/security/CodeSignature.h"

namespace quillmar::shell {
namespace {

// A signature record is a few hundred bytes; anything far larger is not one.
constexpr std::streamsize kSignatureRecordLimit = 64 * 1024;

}  // namespace

QuillmarAppChannel QuillmarRuntimeEnvironment::current() {
    static const QuillmarAppChannel channel = channelFor(mainBundleIdentifier());
    return channel;
}

QuillmarAppChannel QuillmarRuntimeEnvironment::channelFor(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && *bundleIdentifier == kDebugBundleIdentifier ? QuillmarAppChannel::debug
                                                                           : QuillmarAppChannel::production;
}

std::optional<std::string> QuillmarRuntimeEnvironment::bundleIdentifierOf(const std::filesystem::path& executable) {
    std::ifstream file(platform::CodeSignature::pathFor(executable), std::ios::binary);
    if (!file) return std::nullopt;
    // Asking for one byte more than the limit tells a full-size record from a larger one: 65536
    // bytes pass, a count of 65537 is refused. A short read is the normal case, and gcount() then
    // gives the true length.
    std::string text(static_cast<std::size_t>(kSignatureRecordLimit) + 1, '\0');
    file.read(text.data(), kSignatureRecordLimit + 1);
    if (file.gcount() > kSignatureRecordLimit) return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    const auto record = platform::CodeSignature::parse(text);
    if (!record) return std::nullopt;
    return record->bundleIdentifier;
}

std::optional<std::string> QuillmarRuntimeEnvironment::mainBundleIdentifier() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return bundleIdentifierOf(executable);
}

std::string QuillmarRuntimeEnvironment::productName(QuillmarAppChannel channel) {
    return channel == QuillmarAppChannel::debug ? "Quillmar Debug" : "Quillmar";
}

std::string QuillmarRuntimeEnvironment::bundleIdentifier(QuillmarAppChannel channel) {
    return std::string(channel == QuillmarAppChannel::debug ? kDebugBundleIdentifier : kProductionBundleIdentifier);
}

}  // namespace quillmar::shell
