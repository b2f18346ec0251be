// SPDX-License-Identifier: BSD-3-Clause
// Moving a file behind the progress dialog: the content arrives whole and replaces what the
// destination held; every failure and a cancel keep the source and leave no destination.
#include <QApplication>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_move.h"
#include "app/translation.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/test_files.h"

namespace
{

// Several 64 KiB pieces and a partial one, so piece boundaries are crossed.
std::string sample_content()
{
    std::mt19937 random(20240601);
    std::string bytes(3 * 65536 + 1234, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

bool move(const std::string& from, const std::string& to)
{
    return moveFileWithProgress(QString::fromStdString(from), QString::fromStdString(to), nullptr);
}

} // namespace

TEST(FileMove, CopiesEveryPieceReplacesTheDestinationAndRemovesTheSource)
{
    TempCwd cwd;
    const std::string content = sample_content();
    write_file("source.tavlo", content);
    write_file("saved.tavlo", std::string(10 * 65536, 'x')); // longer than the source: must not linger
    ASSERT_TRUE(move("source.tavlo", "saved.tavlo"));
    EXPECT_FALSE(exists("source.tavlo"));
    EXPECT_TRUE(read_file("saved.tavlo") == content) << "the destination differs from the source";
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QProgressDialog*>(widget), nullptr) << "the progress dialog outlived the move";
}

TEST(FileMove, FailuresKeepTheSourceAndLeaveNoDestination)
{
    struct Case {
        const char* what;
        const char* source;
        const char* destination;
        const char* message;
        bool destinationIsSource;
    };
    const Case cases[] = {
        { "missing source", "absent.tavlo", "saved.tavlo",
            "move: cannot open the source \"absent.tavlo\" for reading:", false },
        { "destination folder missing", "source.tavlo", "no-such-folder/saved.tavlo",
            "move: cannot open the destination \"no-such-folder/saved.tavlo\" for writing:", false },
        { "destination is the source", "source.tavlo", "./sub/../source.tavlo",
            "move: the destination \"./sub/../source.tavlo\" is the source file itself", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempCwd cwd;
        mkdir("sub", 0755);
        const std::string content = sample_content();
        write_file("source.tavlo", content);
        LogCapture log;
        EXPECT_FALSE(move(c.source, c.destination));
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_TRUE(read_file("source.tavlo") == content) << "the source was changed";
        if (!c.destinationIsSource) {
            EXPECT_FALSE(exists(c.destination));
        }
    }
}

TEST(FileMove, CancelRemovesThePartialDestinationAndKeepsTheSource)
{
    TempCwd cwd;
    const std::string content = sample_content();
    write_file("source.tavlo", content);
    // Fires at the first pass through the event loop, after the first piece.
    bool cancelled = false;
    QTimer::singleShot(0, [&cancelled, &content] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<QProgressDialog*>(widget)) {
                EXPECT_EQ(progress->windowTitle().toStdString(), "Moving the file");
                EXPECT_EQ(progress->labelText().toStdString(), "Moving the file…");
                EXPECT_EQ(progress->maximum(), int(content.size()));
                progress->cancel();
                cancelled = true;
            }
        }
    });
    EXPECT_FALSE(move("source.tavlo", "saved.tavlo"));
    ASSERT_TRUE(cancelled) << "no progress dialog showed";
    EXPECT_FALSE(exists("saved.tavlo"));
    EXPECT_TRUE(read_file("source.tavlo") == content);
}

TEST(Translation, AChineseDesktopGetsTheProgressDialogAndMessagesInChinese)
{
    ASSERT_TRUE(install_translation(*QCoreApplication::instance(), QLocale(QLocale::Chinese, QLocale::China)));
    const struct {
        const char* context;
        const char* english;
        const char* chinese;
    } cases[] = {
        { "FileMove", "Moving the file…", "正在移动文件..." },
        { "FileMove", "Cancel", "取消" },
        { "FileMove", "Moving the file", "文件移动" },
        { "MainWindow", "Open failed", "打开失败" },
        { "MainWindow", "Save cancelled. %1", "保存已取消。%1" },
        { "MainWindow", "No more matches.", "没有更多匹配项。" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.english).toStdString(), c.chinese) << c.english;
    // The interface is Chinese too, menus included.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Start Trace").toStdString(), "开始捕获");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "File").toStdString(), "文件");

    TempCwd cwd;
    write_file("source.tavlo", sample_content());
    std::string title;
    QTimer::singleShot(0, [&title] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<QProgressDialog*>(widget)) {
                title = progress->windowTitle().toStdString() + " / " + progress->labelText().toStdString();
                progress->cancel();
            }
        }
    });
    EXPECT_FALSE(move("source.tavlo", "saved.tavlo"));
    EXPECT_EQ(title, "文件移动 / 正在移动文件...");
    // English again for the tests that run after this one.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// The copy is written beside the destination and put in place only when whole: a cancelled
// move leaves an earlier file of that name as it was and no temporary file behind, and a
// symbolic link at the destination is written through to its target and stays a link.
TEST(FileMove, ReplacesTheDestinationOnlyWhenWholeAndWritesThroughALink)
{
    TempCwd cwd;
    const std::string content = sample_content();
    const auto hiddenEntries = [] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            n += entry.path().filename().string()[0] == '.';
        return n;
    };

    write_file("source.tavlo", content);
    write_file("saved.tavlo", "earlier capture");
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(widget))
                progress->cancel();
    });
    EXPECT_FALSE(move("source.tavlo", "saved.tavlo"));
    EXPECT_EQ(read_file("saved.tavlo"), "earlier capture");
    EXPECT_EQ(hiddenEntries(), 0u) << "a temporary file was left behind";

    ASSERT_EQ(mkdir("outside", 0700), 0);
    write_file("outside/target", "earlier capture");
    ASSERT_EQ(std::remove("saved.tavlo"), 0);
    ASSERT_EQ(symlink("outside/target", "saved.tavlo"), 0);
    ASSERT_TRUE(move("source.tavlo", "saved.tavlo"));
    struct stat st {
    };
    ASSERT_EQ(lstat("saved.tavlo", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced instead of written through";
    EXPECT_TRUE(read_file("outside/target") == content);
    EXPECT_EQ(hiddenEntries(), 0u);
}
