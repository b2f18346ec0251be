// The main window: menus, the tool bar with its trace actions and filter widgets, the two
// central tree views, the status bar, and the capture pipeline object the window creates. The
// trace commands (Start Trace with its Trace Config dialog, Stop Trace) live here too.
//
// Rules of use:
// - GUI thread only. Create one MainWindow per process: its constructor kills stray
//   usb_sniffer processes, sets `mainWindow` and creates the pipeline object, which makes the
//   pipe "usbrawdata.tavlo" in the current working directory.
// - The window owns its form and every widget it creates. The pipeline object is created once
//   and lives until the process ends; closing the window stops its consumer thread.
// - Status messages arrive from the consumer thread through a queued connection; nothing else
//   crosses threads here.
#pragma once

#include <QMainWindow>
#include <QString>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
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

public slots:
    // Shows a status text from the pipeline in the status bar; the text stays until the next one.
    void on_msg_rcv(QString msg);

protected:
    // Stops the consumer thread (forcing it after 100 ms) before the window closes.
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Start Trace: asks for the bus speed, then starts the capture program unless cancelled.
    void on_action_start_triggered();
    // Stop Trace: resets the actions and kills the capture program.
    void on_action_stop_triggered();
    // Exit: closes the window, which ends the application.
    void on_actionExit_E_triggered();
    // About: shows the product's name, version and web address.
    void show_about();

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
    interface_io* io; // the capture pipeline, same object as interfaceApi; never deleted
    QProgressBar* progressBar; // status bar, hidden until a filter change runs
    QLabel* statusLabel; // status bar text
};

// The main window, set by its constructor.
extern MainWindow* mainWindow;

// The product name and the maker's web address, as the window title and the About box show them.
extern const char* const kProductName;
extern const char* const kMakerWebAddress;
