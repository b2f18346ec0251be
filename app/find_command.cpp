// SPDX-License-Identifier: BSD-3-Clause
// The find bar (Ctrl+F) under the tool bar: Return or F3 finds the next match in the view that
// has focus, Shift+F3 the previous one, Esc closes the bar. PID names, "addr: A.E" and "hex: ..."
// are looked up in the packet store of an opened capture (app/find_search.h); other text, and
// every query in the Enumeration View or in a live capture, in the rows' text.
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>

#include "app/find_search.h"
#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"

namespace
{

// A packet match the focused view does not show (a data view asked for IN tokens, a row the
// filter hides) sends the search on; after this many it gives up on the store and reads rows.
constexpr int kMaxHiddenMatches = 64;

} // namespace

void MainWindow::build_find_bar()
{
    addToolBarBreak(Qt::TopToolBarArea);
    findBar = new QToolBar(tr("Find"), this);
    findBar->setObjectName(QStringLiteral("findBar"));
    findBar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, findBar);
    findBar->addWidget(new QLabel(tr("Find:"), findBar));
    findEdit = new QLineEdit(findBar);
    findEdit->setObjectName(QStringLiteral("findEdit"));
    findEdit->setPlaceholderText(tr("text, a PID (SETUP, NAK…), addr: 4.1 or hex: 55 53 42 43"));
    findEdit->setMinimumWidth(320);
    findBar->addWidget(findEdit);
    connect(findEdit, &QLineEdit::returnPressed, this, [this] { find_in_view(true); });
    QAction* previous = findBar->addAction(tr("Previous"), this, [this] { find_in_view(false); });
    previous->setObjectName(QStringLiteral("findPrevious"));
    QAction* next = findBar->addAction(tr("Next"), this, [this] { find_in_view(true); });
    next->setObjectName(QStringLiteral("findNext"));
    findProgress = new QProgressBar(findBar);
    findProgress->setObjectName(QStringLiteral("findProgress"));
    findProgress->setRange(0, 1000);
    findProgress->setMaximumWidth(160);
    findProgress->setTextVisible(false);
    findProgress->hide();
    findProgressAction = findBar->addWidget(findProgress);
    findCancel = findBar->addAction(tr("Cancel"), this, &MainWindow::cancel_find);
    findCancel->setObjectName(QStringLiteral("findCancel"));
    findCancel->setVisible(false);
    findMessage = new QLabel(findBar);
    findMessage->setObjectName(QStringLiteral("findMessage"));
    findBar->addWidget(findMessage);
    QShortcut* close = new QShortcut(QKeySequence(Qt::Key_Escape), findBar);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, &MainWindow::close_find_bar);
    findBar->hide();

    finder = new FindSearch(this);
    connect(finder, &FindSearch::progress, findProgress, &QProgressBar::setValue);
    connect(finder, &FindSearch::packageFound, this, &MainWindow::show_package_match);
    connect(finder, &FindSearch::rowFound, this, &MainWindow::show_row_match);
}

void MainWindow::open_find_bar()
{
    findBar->show();
    findEdit->setFocus();
    findEdit->selectAll();
}

void MainWindow::close_find_bar()
{
    cancel_find();
    findBar->hide();
    if (findView != nullptr)
        findView->setFocus();
}

void MainWindow::cancel_find()
{
    // Said only of a search that ran: closing the bar or opening a file cancels nothing else.
    const bool wasRunning = finder->running();
    finder->cancel();
    set_find_running(false);
    if (wasRunning)
        findMessage->setText(tr("Cancelled."));
}

bool MainWindow::findRunning() const
{
    return finder->running();
}

void MainWindow::set_find_running(bool running)
{
    findProgress->setValue(0);
    findProgressAction->setVisible(running);
    findCancel->setVisible(running);
}

void MainWindow::find_in_view(bool forward)
{
    if (findBar->isHidden())
        findBar->show();
    // The view to search: the one with focus before the bar took it.
    findView = focused_view();
    findForward = forward;
    hiddenMatches = 0;
    std::string error;
    findQuery = parse_packet_query(findEdit->text().toStdString(), &error);
    if (findQuery.pq_kind == PacketQuery::None && findQuery.pq_text.empty()) {
        findMessage->setText(error.empty() ? tr("Type what to find.") : QString::fromStdString(error));
        return;
    }
    uint32_t from = 0;
    uint32_t last = 0;
    const QModelIndex current = findView->currentIndex();
    if (current.isValid())
        row_packet_range(*model_of(findView), current, fields_of(findView), &from, &last);
    const bool byPacket = findQuery.pq_kind != PacketQuery::None && findView != enumerationView
        && io->parser->PackageGetSize() > 0 && (current.isValid() ? from > 0 : true);
    findMessage->setText(tr("Searching…"));
    set_find_running(true);
    if (byPacket) {
        finder->startPackets(io->parser, findQuery, forward, uint32_t(from));
        return;
    }
    start_text_find(current);
}

void MainWindow::start_text_find(const QModelIndex& from)
{
    QStringList words = QString::fromStdString(findQuery.pq_text).split(QLatin1Char(' '));
    words.removeAll(QString());
    finder->startText(model_of(findView), fields_of(findView), words, findForward, from);
}

void MainWindow::show_package_match(bool found, uint32_t package, int storeIndex)
{
    if (!found) {
        set_find_running(false);
        findMessage->setText(tr("No more matches."));
        return;
    }
    // The store knows the packet's record in the capture, and the packet file the frame of every
    // row: the Package View's row of that frame names the package, however the decoder numbered
    // the packets before it (a run of SOFs is one row).
    uint64_t captureIndex = kNoCaptureIndex;
    if (io->parser->PackageGetData(storeIndex, nullptr, nullptr, nullptr, &captureIndex) >= 0
        && captureIndex != kNoCaptureIndex) {
        uint32_t number = 0;
        if (find_frame_row(static_cast<unsigned long>(capture_frame_number(captureIndex)), &number).isValid()
            && number != 0)
            package = number;
    }
    const QModelIndex row = find_package_row(findView, package, findView == ui->treeView_RawData);
    if (!row.isValid()) {
        // Not in this view: on to the next match, or, after many, the rows' own text.
        if (++hiddenMatches < kMaxHiddenMatches) {
            finder->startPackets(io->parser, findQuery, findForward, package);
            return;
        }
        start_text_find(findView->currentIndex());
        return;
    }
    show_row_match(row);
}

void MainWindow::show_row_match(const QModelIndex& row)
{
    set_find_running(false);
    if (!row.isValid()) {
        findMessage->setText(tr("No more matches."));
        return;
    }
    for (QModelIndex parent = row.parent(); parent.isValid(); parent = parent.parent())
        findView->expand(parent);
    findView->setCurrentIndex(row);
    findView->scrollTo(row, QAbstractItemView::PositionAtCenter);
    findMessage->setText(QString());
}
