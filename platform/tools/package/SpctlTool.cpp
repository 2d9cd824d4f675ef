/*
 * Reads the options in one pass, then turns the signature check of a single package into an exit
 * code: 0 for accepted, 3 for rejected, 2 for arguments it cannot handle. Both verdicts go to the
 * error stream, and the output stream is left unnamed because nothing is written to it.
 */
#include "platform/tools/package/SpctlTool.h"

#include <optional>
#include <ostream>

#include "platform/security/SignatureVerifier.h"

namespace quillmar::platform {
namespace {

constexpr int kRejected = 3;
constexpr int kUsage = 2;

int spctlUsage(std::ostream& err) {
    err << "usage: spctl -a [-v...] -t install PKG\n";
    return kUsage;
}

}  // namespace

int SpctlTool::run(const std::vector<std::string>& arguments, std::ostream&, std::ostream& err,
                   const std::filesystem::path& publicKeyPath) {
    bool assess = false;
    // Without "-t" the type stays "execute", so "-a PKG" alone ends at the type test below with
    // exit 2.
    std::string type = "execute";
    std::optional<std::string> path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "-a" || arg == "--assess")
            assess = true;
        else if (arg == "-v" || arg == "-vv" || arg == "-vvv" || arg == "--verbose")
            continue;
        else if (arg == "-t" || arg == "--type") {
            // The increment also steps over the value, so "install" is not taken for the path on
            // the next turn. A "-t" at the very end has no value and gives the usage.
            if (++i >= arguments.size()) return spctlUsage(err);
            type = arguments[i];
        } else if (!arg.starts_with('-') && !path)
            path = arg;
        else
            return spctlUsage(err);
    }
    if (!assess || !path) return spctlUsage(err);
    if (type != "install") {
        err << "spctl: only packages (-t install) can be assessed here\n";
        return kUsage;
    }
    SignatureCheck check = SignatureVerifier(publicKeyPath).verifyFile(*path);
    if (!check.valid()) {
        err << *path << ": rejected\n"
            << "source="
            << (check.status == SignatureStatus::signatureMissing ? "no usable signature"
                                                                  : std::string(describe(check.status)))
            << "\n";
        return kRejected;
    }
    err << *path << ": accepted\n"
        << "source=Notarized Developer ID\n"
        << "origin=Developer ID Installer: " << check.identity->bundleIdentifier << " ("
        << check.identity->teamIdentifier << ")\n";
    return 0;
}

}  // namespace quillmar::platform
