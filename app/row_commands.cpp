// Commands on the rows of the view that has focus: Copy (the rows as quillon-cli decode prints
// them, through the same rendering), Copy payload as hex, the rows' context menu, and Go to
// package, which finds a packet number in the Package, Transfers and Data Views.
//
// Rows are read only through the models' public reads and the shared text rendering
// (views/model_dump.h), one row at a time, never all of them.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>

#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/view_models.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

// Transfers end out of the order they began in (an interrupt transfer finishes while a bulk one
// runs), so the Transfers View is only nearly sorted by its first packet: this many rows before
// the binary search's answer are also looked at.
constexpr int kTransferLookBehind = 4096;

// The packet numbers a row covers, from its "Package" info line ("12" or "3 ~ 18"); false for a
// row without one.
bool package_range(const DumpedRow& row, unsigned long* first, unsigned long* last)
{
    for (const DumpedLine& line : row.info) {
        if (line.key != "Package")
            continue;
        char* end = nullptr;
        *first = std::strtoul(line.value.c_str(), &end, 10);
        if (end == line.value.c_str())
            return false;
        const char* tilde = std::strchr(end, '~');
        *last = tilde != nullptr ? std::strtoul(tilde + 1, nullptr, 10) : *first;
        return true;
    }
    return false;
}

// Row paths in the order a view shows them: parents before children, rows by number.
bool shown_before(const DumpedRow& a, const DumpedRow& b)
{
    return a.path < b.path;
}

} // namespace

QTreeView* MainWindow::focused_view() const
{
    for (QTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data, parseView }) {
        if (view->hasFocus())
            return view;
    }
    return lastFocusedView != nullptr ? lastFocusedView : ui->treeView_RawData;
}

LargeTreeModel* MainWindow::model_of(QTreeView* view) const
{
    return static_cast<LargeTreeModel*>(view->model());
}

RowFields MainWindow::fields_of(QTreeView* view) const
{
    return view == parseView ? RowFields::Triples : RowFields::Pairs;
}

std::vector<DumpedRow> MainWindow::selected_rows(QTreeView* view) const
{
    std::vector<DumpedRow> rows;
    LargeTreeModel* model = model_of(view);
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        rows.push_back(read_model_row(*model, index, fields_of(view)));
    std::sort(rows.begin(), rows.end(), shown_before);
    return rows;
}

QString MainWindow::rowToolTip(QTreeView* view, const QModelIndex& index) const
{
    LargeTreeModel* model = model_of(view);
    if (model == nullptr || !index.isValid())
        return QString();
    const DumpedRow row = read_model_row(*model, index, fields_of(view));
    if (!row.isRecord)
        return QString();
    // Long values (a payload) are broken into lines a tool tip can show whole.
    constexpr int kToolTipLineChars = 96;
    QStringList lines;
    const auto add = [&lines](const DumpedLine& line) {
        QString text = QString::fromStdString(line.key) + QStringLiteral(": ") + QString::fromStdString(line.value);
        if (!line.desc.empty())
            text += QStringLiteral(" (") + QString::fromStdString(line.desc) + QStringLiteral(")");
        while (text.size() > kToolTipLineChars) {
            lines << text.left(kToolTipLineChars);
            // Marked, so that a continuation is never taken for an indented sub-field.
            text = QStringLiteral("\u21AA ") + text.mid(kToolTipLineChars);
        }
        lines << text;
    };
    for (const DumpedLine& line : row.info)
        add(line);
    for (const DumpedLine& line : row.values)
        add(line);
    return lines.join(QLatin1Char('\n'));
}

QString MainWindow::selectionText(QTreeView* view) const
{
    std::string text;
    for (const DumpedRow& row : selected_rows(view))
        text += row_text_line(row, fields_of(view)) + "\n";
    return QString::fromStdString(text);
}

