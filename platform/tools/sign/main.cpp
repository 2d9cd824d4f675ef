// quillmar-sign: makes and checks the detached signatures ("<file>.qmsig") that stand in for
// code signing. The build runs it to create its development key pair and to sign each
// executable it links; a release runs it with the publisher's own key.

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/security/CodeRequirement.h"
#include "platform/security/CodeSigner.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/security/SigningKey.h"

namespace {

using namespace quillmar::platform;

// Exit code 2 means the command line was wrong, and 1 means a well-formed command failed or a file
// was rejected.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

void usage() {
    std::fputs(
        "usage:\n"
        "  quillmar-sign generate-key --private-key FILE --public-key FILE [--keep-existing]\n"
        "  quillmar-sign public-key --private-key FILE --public-key FILE\n"
        "  quillmar-sign sign --private-key FILE --bundle-id ID --team-id TEAM [--no-hardened-runtime] FILE...\n"
        "  quillmar-sign verify --public-key FILE [--bundle-id ID] [--team-id TEAM] FILE...\n",
        stderr);
}

// The command line after the command word. Option names keep their leading dashes, and files stay
// in the order given. The transparent std::less<> lets find take a string_view without building a
// string first.
struct Arguments {
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> flags;
    std::vector<std::string> files;

    // Null means the option was not given; an option given with an empty value returns a pointer
    // to an empty string. The pointer leads into the map, so it lasts only as long as this object.
    const std::string* option(std::string_view name) const {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
    bool flag(std::string_view name) const {
        for (const auto& f : flags) {
            if (f == name) return true;
        }
        return false;
    }
};

// Sorts the arguments from argv[2] on into options with a value, flags and files. For "sign
// --team-id T a b" the result holds "--team-id" with the value "T" and the files "a" and "b". An
// unknown option, or a valued one with nothing after it, gives no result, and main then prints the
// usage.
std::optional<Arguments> parse(int argc, char** argv, const std::vector<std::string_view>& valued,
                               const std::vector<std::string_view>& boolean) {
    Arguments arguments;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Only two dashes mark an option, so "-x" counts as a file name.
        if (!arg.starts_with("--")) {
            arguments.files.emplace_back(arg);
            continue;
        }
        bool known = false;
        for (auto name : valued) {
            if (arg == name) {
                if (i + 1 >= argc) return std::nullopt;
                // The next argument is taken as the value whatever it looks like, even when it
                // starts with dashes, and a repeated option keeps its last value. arg still views
                // the option name after the increment, so the remaining comparisons do not test
                // the value.
                arguments.options[std::string(name)] = argv[++i];
                known = true;
            }
        }
        for (auto name : boolean) {
            if (arg == name) {
                arguments.flags.emplace_back(name);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "quillmar-sign: unknown option %s\n", argv[i]);
            return std::nullopt;
        }
    }
    return arguments;
}

// Last step of both generate-key and public-key, so its result is their exit code. Mode 0644 lets
// every user read the public key, which verification needs.
int writePublicKey(const SigningKey& key, const std::filesystem::path& path) {
    FileWriteOptions options;
    options.mode = 0644;
    if (auto result = writeFileAtomically(path, key.publicKey().pem(), options); !result) {
        std::fprintf(stderr, "quillmar-sign: %s\n", result.error.c_str());
        return kFailure;
    }
    return 0;
}

int generateKey(const Arguments& args) {
    const std::string* privatePath = args.option("--private-key");
    const std::string* publicPath = args.option("--public-key");
    // The comma expression prints the usage and then yields the exit code. File arguments are
    // refused because this command takes its paths from options alone.
    if (!privatePath || !publicPath || !args.files.empty()) return usage(), kUsageError;
    std::string error;
    if (args.flag("--keep-existing") && std::filesystem::exists(*privatePath)) {
        // An existing key stays: every signature made with it would otherwise turn invalid.
        auto key = SigningKey::load(*privatePath, &error);
        // A file that exists but does not load as a key ends the command here and is not
        // overwritten by a new key. When it does load, the public key file is still written again,
        // so the two match.
        if (!key) {
            std::fprintf(stderr, "quillmar-sign: %s\n", error.c_str());
            return kFailure;
        }
        return writePublicKey(*key, *publicPath);
    }
    auto key = SigningKey::generate(&error);
    if (!key) {
        std::fprintf(stderr, "quillmar-sign: %s\n", error.c_str());
        return kFailure;
    }
    // The private key is stored first: if that fails, the public key file is left as it was and
    // does not come to describe a key that nobody holds.
    if (auto result = key->save(*privatePath); !result) {
        std::fprintf(stderr, "quillmar-sign: %s\n", result.error.c_str());
        return kFailure;
    }
    return writePublicKey(*key, *publicPath);
}

// Derives the public key file again from a stored private key, which is only read.
int publicKey(const Arguments& args) {
    const std::string* privatePath = args.option("--private-key");
    const std::string* publicPath = args.option("--public-key");
    if (!privatePath || !publicPath || !args.files.empty()) return usage(), kUsageError;
    std::string error;
    auto key = SigningKey::load(*privatePath, &error);
    if (!key) {
        std::fprintf(stderr, "quillmar-sign: %s\n", error.c_str());
        return kFailure;
    }
    return writePublicKey(*key, *publicPath);
}

// Signs the files in order with one key and one identity. It stops at the first failure, so files
// before that one have already been signed and those after it have not been touched.
int sign(const Arguments& args) {
    const std::string* privatePath = args.option("--private-key");
    const std::string* bundle = args.option("--bundle-id");
    const std::string* team = args.option("--team-id");
    if (!privatePath || !bundle || !team || args.files.empty()) return usage(), kUsageError;
    std::string error;
    auto key = SigningKey::load(*privatePath, &error);
    if (!key) {
        std::fprintf(stderr, "quillmar-sign: %s\n", error.c_str());
        return kFailure;
    }
    // The key moves into the signer here, so it must not be used through the optional afterwards.
    CodeSigner signer(std::move(*key));
    SigningRequest request{*bundle, *team, !args.flag("--no-hardened-runtime")};
    for (const auto& file : args.files) {
        if (auto result = signer.sign(file, request); !result) {
            std::fprintf(stderr, "quillmar-sign: %s\n", result.error.c_str());
            return kFailure;
        }
    }
    return 0;
}

// Checks every file, going on after a rejection, unlike sign; a single rejected file is enough to
// make the exit code 1. Without "--bundle-id" the requirement gets an empty list, and without
// "--team-id" an unset team.
int verify(const Arguments& args) {
    const std::string* publicPath = args.option("--public-key");
    if (!publicPath || args.files.empty()) return usage(), kUsageError;
    std::vector<std::string> bundles;
    if (const std::string* bundle = args.option("--bundle-id")) bundles.push_back(*bundle);
    std::optional<std::string> team;
    if (const std::string* value = args.option("--team-id")) team = *value;
    CodeRequirement requirement(bundles, team);
    SignatureVerifier verifier(*publicPath);
    int status = 0;
    for (const auto& file : args.files) {
        SignatureCheck check = verifier.verifyFile(file);
        RequirementStatus outcome = requirement.check(check);
        if (outcome == RequirementStatus::satisfied) {
            std::printf("%s: valid, bundle %s, team %s%s\n", file.c_str(), check.identity->bundleIdentifier.c_str(),
                        check.identity->teamIdentifier.c_str(),
                        check.identity->hardenedRuntime ? ", hardened runtime" : "");
            continue;
        }
        // For notSigned the reason lies in the signature check itself, so its status is described;
        // any other outcome is described as the requirement reports it.
        std::string reason(outcome == RequirementStatus::notSigned ? describe(check.status) : describe(outcome));
        std::printf("%s: rejected: %s\n", file.c_str(), reason.c_str());
        status = kFailure;
    }
    return status;
}

}  // namespace

// Each command passes its own list of accepted options, so "--team-id" after generate-key is
// reported as unknown. A failed parse and an unknown command both fall through to the usage at the
// end.
int main(int argc, char** argv) {
    if (argc < 2) return usage(), kUsageError;
    std::string_view command = argv[1];
    std::optional<Arguments> args;
    if (command == "generate-key") {
        if ((args = parse(argc, argv, {"--private-key", "--public-key"}, {"--keep-existing"})))
            return generateKey(*args);
    } else if (command == "public-key") {
        if ((args = parse(argc, argv, {"--private-key", "--public-key"}, {}))) return publicKey(*args);
    } else if (command == "sign") {
        if ((args = parse(argc, argv, {"--private-key", "--bundle-id", "--team-id"}, {"--no-hardened-runtime"})))
            return sign(*args);
    } else if (command == "verify") {
        if ((args = parse(argc, argv, {"--public-key", "--bundle-id", "--team-id"}, {}))) return verify(*args);
    }
    usage();
    return kUsageError;
}
