// SPDX-License-Identifier: BSD-3-Clause
// The process manager: state keeping, start/stop/restart and POSIX signals for one child.
#include "capture/procmng.h"

#include <QDebug>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace
{

// Waits of stop() and the destructor: time for a graceful end, then for the kill to be reaped.
constexpr int kTerminateWaitMs = 3000;
constexpr int kKillWaitMs = 1000;
constexpr int kDestructorWaitMs = 1000;
constexpr int kRestartDelayMs = 100;

QString errorKindText(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return QStringLiteral("failed to start");
    case QProcess::Crashed:
        return QStringLiteral("crashed");
    case QProcess::Timedout:
        return QStringLiteral("timed out");
    case QProcess::ReadError:
        return QStringLiteral("read error");
    case QProcess::WriteError:
        return QStringLiteral("write error");
    default:
        return QStringLiteral("unknown error");
    }
}

QString killErrorText(int err)
{
    switch (err) {
    case ESRCH:
        return QStringLiteral("no such process");
    case EINVAL:
        return QStringLiteral("invalid signal");
    case EPERM:
        return QStringLiteral("not permitted");
    default:
        return QStringLiteral("error %1").arg(err);
    }
}

} // namespace

ProcManager::ProcManager(QObject* parent)
    : QObject(parent)
    , process(new QProcess(this))
{
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::started, this, &ProcManager::onProcessStarted);
    connect(
        process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &ProcManager::onProcessFinished);
    connect(process, &QProcess::errorOccurred, this, &ProcManager::onProcessErrorOccurred);
}

void ProcManager::setEnvironment(const QProcessEnvironment& environment)
{
    process->setProcessEnvironment(environment);
}

ProcManager::~ProcManager()
{
    if (process->state() != QProcess::NotRunning) {
        qDebug().noquote() << "process manager destroyed while" << program << "runs: stopping it...";
        process->terminate();
        if (!process->waitForFinished(kDestructorWaitMs)) {
            process->kill();
            process->waitForFinished(kKillWaitMs);
        }
    }
}

void ProcManager::updateState(ProcessState s)
{
    if (s == state)
        return;
    state = s;
    emit processStateChanged(s);
}

void ProcManager::start(const QString& newProgram, const QStringList& newArguments)
{
    if (state == Starting || state == Running) {
        qWarning().noquote() << "cannot start" << newProgram << "while a process is already running or starting";
        return;
    }
    program = newProgram;
    arguments = newArguments;
    updateState(Starting);
    process->start(program, arguments, QIODevice::ReadWrite);
}

void ProcManager::stop()
{
    if (state != Running) {
        qDebug() << "stop: no process is running";
        return;
    }
    updateState(Stopping);
    qDebug().noquote().nospace() << "stopping " << program << " (pid " << process->processId() << ")...";
    process->terminate();
    if (!process->waitForFinished(kTerminateWaitMs)) {
        qWarning().noquote() << program << "did not end within" << kTerminateWaitMs << "ms of SIGTERM: sending SIGKILL";
        process->kill();
        process->waitForFinished(kKillWaitMs);
    }
}

void ProcManager::restart()
{
    if (state == Starting || state == Running) {
        qDebug().noquote() << "restart: stopping" << program << "first...";
        process->terminate();
        if (!process->waitForFinished(kTerminateWaitMs)) {
            process->kill();
            process->waitForFinished(kKillWaitMs);
        }
    }
    QTimer::singleShot(kRestartDelayMs, this, [this] { start(program, arguments); });
}

qint64 ProcManager::processId() const
{
    return state == Running ? process->processId() : 0;
}

bool ProcManager::isRunning() const
{
    return state == Running;
}

bool ProcManager::sendSignal(int signal)
{
    if (state != Running) {
        qWarning().nospace() << "cannot send signal " << signal << ": no process is running";
        emit signalSent(signal, false);
        return false;
    }
    const qint64 pid = process->processId();
    if (pid <= 0) {
        qWarning().nospace() << "cannot send signal " << signal << ": invalid process id " << pid;
        emit signalSent(signal, false);
        return false;
    }
    qDebug().nospace() << "sending signal " << signal << " to pid " << pid;
    if (::kill(static_cast<pid_t>(pid), signal) == 0) {
        qDebug().nospace() << "signal " << signal << " sent to pid " << pid;
        emit signalSent(signal, true);
        return true;
    }
    const int err = errno;
    qWarning().noquote().nospace() << "sending signal " << signal << " to pid " << pid
                                   << " failed: " << killErrorText(err);
    emit signalSent(signal, false);
    return false;
}

bool ProcManager::sendInterrupt()
{
    return sendSignal(SIGINT);
}

bool ProcManager::sendTerminate()
{
    return sendSignal(SIGTERM);
}

bool ProcManager::sendKill()
{
    return sendSignal(SIGKILL);
}

bool ProcManager::sendHangup()
{
    return sendSignal(SIGHUP);
}

bool ProcManager::sendStop()
{
    return sendSignal(SIGSTOP);
}

bool ProcManager::sendContinue()
{
    return sendSignal(SIGCONT);
}

void ProcManager::onProcessStarted()
{
    updateState(Running);
    qDebug().noquote().nospace() << program << " started, pid " << process->processId();
    emit processStarted();
}

void ProcManager::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    updateState(NotRunning);
    qDebug().noquote().nospace() << program << " ended: exit code " << exitCode << ", "
                                 << (exitStatus == QProcess::NormalExit ? "normal exit" : "crash exit");
    emit processStopped();
}

void ProcManager::onProcessErrorOccurred(QProcess::ProcessError error)
{
    const QString message = errorKindText(error) + QStringLiteral(": ") + process->errorString();
    qWarning().noquote() << message;
    emit processError(message);
    if (error == QProcess::FailedToStart)
        updateState(NotRunning);
}
