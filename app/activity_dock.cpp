// SPDX-License-Identifier: BSD-3-Clause
// The Activity dock at the bottom: the timeline of the capture (views/activity_view.h) beside a
// table per address and endpoint, both drawn from the counters the consumer thread keeps as
// packets pass the dispatch (views/bus_activity.h); a click on the timeline goes to the first
// package of that slice, a dragged range filters the views (time_window.cpp).
#include <QDockWidget>
#include <QHeaderView>
#include <QSplitter>
#include <QTableWidget>

#include "app/mainwindow.h"
#include "views/activity_view.h"
#include "views/bus_activity.h"

namespace
{

const char* const kActivityColumns[]
    = { QT_TRANSLATE_NOOP("MainWindow", "Address"), QT_TRANSLATE_NOOP("MainWindow", "Endpoint"),
          QT_TRANSLATE_NOOP("MainWindow", "Transactions"), QT_TRANSLATE_NOOP("MainWindow", "Payload bytes"),
          QT_TRANSLATE_NOOP("MainWindow", "NAKs"), QT_TRANSLATE_NOOP("MainWindow", "STALLs"),
          QT_TRANSLATE_NOOP("MainWindow", "Errors"), QT_TRANSLATE_NOOP("MainWindow", "Share") };

// A header and about two rows: the table fits the dock's slim first height.
constexpr int kActivityTableMinimumHeight = 60;

} // namespace

void MainWindow::build_activity_dock()
{
    // Side by side: the dock starts as a slim strip, too low for one above the other.
    activitySplitter = new QSplitter(Qt::Horizontal);
    activitySplitter->setObjectName(QStringLiteral("activitySplitter"));
    activitySplitter->setChildrenCollapsible(false);
    activityView = new ActivityView(activity.get(), activitySplitter);
    activityView->setObjectName(QStringLiteral("activityView"));
    activitySplitter->addWidget(activityView);
    activityTable = new QTableWidget(0, int(sizeof kActivityColumns / sizeof kActivityColumns[0]), activitySplitter);
    activityTable->setObjectName(QStringLiteral("activityTable"));
    QStringList headers;
    for (const char* column : kActivityColumns)
        headers << tr(column);
    activityTable->setHorizontalHeaderLabels(headers);
    activityTable->verticalHeader()->hide();
    activityTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    activityTable->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(85, 87, 83); color: white; }"));
    activityTable->setMinimumHeight(kActivityTableMinimumHeight);
    activitySplitter->addWidget(activityTable);
    activitySplitter->setStretchFactor(0, 3);
    activitySplitter->setStretchFactor(1, 2);
    activityDock = new QDockWidget(tr("Activity"), this);
    activityDock->setObjectName(QStringLiteral("activityDock"));
    activityDock->setWidget(activitySplitter);
    activityDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    activityDock->setStyleSheet(enumDock->styleSheet());
    addDockWidget(Qt::BottomDockWidgetArea, activityDock);
    splitDockWidget(dataDock, activityDock, Qt::Horizontal);
    connect(activityView, &ActivityView::packageClicked, this, [this](uint32_t package) {
        if (package > 0)
            goToPackage(package);
    });
}

void MainWindow::refresh_activity()
{
    const uint64_t packets = activity->packets();
    if (packets == activityShown)
        return;
    activityShown = packets;
    activityView->update();
    const std::vector<EndpointActivity> endpoints = activity->endpoints();
    uint64_t transactions = 0;
    for (const EndpointActivity& e : endpoints)
        transactions += e.ea_transactions;
    activityTable->setRowCount(int(endpoints.size()));
    for (int r = 0; r < int(endpoints.size()); ++r) {
        const EndpointActivity& e = endpoints[size_t(r)];
        const double share = transactions > 0 ? 100.0 * double(e.ea_transactions) / double(transactions) : 0;
        const QString cells[] = { QString::number(e.ea_address), QString::number(e.ea_endpoint),
            QString::number(e.ea_transactions), QString::number(e.ea_bytes), QString::number(e.ea_naks),
            QString::number(e.ea_stalls), QString::number(e.ea_errors), QStringLiteral("%1 %").arg(share, 0, 'f', 1) };
        for (int c = 0; c < int(sizeof cells / sizeof cells[0]); ++c) {
            QTableWidgetItem* item = activityTable->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem();
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                activityTable->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
}