QString MainWindow::selectionPayloadHex(QTreeView* view) const
{
    std::string text;
    for (const DumpedRow& row : selected_rows(view)) {
        for (const DumpedLine& line : row.values) {
            // "Data (N tytes)", the payload line of data packets, transactions and transfers.
            if (line.key.compare(0, 4, "Data") == 0 && line.key.find('(') != std::string::npos) {
                text += line.value + "\n";
                break;
            }
        }
    }
    return QString::fromStdString(text);
}

void MainWindow::copy_selection()
{
    const QString text = selectionText(focused_view());
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MainWindow::copy_payload_hex()
{
    const QString text = selectionPayloadHex(focused_view());
    if (text.isEmpty()) {
        report_status(tr("The selected rows carry no payload."));
        return;
    }
    QApplication::clipboard()->setText(text);
}

void MainWindow::show_row_menu(QTreeView* view, const QPoint& at)
{
    lastFocusedView = view;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    menu.addAction(tr("Copy"), this, &MainWindow::copy_selection);
    menu.addAction(tr("Copy payload as hex"), this, &MainWindow::copy_payload_hex);
    menu.exec(view->viewport()->mapToGlobal(at));
}

void MainWindow::on_action_goto_triggered()
{
    bool ok = false;
    const int n = QInputDialog::getInt(this, tr("Go to package"), tr("Package number:"), 1, 1, INT_MAX, 1, &ok);
    if (ok)
        goToPackage(static_cast<unsigned long>(n));
}

QModelIndex MainWindow::find_package_row(QTreeView* view, unsigned long n, bool nearlySorted) const
{
    LargeTreeModel* model = model_of(view);
    const RowFields fields = fields_of(view);
    int low = 0;
    int high = model->rowCount(QModelIndex()) - 1;
    int atOrBefore = -1;
    // The last top-level row whose first packet is n or earlier.
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        unsigned long first = 0;
        unsigned long last = 0;
        // Rows without a number (a damaged packet's) are passed over to the next numbered one.
        int probe = mid;
        while (probe <= high && !package_range(read_model_row(*model, model->index(probe, 0), fields), &first, &last))
            ++probe;
        if (probe > high) {
            high = mid - 1;
            continue;
        }
        if (first <= n) {
            atOrBefore = probe;
            low = probe + 1;
        } else {
            high = mid - 1;
        }
    }
    const int stop = nearlySorted ? std::max(0, atOrBefore - kTransferLookBehind) : atOrBefore;
    for (int r = atOrBefore; r >= stop && r >= 0; --r) {
        QModelIndex index = model->index(r, 0);
        unsigned long first = 0;
        unsigned long last = 0;
        if (!package_range(read_model_row(*model, index, fields), &first, &last) || n < first || n > last)
            continue;
        // Down to the deepest row that holds the packet: transfer, transaction, packet.
        for (bool deeper = true; deeper;) {
            deeper = false;
            const int children = model->rowCount(index);
            for (int c = 0; c < children; ++c) {
                const QModelIndex child = model->index(c, 0, index);
                if (package_range(read_model_row(*model, child, fields), &first, &last) && first <= n && n <= last) {
                    index = child;
                    deeper = true;
                    break;
                }
            }
        }
        return index;
    }
    return QModelIndex();
}

bool MainWindow::goToPackage(unsigned long n)
{
    const struct {
        QTreeView* view;
        bool nearlySorted;
    } views[] = { { packageView, false }, { ui->treeView_RawData, true }, { ui->treeView_Data, false } };
    bool found = false;
    for (const auto& entry : views) {
        const QModelIndex index = find_package_row(entry.view, n, entry.nearlySorted);
        if (!index.isValid()) {
            entry.view->clearSelection();
            continue;
        }
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            entry.view->expand(parent);
        entry.view->setCurrentIndex(index);
        entry.view->scrollTo(index, QAbstractItemView::PositionAtCenter);
        found = true;
    }
    if (!found)
        report_status(tr("Package %1 is not shown.").arg(n));
    return found;
}
