// SPDX-License-Identifier: BSD-3-Clause
// The main window: menus, the tool bar with its trace actions and filter widgets, the four
// views of the decoded capture with their docks and refresh tick, the status bar, and the
// capture pipeline object the window creates. Its commands are split by concern: trace commands
// (mainwindow.cpp), view wiring, Clear and close (view_wiring.cpp), the filter toolbar
// (filter_toolbar.cpp), Save (save_command.cpp) and Open (open_command.cpp).
//
// Rules of use:
// - GUI thread only. Create one MainWindow at a time: its constructor kills stray usb_sniffer
//   processes, sets `mainWindow`, `dataTreeView` and the four model globals (capture/view_models.h),
//   and creates the pipeline object, which makes the pipe "usbrawdata.tavlo" and the row files
//   under "data" in the current working directory.
// - The window owns its form, every widget it creates and the four models. The pipeline object
//   is never deleted; closing the window deletes the row files and stops its consumer thread,
//   and the destructor stops a consumer that is still running, because it appends to the models.
// - Status messages arrive from the consumer thread through a queued connection; the consumer
//   appends to the models under their own locks, and the refresh tick announces what it added.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder/packet_search.h"
#include "views/bus_activity.h"
#include "storage/bus_speed.h"
#include "views/model_dump.h"
#include "views/time_reference.h"

class QByteArray;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QCloseEvent;
class QShowEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QDockWidget;
class QListWidgetItem;
class QModelIndex;
class QPoint;
class QProgressBar;
class QTimer;
class LiveTreeView;
class LargeTreeModel;
class FindSearch;
class ActivityView;
class BusActivity;
class QTableWidget;
struct ParseTableOrigin;
class QTreeWidget;
class QTreeWidgetItem;
class QToolBar;
class QSplitter;
class QHeaderView;
class interface_io;

namespace Ui
{
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Builds the window and starts the capture pipeline (see the rules of use).
    explicit MainWindow(QWidget* parent = nullptr);
    // Deletes the form; the widgets go with the window.
    ~MainWindow() override;

    // Re-enables Start Trace and disables Stop Trace: the capture program is no longer running.
    void pause_trace();

    // Builds the filter word from the tool bar's widgets and applies it to the Package,
    // Transfers and Data Views' models (the Enumeration View is never filtered).
    void filterProc();
    // Starts the replay of the packets the Open command loaded; logs and does nothing when the
    // packet store is empty.
    void openFileProc();
    // What the window is doing, as its title and status bar say it.
    enum class CaptureState { Ready, Capturing, Stopped, Opened };
    CaptureState captureStateNow() const { return captureState; }
    // The filter word built last (0xFFFF0000 until the filter is first applied).
    uint32_t filterWord() const { return attr_flag; }
    // What the filter hides, as the tool bar and the status bar say it; empty while it hides
    // nothing.
    QString filterText() const;
    // The time range part of the filter ("time 12 ms to 40 ms"); empty without a range.
    QString timeWindowText() const;

    // Opens a capture file (.tavlo, pcap or pcapng, told apart by its first bytes) as the Open
    // command does after its dialog: read whole behind a cancellable progress dialog, then the
    // views are cleared and the packets replayed. A file that cannot be opened or holds no USB
    // packet is reported in a dialog and changes nothing; a damaged file shows the packets
    // before the damage and says so in the status bar. True when the replay of the file began.
    // An unsaved capture is first settled (see keep_or_discard_capture) and a running trace
    // stopped; false when the user cancels that.
    bool openCaptureFile(const QString& path);
    // Packets of the current capture that no Save has written away yet (what Clear, Open,
    // Start Trace and Exit would lose).
    uint64_t unsavedPackets() const;
    // The files opened last, newest first, at most kRecentFileCount (kept with QSettings).
    QStringList recentFiles() const;
    static constexpr int kRecentFileCount = 10;

