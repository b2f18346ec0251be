// SPDX-License-Identifier: BSD-3-Clause
// The title and the status bar say what the window does: the file shown or the live capture
// with its speed, the capture's rate while it runs, its end, and the package count beside.
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "capture/procmng.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"

namespace
{

class WindowStatusTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        statusLabel = named_child<QLabel>(window.get(), "statusLabel");
        count = named_child<QLabel>(window.get(), "packageCountLabel");
        ASSERT_TRUE(statusLabel && count);
    }
    QLabel* statusLabel = nullptr;
    QLabel* count = nullptr;
};

} // namespace

TEST_F(WindowStatusTest, AnOpenedFileIsNamedWithItsPackets)
{
    const std::string file = cwd.path() + "/bus trace.tavlo";
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 3, 1500));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon"));
    window->openCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon - bus trace.tavlo"));
    EXPECT_EQ(statusLabel->text(),
        QStringLiteral("Opened %1 with %2 packets").arg(QString::fromStdString(file), QLocale().toString(1500)));
    EXPECT_EQ(count->text(), QStringLiteral("%1 packages").arg(QLocale().toString(1500)));

    trigger_action(window.get(), "action_clear");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon"));
    EXPECT_EQ(statusLabel->text(), QStringLiteral("Ready: Start Trace or Open a capture"));
    EXPECT_EQ(count->text(), QStringLiteral("0 packages"));
}

TEST_F(WindowStatusTest, ALiveCaptureShowsItsSpeedItsRateAndItsEnd)
{
    SimulatedCaptureProgram sniffer(cwd.path() + "/sim", "--rate 5000");
    start_trace(window.get(), 2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon - live capture, high speed"));
    const QRegularExpression capturing(QStringLiteral("^Capturing \\(high speed\\) at ([0-9,]+) packets/s$"));
    EXPECT_TRUE(wait_until(
        [&] {
            const QRegularExpressionMatch m = capturing.match(statusLabel->text());
            return m.hasMatch() && m.captured(1) != QStringLiteral("0");
        },
        30000))
        << statusLabel->text().toStdString();

    trigger_action(window.get(), "action_stop");
    ASSERT_TRUE(wait_until([] { return interfaceApi->procMng->processState() == ProcManager::NotRunning; }));
    ASSERT_TRUE(wait_for_views_to_settle());
    run_events_for(250);
    // The same count in both: the packets of the capture that stopped.
    const QString packages = count->text();
    ASSERT_TRUE(packages.endsWith(QStringLiteral(" packages")));
    EXPECT_EQ(statusLabel->text(), QStringLiteral("Stopped: ") + packages.chopped(9) + QStringLiteral(" packets captured"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon - live capture, high speed"));
}
