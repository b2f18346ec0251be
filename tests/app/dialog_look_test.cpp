// SPDX-License-Identifier: BSD-3-Clause
// The dialogs under the application's look are legible: every label, box and list of a file
// dialog, a message box, a progress dialog and Trace Config, as drawn, has text that stands
// out from the background it is drawn on (contrast of at least 4.5:1).
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

#include "app/application_look.h"
#include "app/dialog.h"

namespace
{

// Judges legibility from drawn pixels instead of from palettes or style sheets. The fixture
// installs the look once for the suite, and each test builds its dialogs and hands them to
// expect_legible. That shows the dialog, finds its child widgets by type and passes each to
// drawn_contrast, which grabs the pixels, picks a background and returns the strongest contrast
// against it. The look is application-wide state, so the fixture undoes it when the suite ends.
double luminance(QRgb c)
{
    const auto channel = [](int v) {
        // Scales the channel to 0..1 and undoes the sRGB gamma, with a straight line near black.
        // The weights below add up to 1, so white has luminance 1 and black 0.
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour is the numerator, so argument order does not matter and the result is at
    // least 1. The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a widget's text as drawn: its most common colour is the background, and the
// pixel that differs most from it is the core of a letter.
double drawn_contrast(QWidget* top, QWidget* widget, QRect area = QRect())
{
    if (area.isNull())
        area = widget->rect();
    // Grabs through top, not the widget, so a label that paints no background of its own is
    // measured on what lies behind it. top must be an ancestor of widget for mapTo to work.
    const QImage image = top->grab(QRect(widget->mapTo(top, area.topLeft()), area.size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // With no pixels there is nothing to compare; 0 is below the 4.5 limit, so the caller's check
    // fails.
    if (counts.empty())
        return 0;
    const QRgb background
        = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // 1 is the contrast of a colour with itself, so an area of one flat colour fails the 4.5 limit
    // too.
    double best = 1;
    for (const auto& entry : counts)
        best = std::max(best, contrast(entry.first, background));
    return best;
}

class DialogLookTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { install_application_look(*qApp); }
    static void TearDownTestSuite()
    {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // Every shown label, line edit and combo box with text, and every list with rows, of dialog.
    static void expect_legible(QWidget* dialog)
    {
        dialog->show();
        // Visibility and drawing need a window on screen. A failure here returns from this helper
        // only; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QCoreApplication::processEvents();
        int checked = 0;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // A label without text, such as one holding only an icon, has no letters to measure.
            if (!label->isVisible() || label->text().trimmed().isEmpty())
                continue;
            SCOPED_TRACE("label " + label->text().toStdString());
            EXPECT_GE(drawn_contrast(dialog, label), 4.5);
            ++checked;
        }
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (!edit->isVisible())
                continue;
            // Gives every box known text, since an empty one would measure as flat background.
            edit->setText(QStringLiteral("capture.pcap"));
            QCoreApplication::processEvents();
            SCOPED_TRACE("line edit " + edit->objectName().toStdString());
            // Inside the frame: the text on the box's own background.
            EXPECT_GE(drawn_contrast(dialog, edit, edit->rect().adjusted(3, 3, -3, -3)), 4.5);
            ++checked;
        }
        for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
            if (!box->isVisible() || box->currentText().isEmpty())
                continue;
            SCOPED_TRACE("combo box " + box->currentText().toStdString());
            // The right inset is the box's height, to leave out the drop-down arrow: a 120 by 24
            // box is measured over 93 by 18 pixels.
            EXPECT_GE(drawn_contrast(dialog, box, box->rect().adjusted(3, 3, -box->height(), -3)), 4.5);
            ++checked;
        }
        for (QAbstractItemView* list : dialog->findChildren<QAbstractItemView*>()) {
            if (!list->isVisible() || list->model() == nullptr || list->model()->rowCount(list->rootIndex()) == 0)
                continue;
            // The first row stands for the whole list. visualRect answers in viewport coordinates,
            // which is why the viewport is passed below.
            const QRect row = list->visualRect(list->model()->index(0, 0, list->rootIndex()));
            if (row.isEmpty())
                continue;
            SCOPED_TRACE("list " + list->objectName().toStdString());
            EXPECT_GE(drawn_contrast(dialog, list->viewport(), row), 4.5);
            ++checked;
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            SCOPED_TRACE("button " + button->text().toStdString());
            // The inset leaves out the border, whose colour could otherwise pass for a letter's.
            EXPECT_GE(drawn_contrast(dialog, button, button->rect().adjusted(4, 4, -4, -4)), 4.5);
            ++checked;
        }
        // Without this, a dialog whose widgets were all skipped would pass.
        EXPECT_GT(checked, 0) << "nothing legible to check";
    }
};

} // namespace

TEST_F(DialogLookTest, FileDialogsAreLegibleWhole)
{
    for (const QFileDialog::AcceptMode mode : { QFileDialog::AcceptOpen, QFileDialog::AcceptSave }) {
        SCOPED_TRACE(mode == QFileDialog::AcceptOpen ? "open" : "save");
        QFileDialog dialog(nullptr, QStringLiteral("read usb data package"), QDir::rootPath(),
            QStringLiteral("Captures (*.tavlo *.pcap *.pcapng);;All files (*)"));
        // A native dialog would have no Qt child widgets to find and measure.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        expect_legible(&dialog);
    }
}

TEST_F(DialogLookTest, MessageProgressAndTraceConfigDialogsAreLegible)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Unsaved capture"),
        QStringLiteral("The capture holds 1,234 packets that are not saved."), QMessageBox::NoButton);
    box.setInformativeText(QStringLiteral("Save them before the views are cleared?"));
    box.addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    {
        SCOPED_TRACE("message box");
        expect_legible(&box);
    }
    QProgressDialog progress(QStringLiteral("Opening capture.pcap…"), QStringLiteral("Cancel"), 0, 100);
    // Stays below the maximum of 100, where a progress dialog by default resets and hides itself.
    progress.setValue(30);
    {
        SCOPED_TRACE("progress dialog");
        expect_legible(&progress);
    }
    Dialog traceConfig;
    {
        SCOPED_TRACE("Trace Config");
        expect_legible(&traceConfig);
    }
}
