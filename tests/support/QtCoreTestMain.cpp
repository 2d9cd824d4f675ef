#include <gtest/gtest.h>

#include <QCoreApplication>

// The main of the suites on Qt's event loop without widgets (the D-Bus backends): the
// application object exists before any case, as it does in the programs they serve.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
