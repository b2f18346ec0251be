// SPDX-License-Identifier: BSD-3-Clause
// The find bar's two searches: the packet store scan on a worker thread, and the rows' text
// walked in short slices on the GUI thread.
#include "app/find_search.h"

#include <QElapsedTimer>
#include <QTimer>

#include "decoder/dataparse.h"
#include "views/largetreemodel.h"

namespace
{

// Long enough to look at thousands of rows per slice, short enough that a frame is never missed.
constexpr qint64 kSliceMs = 8;
// How often the worker's progress is shown.
constexpr int kPollMs = 30;

// The row after index in depth-first order (children first), or invalid after the last row.
QModelIndex next_row(const QAbstractItemModel* model, const QModelIndex& index)
{
    if (!index.isValid())
        return model->index(0, 0);
    if (model->rowCount(index) > 0)
        return model->index(0, 0, index);
    for (QModelIndex at = index; at.isValid(); at = at.parent()) {
        const QModelIndex parent = at.parent();
        if (at.row() + 1 < model->rowCount(parent))
            return model->index(at.row() + 1, 0, parent);
    }
    return QModelIndex();
}

// The deepest last descendant of index (index itself without children).
QModelIndex last_descendant(const QAbstractItemModel* model, QModelIndex index)
{
    for (int n = model->rowCount(index); n > 0; n = model->rowCount(index))
        index = model->index(n - 1, 0, index);
    return index;
}

// The row before index in depth-first order, or invalid before the first row.
QModelIndex previous_row(const QAbstractItemModel* model, const QModelIndex& index)
{
    if (!index.isValid()) {
        const int n = model->rowCount();
        return n > 0 ? last_descendant(model, model->index(n - 1, 0)) : QModelIndex();
    }
    if (index.row() > 0)
        return last_descendant(model, model->index(index.row() - 1, 0, index.parent()));
    return index.parent();
}

bool holds_every_word(const std::string& line, const QStringList& words)
{
    const QString text = QString::fromStdString(line);
    for (const QString& word : words) {
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

} // namespace

FindSearch::FindSearch(QObject* parent)
    : QObject(parent)
    , m_poll(new QTimer(this))
    , m_slice(new QTimer(this))
{
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &FindSearch::pollWorker);
    m_slice->setInterval(0);
    connect(m_slice, &QTimer::timeout, this, &FindSearch::textSlice);
}

FindSearch::~FindSearch()
{
    cancel();
}

bool FindSearch::running() const
{
    return m_poll->isActive() || m_slice->isActive();
}

void FindSearch::cancel()
{
    m_slice->stop();
    m_poll->stop();
    m_cancel.store(true);
    joinWorker();
}

void FindSearch::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void FindSearch::startPackets(dataParse* parser, const PacketQuery& query, bool forward, uint32_t from)
{
    cancel();
    m_cancel.store(false);
    m_done.store(false);
    m_scanned.store(0);
    m_total = uint64_t(parser->PackageGetSize());
    m_worker = std::thread([this, parser, query, forward, from] {
        m_result = search_packet_store(parser, query, forward, from, &m_cancel, &m_scanned);
        m_done.store(true, std::memory_order_release);
    });
    m_poll->start();
}

void FindSearch::pollWorker()
{
    if (!m_done.load(std::memory_order_acquire)) {
        if (m_total > 0)
            emit progress(int(m_scanned.load(std::memory_order_relaxed) * 1000 / m_total));
        return;
    }
    m_poll->stop();
    joinWorker();
    if (m_result.cancelled)
        return;
    emit progress(1000);
    emit packageFound(m_result.found, m_result.package, m_result.storeIndex);
}

void FindSearch::startText(
    LargeTreeModel* model, RowFields fields, const QStringList& words, bool forward, const QModelIndex& from)
{
    cancel();
    m_model = model;
    m_fields = fields;
    m_words = words;
    m_forward = forward;
    m_cursor = from;
    m_atEdge = !from.isValid();
    m_slice->start();
}

void FindSearch::textSlice()
{
    QElapsedTimer clock;
    clock.start();
    const int top = m_model->rowCount();
    while (clock.elapsed() < kSliceMs) {
        const QModelIndex at = m_forward ? next_row(m_model, m_atEdge ? QModelIndex() : QModelIndex(m_cursor))
                                         : previous_row(m_model, m_atEdge ? QModelIndex() : QModelIndex(m_cursor));
        m_atEdge = false;
        if (!at.isValid()) {
            m_slice->stop();
            emit progress(1000);
            emit rowFound(QModelIndex());
            return;
        }
        m_cursor = at;
        if (holds_every_word(row_text_line(read_model_row(*m_model, at, m_fields), m_fields), m_words)) {
            m_slice->stop();
            emit progress(1000);
            emit rowFound(at);
            return;
        }
    }
    QModelIndex topRow = m_cursor;
    while (topRow.parent().isValid())
        topRow = topRow.parent();
    if (top > 0)
        emit progress(m_forward ? topRow.row() * 1000 / top : (top - topRow.row()) * 1000 / top);
}
