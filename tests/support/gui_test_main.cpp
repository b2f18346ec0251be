// SPDX-License-Identifier: BSD-3-Clause
// main() for GUI test binaries: selects the offscreen platform before the QApplication exists,
// because gtest_discover_tests runs every test binary at build time, without a display, and
// gives the process a settings folder of its own, so that the window's remembered files and
// folders never reach the user's settings nor another test process's.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int quillon_gui_test_main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/quillon-test-settings-XXXXXX"));
    if (settings.isValid())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
