/*
 * Expands an update package into a work folder, then reads which release it is and which app it
 * carries, stopping at the first step that fails. The expansion has to come first, since the later
 * steps read the files it leaves, and contents are handed over only when all steps succeeded.
 * Reading checks no signature: appTrust does that separately on the expanded bundle, so the work
 * folder must still exist when it is called.
 */
#include "shared/Update/UpdatePackageContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/ReleaseIdentifiers.h"

namespace quillmar::shared {
namespace {

struct MemberRead {
    std::optional<std::string> bytes;
    int errorNumber = 0;
};

// A small member of the expansion, read without following a link at its last component.
MemberRead readMember(const std::filesystem::path& file, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting when the member is a named pipe without a writer; the
    // fstat below then turns away whatever is not a regular file.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return {std::nullopt, errno};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {std::nullopt, EINVAL};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {std::nullopt, errno};
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // With a limit of 65536, four full reads of 16384 bytes still pass and one byte more gives
        // EFBIG. Testing inside the loop keeps the string from outgrowing the limit by more than
        // one buffer.
        if (bytes.size() > limit) return {std::nullopt, EFBIG};
    }
    return {std::move(bytes), 0};
}

// A missing key, a value that is not text and blank text all come back empty, so the caller needs
// a single test: the number 7 gives "", the text " 2.1 " gives "2.1".
std::string trimmedText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return UnicodeText::trimmingWhitespaceAndNewlines(found->get_ref<const std::string&>());
}

}  // namespace

UpdatePackageContents::Inspection UpdatePackageContents::inspect(const std::filesystem::path& package,
                                                                 const std::filesystem::path& workFolder,
                                                                 const Expand& expand) {
    Inspection inspection;
    auto fail = [&inspection](Failure failure, int errorNumber = 0, std::string detail = {}) {
        inspection.failure = failure;
        inspection.errorNumber = errorNumber;
        inspection.detail = std::move(detail);
        return inspection;
    };

    const std::filesystem::path expanded = workFolder / "expanded";
    // ToolResult starts out with exit code 1, so a runner that fills in nothing counts as a failed
    // expansion.
    const auto expansion = expand(package, expanded);
    if (expansion.exitCode != 0) return fail(Failure::expansionFailed, 0, expansion.output);

    const auto member = readMember(expanded / kPackageInfoMember, kMaximumPackageInfoBytes);
    if (!member.bytes) return fail(Failure::packageInfoUnreadable, member.errorNumber);
    // With exceptions turned off, broken JSON yields a discarded value instead of a throw.
    const auto object = nlohmann::json::parse(*member.bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return fail(Failure::packageInfoMalformed);

    UpdatePackageContents contents;
    contents.packageIdentifier = trimmedText(object, "identifier");
    contents.packageVersion = trimmedText(object, "version");
    if (contents.packageIdentifier.empty() || contents.packageVersion.empty())
        return fail(Failure::packageInfoIncomplete);

    contents.appBundle = expanded / "Payload" / "Applications" / "Quillmar.app";
    contents.daemonProgram = expanded / "Payload" / "usr" / "local" / "quillmar" / "quillmar-node";
    auto app = AppBundleInfo::read(contents.appBundle);
    if (!app.info) {
        inspection.appFailure = app.failure;
        return fail(Failure::appInfoUnreadable, app.errorNumber, app.file.string());
    }
    contents.app = std::move(*app.info);
    inspection.contents = std::move(contents);
    return inspection;
}

UpdatePackageContents::AppTrust UpdatePackageContents::appTrust(const SignedCode& signedCode) const {
    // The identity is read only from a valid verdict, so this test must stay ahead of the name
    // check.
    const SignedCode::Verdict verdict = signedCode.verifyBundle(appBundle);
    if (!verdict.valid) return AppTrust::signatureInvalid;
    if (!SignedCode::names(*verdict.identity, ReleaseIdentifiers::kAppBundleIdentifier,
                           ReleaseIdentifiers::kTeamIdentifier))
        return AppTrust::identityMismatch;
    return AppTrust::trusted;
}

}  // namespace quillmar::shared
