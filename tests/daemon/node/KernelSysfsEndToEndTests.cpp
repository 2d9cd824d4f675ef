// The real quillmar-node program on a machine whose fans and battery are the kernel's: a fake
// sysfs tree below the private host root and no simulator. What a run that ended without handing
// back left is put back at the next start, and SIGTERM leaves it so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SysfsSMCService.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::FakeSysfs;
using testing::Child;

class KernelSysfsNode : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = testing::buildDir();
        ASSERT_FALSE(build_.empty()) << "QUILLMAR_BUILD_DIR is not set";
        environment_ = testing::prepareHostRoot(root(), build_);
        sysfs_.addApplesmc(2);
        battery_ = sysfs_.addBattery("BAT0", 80, 70);
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "--- quillmar-node output\n" << testing::readText(root() / "node.log") << "\n";
        node_.reset();
        leftovers_.endAll();
    }

    fs::path root() const { return folder_.path(); }
    fs::path record() const { return root() / "Library/Application Support/Quillmar/sysfs-vanilla.json"; }

    void startNode() {
        std::string failure;
        node_ = testing::startNode(build_, root(), environment_, failure);
        ASSERT_EQ(failure, "");
    }

    bool fansManual(const std::string& mode) const {
        for (const char* fan : {"fan1", "fan2"}) {
            if (sysfs_.value(FakeSysfs::kApplesmc, std::string(fan) + "_manual") != mode) return false;
        }
        return true;
    }

    quillmar::testing::TempDir folder_;
    FakeSysfs sysfs_{folder_.path() / "sys"};
    fs::path battery_;
    testing::Leftovers leftovers_;
    fs::path build_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<Child> node_;
};

TEST_F(KernelSysfsNode, NextStartPutsBackWhatTheEndedRunFoundAndStopLeavesItSo) {
    // A run that took the fans and the threshold and was killed before handing them back.
    {
        platform::SysfsSMCService killed(sysfs_, record());
        auto opened = killed.open();
        ASSERT_EQ(opened.status, platform::SMCService::OpenStatus::opened) << opened.error;
        platform::SMCKeyClient smc(*opened.connection);
        ASSERT_TRUE(smc.writeNumber("F0md", 1).ok());
        ASSERT_TRUE(smc.writeNumber("F1md", 1).ok());
        ASSERT_TRUE(smc.writeNumber("F1Tg", 4000).ok());
        ASSERT_TRUE(smc.writeNumber("BCLM", 55).ok());
    }
    ASSERT_TRUE(fansManual("1"));
    ASSERT_TRUE(fs::exists(record()));

    startNode();
    EXPECT_TRUE(fansManual("0"));
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(fs::exists(record()));

    node_->signal(SIGTERM);
    // Its exit status also answers for sleep, which the pmset tool reports, and that tool does
    // not answer from the kernel yet: only the attributes are looked at here.
    EXPECT_TRUE(node_->waitForExit(30s).has_value());
    EXPECT_TRUE(fansManual("0"));
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_end_threshold"), "80");
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace quillmar::node
