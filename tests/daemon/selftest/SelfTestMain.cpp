// The hardware layer reads the smoke switch from the process's own command line, so this
// binary starts itself again with "--virtual-smc-smoke" (and a private host root and event
// log) before any test runs: the suites then see exactly what the daemon's smoke run sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kSmokeSwitch = "--virtual-smc-smoke";
constexpr const char* kOwnedRootVariable = "QUILLMAR_SELFTEST_OWNED_ROOT";

bool hasSmokeSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == kSmokeSwitch) return true;
    }
    return false;
}

int restartWithSmokeSwitch(int argc, char** argv) {
    std::string root = (std::filesystem::temp_directory_path() / "quillmar-selftest-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("QUILLMAR_ROOT", root.c_str(), 1);
    ::setenv("QUILLMAR_LOG_DB_PATH", (root + "/events.sqlite").c_str(), 1);
    ::setenv(kOwnedRootVariable, root.c_str(), 1);
    std::vector<char*> arguments(argv, argv + argc);
    std::string smokeSwitch(kSmokeSwitch);
    arguments.push_back(smokeSwitch.data());
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    std::perror("execv");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasSmokeSwitch(argc, argv)) return restartWithSmokeSwitch(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (const char* root = std::getenv(kOwnedRootVariable)) {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    return status;
}
