// SPDX-License-Identifier: BSD-3-Clause
// Moves a file piece by piece behind a progress dialog.
#include "app/file_move.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "storage/file_replace.h"

namespace
{

// One progress update and one pass through the event loop per piece keeps the cancel button
// working without slowing the copy.
constexpr qint64 kPieceSize = 65536;

// The dialog counts in int; a capture beyond 2 GiB is counted in coarser units.
int progress_shift(qint64 size)
{
    int shift = 0;
    while ((size >> shift) > INT_MAX)
        ++shift;
    return shift;
}

bool same_file(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    return second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

// Writes all n bytes; false with errno set when the system refuses some.
bool write_all(int fd, const char* bytes, qint64 n)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, static_cast<size_t>(n));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        bytes += put;
        n -= put;
    }
    return true;
}

QString system_error(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

bool copyFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason)
{
    QString ignored;
    QString& why = reason != nullptr ? *reason : ignored;
    why.clear();
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly)) {
        qDebug() << "move: cannot open the source" << source << "for reading:" << from.errorString();
        why = QCoreApplication::translate("FileMove", "%1 cannot be read: %2").arg(source, from.errorString());
        return false;
    }
    // Opening the destination for writing would empty the source before a byte is copied.
    if (same_file(source, destination)) {
        qDebug() << "move: the destination" << destination << "is the source file itself";
        why = QCoreApplication::translate("FileMove", "%1 is the capture file itself.").arg(destination);
        return false;
    }
    // Written where the name points: beside a file and renamed over it when whole (a failure or
    // a full disk leaves an earlier file of that name as it was), through a link, into a FIFO
    // or a device in place. A FIFO nobody reads is refused rather than waited for.
    FileReplacement replacement;
    std::string error;
    if (!file_replace_begin(replacement, QFile::encodeName(destination).toStdString(), error, FifoWait::Refuse)) {
        qDebug() << "move: cannot open the destination" << destination
                 << "for writing:" << QString::fromLocal8Bit(error.c_str());
        why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    const auto fail = [&](const QString& text) {
        why = text;
        file_replace_abandon(replacement);
        return false;
    };

    const qint64 size = from.size();
    const int shift = progress_shift(size);
    // English texts; the zh_CN translation gives the Chinese ones a Chinese desktop shows.
    QProgressDialog progress(QCoreApplication::translate("FileMove", "Moving the file…"),
        QCoreApplication::translate("FileMove", "Cancel"), 0, int(size >> shift), parent);
    progress.setWindowTitle(QCoreApplication::translate("FileMove", "Moving the file"));
    progress.setWindowModality(Qt::WindowModal);
    progress.show();

    QByteArray piece(int(kPieceSize), Qt::Uninitialized);
    qint64 copied = 0;
    while (!from.atEnd()) {
        const qint64 got = from.read(piece.data(), kPieceSize);
        if (got < 0) {
            qDebug() << "move: reading" << source << "failed:" << from.errorString();
            return fail(
                QCoreApplication::translate("FileMove", "%1 cannot be read: %2").arg(source, from.errorString()));
        }
        // A source that ends before its size said has nothing more to copy.
        if (got == 0)
            break;
        if (!write_all(replacement.fr_fd, piece.constData(), got)) {
            const QString cause = system_error(errno);
            qDebug() << "move: writing" << destination << "failed:" << cause;
            return fail(QCoreApplication::translate("FileMove", "%1 cannot be written: %2").arg(destination, cause));
        }
        copied += got;
        progress.setValue(int(copied >> shift));
        QCoreApplication::processEvents();
        if (progress.wasCanceled())
            return fail(QString());
    }
    if (!file_replace_commit(replacement, error)) {
        qDebug() << "move: cannot put the copy in place of" << destination << ":"
                 << QString::fromLocal8Bit(error.c_str());
        why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    return true;
}

bool moveFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason)
{
    if (!copyFileWithProgress(source, destination, parent, reason))
        return false;
    // The copy is whole and in place: a source that stays behind costs room, never the capture.
    if (!QFile::remove(source))
        qWarning() << "move: cannot remove the source" << source << "after copying it to" << destination;
    return true;
}
