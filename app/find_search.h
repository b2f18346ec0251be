// SPDX-License-Identifier: BSD-3-Clause
// The search behind the find bar, off the GUI thread where it can be: a packet query (PID,
// address, payload bytes) scans the packet store on a worker thread; a text query, which must
// read rows through the model (whose reads belong to the GUI thread), walks the view's rows in
// slices of a few milliseconds from a timer, so painting and capture never wait for it.
//
// Rules of use: GUI thread. One search at a time: start() cancels the one before. cancel()
// and the destructor join the worker, so nothing reads the packet store after they return.
// Progress and the outcome arrive as signals on the GUI thread.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <thread>

#include "decoder/packet_search.h"
#include "views/model_dump.h"

class LargeTreeModel;
class QTimer;
class dataParse;

class FindSearch : public QObject
{
    Q_OBJECT
public:
    explicit FindSearch(QObject* parent = nullptr);
    ~FindSearch() override;

    // Scans the packet store for query from package `from` on (see search_packet_store).
    void startPackets(dataParse* parser, const PacketQuery& query, bool forward, uint32_t from);
    // Walks model's rows from the row after (forward) or before `from` (an invalid index: the
    // first or the last row) for one whose text holds every word, in any letter case.
    void startText(
        LargeTreeModel* model, RowFields fields, const QStringList& words, bool forward, const QModelIndex& from);
    // Stops the search in progress; neither signal follows.
    void cancel();
    bool running() const;

signals:
    // Thousandths of the way through.
    void progress(int permille);
    // A packet search ended: found says whether package (its number) matched.
    void packageFound(bool found, uint32_t package, int storeIndex);
    // A text search ended with the matching row, or an invalid index for none.
    void rowFound(const QModelIndex& row);

private:
    void pollWorker();
    void textSlice();
    void joinWorker();

    // Packet search.
    std::thread m_worker;
    std::atomic<bool> m_cancel { false };
    std::atomic<bool> m_done { false };
    std::atomic<uint64_t> m_scanned { 0 };
    uint64_t m_total = 0;
    PacketSearchResult m_result; // written by the worker before m_done, read after
    QTimer* m_poll;

    // Text search.
    QTimer* m_slice;
    LargeTreeModel* m_model = nullptr;
    RowFields m_fields = RowFields::Pairs;
    QStringList m_words;
    bool m_forward = true;
    QPersistentModelIndex m_cursor; // the row looked at last
    bool m_atEdge = false; // the walk starts at the first or last row itself
};
