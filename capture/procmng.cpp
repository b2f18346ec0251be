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
        return QStringLiteral("启动失败");
    case QProcess::Crashed:
        return QStringLiteral("进程崩溃");
    case QProcess::Timedout:
        return QStringLiteral("操作超时");
    case QProcess::ReadError:
        return QStringLiteral("读取错误");
    case QProcess::WriteError:
        return QStringLiteral("写入错误");
    default:
        return QStringLiteral("未知错误");
    }
}

QString killErrorText(int err)
{
    switch (err) {
    case ESRCH:
        return QStringLiteral("进程不存在");
    case EINVAL:
        return QStringLiteral("无效的信号");
    case EPERM:
        return QStringLiteral("没有权限");
    default:
        return QStringLiteral("错误码: %1").arg(err);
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

ProcManager::~ProcManager()
{
    if (process->state() != QProcess::NotRunning) {
        qDebug() << "析构函数中停止进程...";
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
        qWarning() << "进程已在运行或正在启动";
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
        qDebug() << "进程未运行，无需停止";
        return;
    }
    updateState(Stopping);
    qDebug() << "停止进程...";
    process->terminate();
    if (!process->waitForFinished(kTerminateWaitMs)) {
        qWarning() << "优雅终止失败，强制终止";
        process->kill();
        process->waitForFinished(kKillWaitMs);
    }
}

void ProcManager::restart()
{
    if (state == Starting || state == Running) {
        qDebug() << "停止当前进程以重启...";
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
        qWarning() << "进程未运行，无法发送信号";
        emit signalSent(signal, false);
        return false;
    }
    const qint64 pid = process->processId();
    if (pid <= 0) {
        qWarning() << "无效的进程ID";
        emit signalSent(signal, false);
        return false;
    }
    qDebug().nospace() << "向进程(PID:" << pid << ")发送信号:" << signal;
    if (::kill(static_cast<pid_t>(pid), signal) == 0) {
        qDebug() << "信号发送成功";
        emit signalSent(signal, true);
        return true;
    }
    const int err = errno;
    qWarning().noquote() << "发送信号失败:" << killErrorText(err);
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
    qDebug() << "进程启动成功，PID:" << process->processId();
    emit processStarted();
}

void ProcManager::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    updateState(NotRunning);
    qDebug() << "进程已停止，退出码:" << exitCode
             << "退出状态:" << (exitStatus == QProcess::NormalExit ? "正常" : "崩溃");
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