    // The view the row commands act on: the one with focus, else the one that had it last, else
    // the Transfers View.
    LiveTreeView* focused_view() const;
    // The selected rows of view, one line each as quillon-cli decode prints them (Copy's text).
    QString selectionText(LiveTreeView* view) const;
    // The whole text of the row at index of view, one "key: value" line per field (what the
    // row's tool tip shows); empty for a row that cannot be read.
    QString rowToolTip(LiveTreeView* view, const QModelIndex& index) const;
    // The payload bytes of the selected rows that carry one, one line of hex each.
    QString selectionPayloadHex(LiveTreeView* view) const;
    // Selects and shows the rows that hold package n: its row in the Package View, the deepest
    // row holding it in the Transfers View (expanding its parents) and its row in the Data View;
    // the views without one lose their selection. False (told in the status bar) when no view
    // shows it.
    bool goToPackage(unsigned long n);
    // The same for frame n as Wireshark numbers the capture's records: its row in the Package View
    // (a damaged packet's too) and its package's rows elsewhere. False (told in the status bar)
    // when no row shows it (an SOF of a folded run).
    bool goToFrame(unsigned long frame);
    // Selects and shows the Transfers View's row of the transfer an Enumeration View table came
    // from; false (told in the status bar when the table names one) when no row shows it.
    bool showTableTransfer(const QModelIndex& table);
    // The device address and package an Enumeration View table came from; false for a table
    // that names none.
    bool tableOrigin(const QModelIndex& table, ParseTableOrigin* origin) const;
    // Marks the first packet of the row at index as the time reference and reads times from it;
    // false (told in the status bar) for a row that names no packet.
    bool mark_time_reference(LiveTreeView* view, const QModelIndex& index);
    // True while a find bar search runs.
    bool findRunning() const;
    // How long a long Open or Export waits before it shows its progress dialog; 0 shows it at
    // once (the tests' cancel cases).
    void setProgressDelay(int ms) { progressDelayMs = ms; }

public slots:
    // Keeps a status text from the pipeline ("parsePackage: N") as the status text's tool tip.
    void show_state_message(QString msg);
    // The desktop session ends (logout): closing asks nothing from now on; an unsaved capture
    // stays in the live capture file.
    void endSessionWithoutQuestions();

protected:
    // Deletes the four views' row files, then stops the consumer thread (forcing it only when it
    // has not left 100 ms after being asked), then lets the window close.
    void closeEvent(QCloseEvent* event) override;
    // The first show restores the remembered layout (or gives the first start's size) just
    // before the window appears.
    void showEvent(QShowEvent* event) override;
    // A mouse press on the address or endpoint box opens the pair list under the address box;
    // Return or Enter in either box applies the filter; everything else goes on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A dragged file (a local URL) is accepted; dropping it opens it as openCaptureFile does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    // Start Trace: asks for the bus speed, then starts the capture program unless cancelled.
    void on_action_start_triggered();
    // Stop Trace: resets the actions and kills the capture program.
    void on_action_stop_triggered();
    // Exit: closes the window, which ends the application.
    void on_actionExit_E_triggered();
    // About: shows the product's name, version and web address.
    void show_about();
    // Open: loads a saved capture file into the packet store and replays it into the views.
    void on_action_open_triggered();
    // Save: moves the live capture data file to a file the user names, behind a progress dialog.
    void on_action_save_triggered();
    // Export as pcap: writes the live capture's records, or else the opened capture's packets, as
    // a pcap (or pcapng) file the user names; the recording goes on untouched.
    void on_action_export_pcap_triggered();
    // Clear: empties the four views and the live capture data file.
    void on_action_clear_triggered();
    // Edit > Copy (Ctrl+C) and Copy payload as hex, on the focused view's selection.
    void copy_selection();
    void copy_payload_hex();
    // Edit > Find (Ctrl+F) shows the find bar; Find Next (F3, Return) and Find Previous
    // (Shift+F3) search the view that had focus; Esc closes the bar and cancels its search.
    void open_find_bar();
    void close_find_bar();
    void find_in_view(bool forward);
    void find_next() { find_in_view(true); }
    void find_previous() { find_in_view(false); }
    void cancel_find();
    // The outcome of a packet search: the match is shown in the searched view, or the search
    // goes on when that view does not show it.
    void show_package_match(bool found, uint32_t package, int storeIndex);
    // Selects, expands to and scrolls to a match; invalid: no more matches.
    void show_row_match(const QModelIndex& row);
    // Edit > Go to (Ctrl+G): asks for a package number or "frame N", then goToPackage or goToFrame.
    void goto_packet_triggered();
    // Double-click on a Data View row: shows the packet's whole payload in a modal dialog.
    void on_treeView_Data_doubleClicked(const QModelIndex& index);

