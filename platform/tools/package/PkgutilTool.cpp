/*
 * Answers one of three package queries, chosen by the first argument together with the exact
 * argument count; anything else prints the usage and exits 1. Each query is a helper that returns
 * the exit code: the signature check relies on SignatureVerifier, the expansion on
 * InstallerPackage and the receipt query on PackageReceipt. The signature verdict goes to the
 * output stream even when it is bad, while the other two helpers write their messages to the error
 * stream.
 */
#include "platform/tools/package/PkgutilTool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "platform/plist/PropertyList.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/security/UniqueFd.h"
#include "platform/tools/package/InstallerPackage.h"
#include "platform/tools/package/PackageReceipt.h"

namespace quillmar::platform {
namespace {

constexpr int kFailure = 1;

void pkgutilUsage(std::ostream& err) {
    err << "usage: pkgutil --check-signature PKG | --expand-full PKG DIR | --pkg-info-plist ID\n";
}

int checkSignature(const std::filesystem::path& package, std::ostream& out, const std::filesystem::path& keyPath) {
    SignatureCheck check = SignatureVerifier(keyPath).verifyFile(package);
    out << "Package \"" << package.filename().string() << "\":\n";
    // The return in this branch keeps the lines below, which dereference check.identity, for valid
    // signatures.
    if (!check.valid()) {
        if (check.status == SignatureStatus::signatureMissing)
            out << "   Status: no signature\n";
        else
            out << "   Status: signature invalid: " << describe(check.status) << "\n";
        return kFailure;
    }
    out << "   Status: signed by a developer certificate issued by Apple for distribution\n"
        << "   Notarization: trusted by the Apple notary service\n"
        << "   Certificate Chain:\n"
        << "    1. Developer ID Installer: " << check.identity->bundleIdentifier << " ("
        << check.identity->teamIdentifier << ")\n";
    return 0;
}

int expandFull(const std::filesystem::path& package, const std::filesystem::path& destination, std::ostream& err) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_NONBLOCK keeps the open
    // from waiting on a FIFO that has no writer. The type is then read from the open descriptor,
    // so the file tested is the same one that gets expanded, even if the path is replaced
    // meanwhile.
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        err << "Error: cannot open package " << package.string() << (fd ? "" : ": ") << (fd ? "" : std::strerror(errno))
            << "\n";
        return kFailure;
    }
    if (auto result = InstallerPackage::expand(fd.get(), destination); !result) {
        err << "Error: could not expand " << package.string() << ": " << result.error << "\n";
        return kFailure;
    }
    return 0;
}

int packageInfoPlist(const std::string& identifier, std::ostream& out, std::ostream& err, const HostRoot& root) {
    std::string error;
    auto receipt = PackageReceipt::load(root, identifier, &error);
    if (!receipt) {
        err << error << "\n";
        return kFailure;
    }
    // The list is rebuilt from the loaded fields: other keys in the receipt file are not shown,
    // and a missing install time is printed as 0.
    auto xml = PropertyList::xml(receipt->toPropertyList());
    if (!xml) return kFailure;
    out << *xml;
    return 0;
}

}  // namespace

int PkgutilTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                     const HostRoot& root, const std::filesystem::path& publicKeyPath) {
    if (arguments.size() == 2 && arguments[0] == "--check-signature")
        return checkSignature(arguments[1], out, publicKeyPath);
    if (arguments.size() == 3 && arguments[0] == "--expand-full") return expandFull(arguments[1], arguments[2], err);
    if (arguments.size() == 2 && arguments[0] == "--pkg-info-plist")
        return packageInfoPlist(arguments[1], out, err, root);
    pkgutilUsage(err);
    return kFailure;
}

}  // namespace quillmar::platform
