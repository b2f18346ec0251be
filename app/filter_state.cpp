// SPDX-License-Identifier: BSD-3-Clause
// A filter that shows itself: while the filter word hides anything, the tool bar and the status
// bar say what ("filtered: address 3, without NAK"), and a view the filter leaves empty says how
// many of its rows it hides, so that a stale filter is never taken for an empty capture.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStatusBar>
#include <QToolBar>
#include "app/live_tree_view.h"

#include "app/filter_word.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/view_models.h"
#include "views/largetreemodel.h"

namespace
{

// Black on amber: it must catch the eye in the dark tool bar.
const char kFilterStateStyle[]
    = "QLabel { color: black; background-color: #F0B400; border-radius: 3px; padding: 1px 6px; }";
// An address or endpoint box that selects: outlined in the same amber, which shows in the tool
// bar even when the bar is too narrow for the "filtered: ..." label.
const char kSelectingBoxStyle[] = "QLineEdit { border: 2px solid #F0B400; border-radius: 3px; }";
// The note over a view the filter empties.
const char kHiddenRowsStyle[] = "QLabel { color: #F0B400; background: transparent; }";

} // namespace

void MainWindow::build_filter_state()
{
    ui->toolBar->addSeparator();
    filterToolLabel = new QLabel(this);
    filterToolLabel->setObjectName(QStringLiteral("filterToolLabel"));
    filterToolLabel->setStyleSheet(QString::fromLatin1(kFilterStateStyle));
    filterToolAction = ui->toolBar->addWidget(filterToolLabel);
    filterToolAction->setObjectName(QStringLiteral("action_filter_state"));
    filterToolAction->setVisible(false);
    filterStatusLabel = new QLabel(this);
    filterStatusLabel->setObjectName(QStringLiteral("filterStatusLabel"));
    filterStatusLabel->setStyleSheet(QString::fromLatin1(kFilterStateStyle));
    filterStatusLabel->hide();
    statusBar()->addPermanentWidget(filterStatusLabel, 0);
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data }) {
        auto* note = new QLabel(view->viewport());
        note->setObjectName(view->objectName() + QStringLiteral("_hiddenRows"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        note->setStyleSheet(QString::fromLatin1(kHiddenRowsStyle));
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        note->hide();
        hiddenRowNotes.push_back(note);
    }
}

QString MainWindow::filterText() const
{
    const QString word = filter_description(attr_flag);
    const QString time = timeWindowText();
    if (time.isEmpty())
        return word;
    if (word.isEmpty())
        return tr("filtered: %1").arg(time);
    return word + QStringLiteral(", ") + time;
}

void MainWindow::show_filter_state()
{
    const QString text = filterText();
    filterToolLabel->setText(text);
    filterToolAction->setVisible(!text.isEmpty());
    filterStatusLabel->setText(text);
    filterStatusLabel->setVisible(!text.isEmpty());
    const bool addressSelected = (attr_flag >> 24) != kFilterAny;
    const bool endpointSelected = ((attr_flag >> 16) & 0xFFu) != kFilterAny;
    le_addr->setStyleSheet(addressSelected ? QString::fromLatin1(kSelectingBoxStyle) : QString());
    le_ep->setStyleSheet(endpointSelected ? QString::fromLatin1(kSelectingBoxStyle) : QString());
    refresh_hidden_rows();
}

void MainWindow::refresh_hidden_rows()
{
    const std::pair<LargeTreeModel*, LiveTreeView*> views[] = { { packageViewModel, packageView },
        { transfersViewModel, ui->treeView_RawData }, { dataViewModel, ui->treeView_Data } };
    for (size_t i = 0; i < hiddenRowNotes.size() && i < sizeof views / sizeof views[0]; ++i) {
        QLabel* note = hiddenRowNotes[i];
        LargeTreeModel* model = views[i].first;
        const uint64_t all = model != nullptr ? model->allTopLevelRows() : 0;
        const bool empty = model != nullptr && model->rowCount(0) == 0;
        const bool filtered = model != nullptr
            && (model->filterAttr() != LargeTreeModel::kShowAllFilter || model->hasTopLevelWindow());
        if (!empty || all == 0 || !filtered) {
            note->hide();
            continue;
        }
        note->setText(tr("%1 rows hidden by the filter").arg(QLocale().toString(qulonglong(all))));
        note->setGeometry(views[i].second->viewport()->rect());
        note->show();
    }
}