    // Each filter check box applies the filter when it changes; the state itself is read there.
    void cb_sof_state_changed(int);
    void cb_ping_state_changed(int);
    void cb_split_state_changed(int);
    void cb_nak_state_changed(int);
    void cb_stall_state_changed(int);
    void cb_err_state_changed(int);
    // A pick from the pair list: "all" empties both boxes, a pair fills them; then applies.
    void pick_address_pair(QListWidgetItem* item);
    // The 100 ms tick: announces the rows each model grew by since the last tick.
    void refresh_views();
    // A device or endpoint picked in the Devices dock: the address filter is set to it.
    void pick_device_item(QTreeWidgetItem* item);

private:
    // Before a command throws the current capture away: when it holds unsaved packets, asks
    // whether to save them first ("&Save", "&Discard", "Cancel"; before says what comes next).
    // True when the command may go on: nothing unsaved, Discard, or Save that worked.
    bool keep_or_discard_capture(const QString& before);
    // Save's work after the command's checks: false when nothing was saved (nothing recorded,
    // the dialog cancelled, the move failed or was cancelled).
    bool save_capture();
    // Opens path as openCaptureFile does, once the current capture is settled.
    bool load_capture_file(const QString& path);
    // Empties the four views, the docks and the live capture data file (Clear's work).
    void clear_capture();
    // Appends the three filter groups (check boxes, labels, address and endpoint boxes) to the
    // tool bar and creates the address/endpoint popup list.
    void build_filter_widgets();
    // Adds a check box with text to the tool bar through a QWidgetAction.
    QCheckBox* add_filter_check_box(const char* objectName, const char* text);
    // Adds a group label with text to the tool bar.
    void add_filter_label(const char* text);
    // The tool bar's and the status bar's "filtered: ..." labels and the views' notes of rows
    // the filter hides.
    void build_filter_state();
    // Shows the filter word's description, or hides the labels when it hides nothing.
    void show_filter_state();
    // Part of the tick: a view the filter leaves empty says how many rows it hides.
    void refresh_hidden_rows();
    // The title and the status text for a new state: file is the capture opened (Opened),
    // packets the packets it holds.
    void set_capture_state(CaptureState state, const QString& file = QString(), uint64_t packets = 0);
    // Part of the tick: the status text (with the capture rate) and the package count.
    void refresh_status();
    // "low speed", "full speed", "high speed" for a trace speed (1, 2, 3).
    static QString speed_name(BusSpeed speed);
    // Adds the help menu's About entry.
    void build_help_menu();
    // The Edit menu: Copy, Copy payload as hex, Find, Find Next, Find Previous, Go to package; and
    // the rows' context menu on every view.
    void build_edit_menu();
    // The Activity dock at the bottom: timeline and per-endpoint table.
    void build_activity_dock();
    // The time range filter: the Clear Time Range action and the timeline's signals.
    void build_time_window();
    // A time range dragged on the timeline (1 ms slices first .. last): the Package, Transfers
    // and Data Views show only the rows of its packages, the filter says so, and the views go
    // to its first package.
    void show_time_range(int64_t first, int64_t last);
    // Shows every row again (the timeline's double click, Clear Time Range).
    void clear_time_range();
    // Forgets the range without touching the models (Clear and Open empty them).
    void forget_time_range();
    // Sets each view's top-level window for the range in force, or none.
    void apply_time_window();
    void apply_time_window_to(LargeTreeModel* model, RowFields fields);
    // "12 ms to 40 ms" for the 1 ms slices first .. last.
    QString time_range_text(int64_t first, int64_t last) const;
    // One refresh tick's part: redraws the timeline and refills the table when packets came.
    void refresh_activity();
    // The Devices dock, tabbed with the Enumeration View.
    void build_devices_dock();
    // The View menu: a show/hide entry per dock and Reset Layout.
    void build_view_menu();
    // View > Time Reference, with the reference remembered in the settings.
    void build_time_reference_menu(QMenu* view);
    // Makes the rows' time fields read from base (remembered).
    void set_time_base(TimeBase base);
    // Forgets the mark (Clear, Open): its time means nothing in another capture.
    void forget_time_mark();
    // Hands the reference to the packet views' models and repaints them.
    void apply_time_reference();
    // The layout as built, for Reset Layout; taken before restore_layout changes anything.
    void take_first_layout();
    // The first run's size: a share of the screen, centred, with the first dock sizes.
    void apply_first_size();
    // The bottom docks a slim strip of two halves, the Activity dock's splitter shared out anew.
    void apply_first_dock_sizes();
    // Restores geometry, docks, splitters and column widths from the settings, or gives the
    // window its first size when the settings hold none, and the first dock sizes when they hold
    // no dock layout of this version (one of an older version, whose docks were others).
    void restore_layout();
    // Keeps geometry, docks, splitters and column widths in the settings (at close).
    void save_layout() const;
    // View > Compact Rows: the Package, Transfers and Data Views' rows on one line each (the
    // choice is remembered).
    void set_compact_rows(bool compact);
    // View > Reset Layout: the docks, splitters and columns as built, at the first run's size.
    void reset_layout();
    // Shares each splitter's length out by its widgets' stretch factors.
    void reset_splitters();
    // The splitters and column headers whose positions are remembered.
    QList<QSplitter*> remembered_splitters() const;
    QList<QHeaderView*> remembered_headers() const;
    // One refresh tick's part of the device tree: a slice of new rows, then the tree redrawn
    // when it changed.
    void refresh_devices();
    // The find bar under the tool bar, hidden until Ctrl+F, and its search.
    void build_find_bar();
    void set_find_running(bool running);
    // Reads the rows' text from `from` on, for the words of the find query's text.
    void start_text_find(const QModelIndex& from);
    // The context menu of a view's rows at the point (viewport coordinates).
    void show_row_menu(LiveTreeView* view, const QPoint& at);
    LargeTreeModel* model_of(LiveTreeView* view) const;
    // Triples in the Enumeration View, pairs elsewhere.
    RowFields fields_of(LiveTreeView* view) const;
    // The selected rows of view in the order the view shows them.
    std::vector<DumpedRow> selected_rows(LiveTreeView* view) const;
    // The deepest row of view that holds package n, or an invalid index. The top-level rows are
    // sorted by their first packet; nearlySorted also looks some rows before the search's answer.
    QModelIndex find_package_row(LiveTreeView* view, unsigned long n, bool nearlySorted) const;
    // The Package View's row of frame, or an invalid index; *number gets its package number (0
    // for a damaged packet).
    QModelIndex find_frame_row(unsigned long frame, uint32_t* number) const;
    // The Transfers View's top-level row of the transfer whose first packet is package, or an
    // invalid index.
    QModelIndex find_transfer_row(uint32_t package) const;
    // Selecting an Enumeration View table selects its transfer (showTableTransfer).
    void follow_tables_to_transfers();
    // Adds "Open Recent" under Open and fills it from the settings.
    void build_recent_menu();
    // Refills "Open Recent" from the settings; disabled while the list is empty.
    void refresh_recent_menu();
    // Puts path at the head of the recent files and makes its folder the dialogs' start folder.
    void remember_opened(const QString& path);
    // A failure that needs the user's answer: a warning dialog over the window (and a log line).
    void report_failure(const QString& title, const QString& text);
    // An outcome to take note of: the status bar's temporary message (and a log line).
    void report_status(const QString& text);
    // What the live recording holds, in one sentence for a Save, Export or failure message.
    QString recording_summary();
    // How long report_status's message stays in the status bar.
    static constexpr int kStatusShownMs = 60000;
    // The capture program could not be started, or ended without Stop Trace: the window says so.
    void capture_program_failed(const QString& error);
    void capture_program_stopped();
    // Puts the status text and the (hidden) progress bar into the status bar.
    void build_status_bar();
    // Creates the four models, their views and delegates, the docks and the refresh timer.
    void build_views();
    // Creates the left dock around `left` (the Package View) and the right one around `right`
    // (the Enumeration View).
    void dock_init(LiveTreeView* left, LiveTreeView* right);
    // One model of the refresh tick: announces rows beyond *shown, remembers the live count and
    // scrolls the view to the bottom when the count changed.
    void refresh_view(LargeTreeModel* model, int* shown, LiveTreeView* view);
    // Part of the tick: a failure not told before (rows a view lost, with their cause; a stream
    // that does not match the stream key; the live queue holding the capture program back)
    // is shown once in the status bar.
    void report_new_failures();
    // Applies the filter word to one model and scrolls the given view to the bottom.
    void apply_filter_to(LargeTreeModel* model, LiveTreeView* view);
    // Stops a consumer thread that is still running (the close handler normally has).
    void stop_consumer();
    // Clears the model and view globals that point at this window's models and Data View.
    void forget_models();

