// SPDX-License-Identifier: BSD-3-Clause
// Moves a file piece by piece behind a progress dialog.
#include "app/file_move.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <climits>
#include <string>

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

// Closes both files and removes the partial copy; the source and any earlier destination are
// left as they were.
bool abandon(QFile& source, QFile& destination, FileReplacement& replacement)
{
    source.close();
    destination.close();
    file_replace_abandon(replacement);
    return false;
}

} // namespace

bool moveFileWithProgress(const QString& source, const QString& destination, QWidget* parent, QString* reason)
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
    // Written beside the destination and renamed over it when whole: a failure or a full disk
    // leaves an earlier file of that name as it was, and a symbolic link there is replaced.
    FileReplacement replacement;
    std::string error;
    if (!file_replace_begin(replacement, QFile::encodeName(destination).toStdString(), error)) {
        qDebug() << "move: cannot open the destination" << destination << "for writing:" << QString::fromLocal8Bit(error.c_str());
        why = QString::fromLocal8Bit(error.c_str());
        from.close();
        return false;
    }
    QFile to;
    if (!to.open(replacement.fr_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        qDebug() << "move: cannot open the destination" << destination << "for writing:" << to.errorString();
        why = QCoreApplication::translate("FileMove", "%1 cannot be written: %2").arg(destination, to.errorString());
        from.close();
        file_replace_abandon(replacement);
        return false;
    }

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
            why = QCoreApplication::translate("FileMove", "%1 cannot be read: %2").arg(source, from.errorString());
            return abandon(from, to, replacement);
        }
        // A source that ends before its size said has nothing more to copy.
        if (got == 0)
            break;
        if (to.write(piece.constData(), got) < got) {
            qDebug() << "move: writing" << destination << "failed:" << to.errorString();
            why = QCoreApplication::translate("FileMove", "%1 cannot be written: %2")
                      .arg(destination, to.errorString());
            return abandon(from, to, replacement);
        }
        copied += got;
        progress.setValue(int(copied >> shift));
        QCoreApplication::processEvents();
        if (progress.wasCanceled())
            return abandon(from, to, replacement);
    }
    from.close();
    // A write the system buffered can still fail when the file is closed.
    if (!to.flush()) {
        qDebug() << "move: writing" << destination << "failed:" << to.errorString();
        why = QCoreApplication::translate("FileMove", "%1 cannot be written: %2").arg(destination, to.errorString());
        return abandon(from, to, replacement);
    }
    to.close();
    if (!file_replace_commit(replacement, error)) {
        qDebug() << "move: cannot put the copy in place of" << destination << ":" << QString::fromLocal8Bit(error.c_str());
        why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    if (QFile::remove(source))
        return true;
    qDebug() << "move: cannot remove the source" << source << "after copying it to" << destination;
    why = QCoreApplication::translate("FileMove", "%1 cannot be removed after copying.").arg(source);
    QFile::remove(destination);
    return false;
}
