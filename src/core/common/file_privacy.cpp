/*
 * Tightens folders and files through chmodIfNeeded, which acts only on an entry of the wanted kind
 * and reports nothing back. A true result from makePrivateDir therefore says that the folder
 * exists, not that its mode changed.
 */
#include "common/file_privacy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void chmodIfNeeded(const QString &path, mode_t mode, bool wantDir)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    // lstat describes a link itself, so a link matches neither kind and is skipped.
    if (::lstat(p.constData(), &st) != 0)
        return;
    if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return;
    if ((st.st_mode & 07777) != mode)
        ::chmod(p.constData(), mode);
}

} // namespace

namespace FilePrivacy {

bool makePrivateDir(const QString &dir, const QString &root)
{
    if (!QDir().mkpath(dir))
        return false;
    QString current = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    chmodIfNeeded(current, 0700, true);
    if (root.isEmpty())
        return true;
    const QString top = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // The added slash keeps siblings out: /a/bc does not lie inside /a/b.
    if (current != top && !current.startsWith(top + QLatin1Char('/')))
        return true;
    // For /h/q/n/x with root /h/q, x is done already; the loop tightens n, then q, and stops.
    while (current != top && current.size() > top.size()) {
        current = QFileInfo(current).path();
        chmodIfNeeded(current, 0700, true);
    }
    return true;
}

void makePrivateFile(const QString &path)
{
    chmodIfNeeded(path, 0600, false);
}

void makeFilesPrivate(const QString &dir)
{
    const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &fi : entries)
        makePrivateFile(fi.filePath());
}

void createPrivateFile(const QString &path)
{
    // O_EXCL makes the call fail on an existing file, whose content stays as it is; the step below
    // still tightens its mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    makePrivateFile(path);
}

} // namespace FilePrivacy