    Ui::MainWindow* ui;
    QCheckBox* cb_sof;
    QCheckBox* cb_ping;
    QCheckBox* cb_split;
    QCheckBox* cb_nak;
    QCheckBox* cb_stall;
    QCheckBox* cb_err;
    QLineEdit* le_addr; // device address filter, 0 to 100
    QLineEdit* le_ep; // endpoint filter, 0 to 100
    QListWidget* addrPopup; // address/endpoint pairs offered under the two boxes; hidden until used
    QDockWidget* packageDock; // left dock around packageView
    LiveTreeView* packageView; // Package View
    QDockWidget* enumDock; // right dock around enumerationView, titled "Enumeration View"
    QDockWidget* dataDock = nullptr; // bottom dock around the Data View, left of the Activity dock
    LiveTreeView* enumerationView; // Enumeration View
    interface_io* io; // the capture pipeline, same object as interfaceApi; never deleted
    // Per model, the root row count last announced to its view.
    int dataViewRowsShown;
    int packageViewRowsShown;
    int transfersViewRowsShown;
    int enumerationViewRowsShown;
    uint32_t attr_flag; // filter word built last by filterProc
    QTimer* refreshTimer; // the 100 ms refresh tick; runs as long as the window
    QProgressBar* progressBar; // status bar, hidden until a filter change runs
    QLabel* statusLabel; // status bar text
    // Status bar, right end: "capture starts ..." with the wall-clock time of an opened pcap or
    // pcapng file's first packet, whose rows count their times from it; empty otherwise.
    QLabel* captureStartLabel;
    QLabel* packageCountLabel = nullptr; // status bar: "N packages"
    CaptureState captureState = CaptureState::Ready;
    QString captureTitle; // what follows "Quillon - " in the title; empty: nothing
    QString openedText; // the Opened state's status text
    QElapsedTimer rateClock; // the capture rate's clock
    std::deque<std::pair<qint64, uint64_t>> rateSamples; // (ms, packets) over the last second
    QLabel* filterToolLabel = nullptr; // "filtered: ..." at the tool bar's end
    QAction* filterToolAction = nullptr; // shows and hides filterToolLabel in the bar
    QLabel* filterStatusLabel = nullptr; // "filtered: ..." in the status bar
    std::vector<QLabel*> hiddenRowNotes; // over the Package, Transfers and Data Views
    QMenu* recentMenu = nullptr; // File > Open Recent
    int progressDelayMs = 400; // see setProgressDelay
    bool stopRequested = false; // Stop Trace was chosen since the capture program last started
    bool captureStarted = false; // the capture program of the last Start Trace did start
    bool sessionEnding = false; // see endSessionWithoutQuestions
    LiveTreeView* lastFocusedView = nullptr; // the view of the four that had focus last
    QMetaObject::Connection focusWatch; // keeps lastFocusedView; cut by the destructor
    // The find bar and its search.
    QToolBar* findBar = nullptr;
    QLineEdit* findEdit = nullptr;
    QProgressBar* findProgress = nullptr;
    QAction* findProgressAction = nullptr; // shows and hides findProgress in the bar
    QAction* findCancel = nullptr;
    QLabel* findMessage = nullptr; // "No more matches.", a query's error
    FindSearch* finder = nullptr;
    LiveTreeView* findView = nullptr; // the view the running search looks in
    PacketQuery findQuery;
    bool findForward = true;
    int hiddenMatches = 0; // packet matches skipped because the view does not show them
    // The Activity dock; the counters are written by the consumer thread (their own lock).
    std::unique_ptr<BusActivity> activity;
    QDockWidget* activityDock = nullptr;
    ActivityView* activityView = nullptr;
    QTableWidget* activityTable = nullptr;
    QSplitter* activitySplitter = nullptr; // the timeline beside the table
    // The time range the views are filtered to.
    struct TimeWindow {
        bool tw_active = false;
        int64_t tw_firstSlice = 0; // 1 ms slices of the timeline, both included
        int64_t tw_lastSlice = 0;
        PackageSpan tw_span; // its packages
    };
    TimeWindow timeWindow;
    TimeReference timeReference; // what the rows' time fields read from
    QAction* clearTimeRangeAction = nullptr; // tool bar and View menu; shown while a range is set
    // The layout as built (take_first_layout), for Reset Layout.
    QByteArray firstState;
    QList<QByteArray> firstHeaderStates;
    bool layoutRestored = false; // the first show has restored the layout
    uint64_t activityShown = 0; // the packet count the dock shows
    // The Devices dock.
    QDockWidget* devicesDock = nullptr;
    QTreeWidget* devicesView = nullptr;
    uint64_t devicesShown = ~uint64_t(0); // the catalog generation the dock shows
    std::set<std::string> toldFailures; // the status bar texts report_new_failures has shown
    uint64_t toldKeyMismatches = 0; // key mismatches already told
    uint64_t toldHeldBack = 0; // live queue waits at the time the full queue was last told
    uint64_t toldRecorderProblems = 0; // recorder failures already told (RecorderState::problems)
    // The status bar text report_new_failures put up last (with an outcome shown before it);
    // report_status keeps it in front of the next outcome while it is still shown.
    QString failuresShown;
};

// The folder the file dialogs start in: the one a file was opened from, saved to or exported
// to last (kept with QSettings), else the home folder.
QString last_used_folder();
// Makes the folder of path the one the file dialogs start in.
void remember_folder_of(const QString& path);

// The main window, set by its constructor.
extern MainWindow* mainWindow;
// The Data View's tree view (treeView_Data), set by the window constructor.
extern LiveTreeView* dataTreeView;

// The product name and the maker's web address, as the window title and the About box show them.
extern const char* const kProductName;
extern const char* const kMakerWebAddress;
