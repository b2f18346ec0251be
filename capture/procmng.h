// SPDX-License-Identifier: BSD-3-Clause
// A small wrapper around one QProcess that keeps an explicit process state, sends POSIX
// signals to the child and reports every step through signals and log lines. The pipeline
// uses it to start, watch and kill the capture program usb_sniffer.
//
// Rules of use:
// - GUI thread only: the manager, its QProcess and every signal live on the thread that
//   created the manager, which must run an event loop for the process's reports to arrive.
// - The manager owns its QProcess. stop(), restart() and the destructor block for their waits
//   (up to 4000 ms).
#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ProcManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ProcessState processState READ processState NOTIFY processStateChanged)
public:
    enum ProcessState { NotRunning = 0, Starting = 1, Running = 2, Stopping = 3 };
    Q_ENUM(ProcessState)

    // Creates the process object (merged output channels, never read).
    explicit ProcManager(QObject* parent = nullptr);
    // Terminates a child that still runs, killing it after 1000 ms, and waits for it.
    ~ProcManager() override;

    ProcessState processState() const { return state; }

    // Starts the program; refused with a warning while a process is starting or running.
    Q_INVOKABLE void start(const QString& program, const QStringList& arguments = QStringList());
    // The environment of the programs started from now on (by default this process's own, as
    // it is at each start).
    void setEnvironment(const QProcessEnvironment& environment);
    // Terminates a running child (SIGTERM), killing it after 3000 ms.
    Q_INVOKABLE void stop();
    // Stops a starting or running child, then starts the last program again after 100 ms.
    Q_INVOKABLE void restart();
    // The child's id while Running, else 0.
    Q_INVOKABLE qint64 processId() const;
    Q_INVOKABLE bool isRunning() const;
    // Sends the signal to a running child; false (with a warning and signalSent(.., false)) when
    // none runs or kill() fails.
    Q_INVOKABLE bool sendSignal(int signal);
    Q_INVOKABLE bool sendInterrupt();
    Q_INVOKABLE bool sendTerminate();
    Q_INVOKABLE bool sendKill();
    Q_INVOKABLE bool sendHangup();
    Q_INVOKABLE bool sendStop();
    Q_INVOKABLE bool sendContinue();

signals:
    void processStateChanged(ProcManager::ProcessState state);
    void processStarted();
    void processStopped();
    void processError(const QString& error);
    void signalSent(int signal, bool success);

private slots:
    void onProcessStarted();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessErrorOccurred(QProcess::ProcessError error);

private:
    // Stores s and emits processStateChanged when it differs from the current state.
    void updateState(ProcessState s);

    QProcess* process; // owned (child of this object)
    ProcessState state = NotRunning;
    QString program; // of the last accepted start
    QStringList arguments; // of the last accepted start
};
