// The main window: menus, the tool bar with its trace actions and filter widgets, the four
// views of the decoded capture with their docks and refresh tick, the status bar, and the
// capture pipeline object the window creates. Its commands are split by concern: trace commands
// (mainwindow.cpp), view wiring, Clear and close (view_wiring.cpp), the filter toolbar
// (filter_toolbar.cpp), Save (save_command.cpp) and Open (open_command.cpp).
//
// Rules of use:
// - GUI thread only. Create one MainWindow at a time: its constructor kills stray usb_sniffer
//   processes, sets `mainWindow`, `capTV` and the four model globals (capture/view_models.h),
//   and creates the pipeline object, which makes the pipe "usbrawdata.tavlo" and the row files
//   under "data" in the current working directory.
// - The window owns its form, every widget it creates and the four models. The pipeline object
//   is never deleted; closing the window deletes the row files and stops its consumer thread,
//   and the destructor stops a consumer that is still running, because it appends to the models.
// - Status messages arrive from the consumer thread through a queued connection; the consumer
//   appends to the models under their own locks, and the refresh tick announces what it added.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <QMainWindow>
#include <QString>
#include <cstdint>

class QByteArray;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QDockWidget;
class QListWidgetItem;
class QModelIndex;
class QProgressBar;
class QTimer;
class QTreeView;
class LargeTreeModel;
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
    // Transfers and Data Views' models (the Parse View is never filtered).
    void filterProc();
    // Starts the replay of the packets the Open command loaded; logs and does nothing when the
    // packet store is empty.
    void openFileProc();
    // The filter word built last (0xFFFF0000 until the filter is first applied).
    uint32_t filterWord() const { return attr_flag; }

public slots:
    // Shows a status text from the pipeline in the status bar; the text stays until the next one.
    void on_msg_rcv(QString msg);

protected:
    // Deletes the four views' row files, then stops the consumer thread (forcing it only when it
    // has not left 100 ms after being asked), then lets the window close.
    void closeEvent(QCloseEvent* event) override;
    // A mouse press on the address or endpoint box opens the pair list under the address box;
    // Return or Enter in either box applies the filter; everything else goes on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // Double-click on a Data View row: shows the packet's whole payload in a modal dialog.
    void on_treeView_Data_doubleClicked(const QModelIndex& index);

    // Each filter check box applies the filter when it changes; the state itself is read there.
    void on_cb_sof_stateChanged(int);
    void on_cb_ping_stateChanged(int);
    void on_cb_split_stateChanged(int);
    void on_cb_nak_stateChanged(int);
    void on_cb_stall_stateChanged(int);
    void on_cb_err_stateChanged(int);
    // A pick from the pair list: "all" empties both boxes, a pair fills them; then applies.
    void pick_address_pair(QListWidgetItem* item);
    // The 100 ms tick: announces the rows each model grew by since the last tick.
    void refresh_views();

private:
    // Appends the three filter groups (check boxes, labels, address and endpoint boxes) to the
    // tool bar and creates the address/endpoint popup list.
    void build_filter_widgets();
    // Adds a check box with text to the tool bar through a QWidgetAction.
    QCheckBox* add_filter_check_box(const char* objectName, const char* text);
    // Adds a group label with text to the tool bar.
    void add_filter_label(const char* text);
    // Adds the help menu's About entry.
    void build_help_menu();
    // Puts the status text and the (hidden) progress bar into the status bar.
    void build_status_bar();
    // Creates the four models, their views and delegates, the docks and the refresh timer.
    void build_views();
    // Creates the left dock around `left` (the Package View) and the right one around `right`
    // (the Parse View).
    void dock_init(QTreeView* left, QTreeView* right);
    // One model of the refresh tick: announces rows beyond *shown, remembers the live count and
    // scrolls the view to the bottom when the count changed.
    void refresh_view(LargeTreeModel* model, int* shown, QTreeView* view);
    // Part of the tick: a failure not told before (rows a view lost, with their cause; a stream
    // that does not match the stream key; the live queue holding the capture program back)
    // is shown once in the status bar.
    void report_new_failures();
    // Applies the filter word to one model and scrolls the given view to the bottom.
    void apply_filter_to(LargeTreeModel* model, QTreeView* view);
    // Stops a consumer thread that is still running (the close handler normally has).
    void stop_consumer();
    // Clears the model and view globals that point at this window's models and Data View.
    void forget_models();
    // The Open command for a pcap or pcapng file: read whole first; a file that yields no
    // packet is refused and the views keep their rows.
    void open_foreign_capture(const QString& path, const QByteArray& name);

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
    QTreeView* packageView; // Package View
    QDockWidget* enumDock; // right dock around parseView, titled "Enumeration View"
    QTreeView* parseView; // Parse View
    interface_io* io; // the capture pipeline, same object as interfaceApi; never deleted
    // Per model, the root row count last announced to its view.
    int capDataRowsShown;
    int rawDataRowsShown;
    int packageDataRowsShown;
    int parseRowsShown;
    uint32_t attr_flag; // filter word built last by filterProc
    QTimer* refreshTimer; // the 100 ms refresh tick; runs as long as the window
    QProgressBar* progressBar; // status bar, hidden until a filter change runs
    QLabel* statusLabel; // status bar text
    // Status bar, right end: "capture starts ..." with the wall-clock time of an opened pcap or
    // pcapng file's first packet, whose rows count their times from it; empty otherwise.
    QLabel* captureStartLabel;
    std::set<std::string> toldFailures; // the status bar texts report_new_failures has shown
    uint64_t toldKeyMismatches = 0; // key mismatches already told
    uint64_t toldHeldBack = 0; // live queue waits at the time the full queue was last told
};

// The main window, set by its constructor.
extern MainWindow* mainWindow;
// The Data View's tree view (treeView_Data), set by the window constructor.
extern QTreeView* capTV;

// The product name and the maker's web address, as the window title and the About box show them.
extern const char* const kProductName;
extern const char* const kMakerWebAddress;
