// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli's message handler: warnings to standard error, traces only on request.
#include "cli/cli_log.h"

#include <QLoggingCategory>
#include <QString>
#include <atomic>
#include <cstdio>

namespace
{

std::atomic<bool> g_quiet { false };

void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (g_quiet.load(std::memory_order_relaxed) && type != QtFatalMsg)
        return;
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace

void cli_install_log_handler()
{
    // QT_LOGGING_RULES in the environment is applied after these rules, so it can turn the
    // traces back on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    qInstallMessageHandler(handleMessage);
}

void cli_log_quiet(bool quiet)
{
    g_quiet.store(quiet, std::memory_order_relaxed);
}
