// The kit's view tests draw real widgets without a display: on Qt's offscreen platform
// unless the environment chose another, and at the scale QT_SCALE_FACTOR asks for. With
// QUILLMAR_TEST_XVFB set they draw on an X server of their own (Xvfb) instead.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <memory>

#include "Quillmar/UIKit/SheetFit.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says so each time a window gets a fixed size; that is all it means.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
    defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // The server goes after the application that draws on it, and its log (in a folder of the
    // run's own, removed at the end) after the server.
    std::unique_ptr<quillmar::testing::TempDir> logFolder;
    std::unique_ptr<quillmar::testing::XvfbServer> server;
    if (!qEnvironmentVariableIsEmpty("QUILLMAR_TEST_XVFB")) {
        logFolder = std::make_unique<quillmar::testing::TempDir>();
        const auto log = logFolder->path() / "xvfb.log";
        server = std::make_unique<quillmar::testing::XvfbServer>(log);
        if (server->display().empty()) {
            std::fprintf(stderr, "Xvfb did not start (scripts/bootstrap installs it); it said:\n%s\n",
                         logFolder->read("xvfb.log").c_str());
            return 1;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    // As every program of the product does at its start.
    quillmar::uikit::installKitBehaviours(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
