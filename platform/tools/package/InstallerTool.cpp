/*
 * Installs a package below the host root and reports progress in the style of the installer
 * command. The run reads PackageInfo, expands the package into a temporary work folder, runs
 * preinstall, copies the payload, runs postinstall and finally saves a receipt. Helpers throw
 * Failure to abandon the run at any step; InstallerTool::run catches it, prints the reason and
 * returns status 1. The work folder is deleted however the run ends.
 */
#include "platform/tools/package/InstallerTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ostream>

#include "platform/security/UniqueFd.h"
#include "platform/tools/package/InstallerPackage.h"
#include "platform/tools/package/PackageReceipt.h"

namespace quillmar::platform {
namespace {

constexpr int kFailure = 1;
constexpr auto kScriptTimeout = std::chrono::minutes(10);

// Not derived from std::exception, so run needs a handler for each of the two.
struct Failure {
    std::string reason;
};

// Owns a temporary folder for the length of a scope. If the constructor throws, the destructor
// does not run.
class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& parent) {
        std::filesystem::create_directories(parent);
        // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
        // pattern holds the real path afterwards.
        std::string pattern = (parent / "quillmar-installer-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw Failure{std::string("cannot create work folder: ") + std::strerror(errno)};
        path_ = pattern;
    }
    ~WorkFolder() {
        // A destructor must not throw, so a failed removal goes unreported.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies one payload file next to its destination and renames it into place.
void installFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) throw Failure{"cannot read payload " + from.string()};
    // Being in the same folder lets the rename replace the destination in one step. For
    // "/usr/bin/tool" the name is "/usr/bin/.tool.installer-new"; one left by an interrupted run
    // is unlinked first.
    const std::filesystem::path temporary = to.parent_path() / ("." + to.filename().string() + ".installer-new");
    ::unlink(temporary.c_str());
    // O_EXCL makes the open fail if something has taken the name since the unlink. The file stays
    // private to its owner until its content is complete.
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw Failure{"cannot write " + temporary.string() + ": " + std::strerror(errno)};
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure{"cannot read payload " + from.string()};
        if (got == 0) break;
        // write may accept fewer bytes than asked, so the rest of the buffer is offered again
        // until it is used up.
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) throw Failure{"cannot write " + temporary.string()};
            done += wrote;
        }
    }
    // The mode is set explicitly so the umask does not affect it. Syncing before the rename keeps
    // the final name from pointing at unwritten data after a crash.
    if (::fchmod(out.get(), mode & 0777) != 0 || ::fsync(out.get()) != 0)
        throw Failure{"cannot finish " + temporary.string()};
    out.reset();
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw Failure{"cannot install " + to.string() + ": " + std::strerror(errno)};
    }
}

void installPayload(const std::filesystem::path& payload, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(payload, error), end;
    if (error) return;  // a package without payload installs nothing
    // The iterator yields a folder before its contents, so each destination folder exists by the
    // time its files arrive.
    for (; it != end; it.increment(error)) {
        if (error) throw Failure{"cannot list payload: " + error.message()};
        const auto relative = it->path().lexically_relative(payload);
        const auto destination = target / relative;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) throw Failure{"cannot read payload " + it->path().string()};
        if (S_ISDIR(info.st_mode)) {
            struct stat existing {};
            // An existing folder keeps its mode. Because lstat does not follow links, a link to a
            // folder counts as "not a folder" and stops the install.
            if (::lstat(destination.c_str(), &existing) == 0) {
                if (!S_ISDIR(existing.st_mode)) throw Failure{"not a folder: " + destination.string()};
                continue;
            }
            if (::mkdir(destination.c_str(), info.st_mode & 0777) != 0)
                throw Failure{"cannot create " + destination.string() + ": " + std::strerror(errno)};
        } else if (S_ISREG(info.st_mode)) {
            installFile(it->path(), destination, info.st_mode);
        } else {
            throw Failure{"unsupported payload item " + relative.string()};
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop finishes and the
    // error has to be picked up here.
    if (error) throw Failure{"cannot list payload: " + error.message()};
}

// Runs one package script if it is there; a missing one is no failure. The output of a failed
// script becomes part of the reported reason.
void runScript(ProcessRunner& runner, const std::filesystem::path& script, const std::string& package,
               const std::string& phase) {
    struct stat info {};
    if (::lstat(script.c_str(), &info) != 0) return;
    ::chmod(script.c_str(), 0700);
    ProcessRequest request;
    request.executable = script.string();
    request.arguments = {package, "/", "/", "/"};
    request.timeout = kScriptTimeout;
    ProcessResult result = runner.run(request);
    if (!result.succeeded())
        throw Failure{"The " + phase + " script failed" + (result.launched ? "" : ": " + result.launchError) + "\n" +
                      result.standardOutput + result.standardError};
}

}  // namespace

int InstallerTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       const HostRoot& root, ProcessRunner& scripts) {
    std::string package;
    std::string target;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "-pkg")
            package = arguments[i + 1];
        else if (arguments[i] == "-target")
            target = arguments[i + 1];
    }
    // Exactly two pairs are required, in either order. Giving "-pkg" twice leaves target empty and
    // ends here too.
    if (package.empty() || target != "/" || arguments.size() != 4) {
        err << "usage: installer -pkg <package> -target /\n";
        return kFailure;
    }
    try {
        // The one descriptor serves both readInfo and expand, so the package expanded is the file
        // that was identified even if the path is replaced meanwhile. O_NONBLOCK keeps the open
        // from waiting on a named pipe.
        UniqueFd fd(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd) throw Failure{"cannot open " + package + ": " + std::strerror(errno)};
        std::string error;
        auto info = InstallerPackage::readInfo(fd.get(), &error);
        if (!info) throw Failure{"not an installer package: " + error};
        out << "installer: Package name is " << std::filesystem::path(package).stem().string() << "\n";
        out << "installer: Installing at base path /\n";
        out.flush();

        WorkFolder work(root.resolve("/private/tmp"));
        const auto expanded = work.path() / "expanded";
        // The whole package is checked and expanded before any script runs or any file below the
        // root is replaced.
        if (auto result = InstallerPackage::expand(fd.get(), expanded); !result) throw Failure{result.error};
        runScript(scripts, expanded / InstallerPackage::kScriptsFolder / "preinstall", package, "preinstall");
        installPayload(expanded / InstallerPackage::kPayloadFolder, root.root());
        runScript(scripts, expanded / InstallerPackage::kScriptsFolder / "postinstall", package, "postinstall");

        // Saved only after postinstall has succeeded, so an install that fails earlier writes no
        // receipt.
        PackageReceipt receipt;
        receipt.packageIdentifier = info->identifier;
        receipt.packageVersion = info->version;
        receipt.installTime = static_cast<std::int64_t>(std::time(nullptr));
        if (auto saved = receipt.save(root); !saved) throw Failure{"cannot write the receipt: " + saved.error};
        out << "installer: The install was successful.\n";
        return 0;
    } catch (const Failure& failure) {
        err << "installer: Error - " << failure.reason << "\n";
        out << "installer: The install failed.\n";
        return kFailure;
    } catch (const std::exception& failure) {
        // Reached by library errors, such as create_directories failing in WorkFolder.
        err << "installer: Error - " << failure.what() << "\n";
        out << "installer: The install failed.\n";
        return kFailure;
    }
}

}  // namespace quillmar::platform
