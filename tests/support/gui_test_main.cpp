// main() for GUI test binaries: selects the offscreen platform before the QApplication exists,
// because gtest_discover_tests runs every test binary at build time, without a display.
#include <QApplication>
#include <gtest/gtest.h>

int quillon_gui_test_main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
