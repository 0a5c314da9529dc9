/*
 * Keeps prompts as text files in one folder and merges them with the built-in ones. Loading
 * prepares the folder, reads its files into records and then adds the built-in prompts whose
 * titles are still free. Saving derives the file name from the title, and reading derives the
 * title back from the file name, so the name is the only place a title is stored. The single steps
 * report failure by throwing; load turns that into a fallback to the built-in list.
 */
#include "prompts/prompt_store.h"

#include "common/common_util.h"
#include "common/file_privacy.h"
#include "common/quorlin_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcPrompts, "quorlin.prompts")

QVariantMap PromptRecord::toMap() const
{
    QVariantMap m{{QStringLiteral("title"), title},
                  {QStringLiteral("content"), content},
                  {QStringLiteral("isDefault"), isDefault}};
    // The key is left out, not set to an empty text, so its presence tells that the prompt has a
    // file.
    if (!filePath.isEmpty())
        m.insert(QStringLiteral("filePath"), filePath);
    return m;
}

QString PromptStore::defaultDir()
{
    return QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("prompts"));
}

// The mapping cannot be reversed: "a/b?" is saved as "a_b_.txt" and is read back with the title
// "a_b_".
QString PromptStore::fileNameFor(const QString &title)
{
    static const QRegularExpression reserved(QStringLiteral("[<>:\"/\\\\|?*]"));
    QString name = title;
    name.replace(reserved, QStringLiteral("_"));
    // A NUL would cut the name short at the system call; it counts as a reserved character.
    name.replace(QChar(0), QLatin1Char('_'));
    return name + QStringLiteral(".txt");
}

void PromptStore::ensureDir() const
{
    if (!FilePrivacy::makePrivateDir(m_dir))
        throw QuorlinError(QStringLiteral("Cannot create directory ") + m_dir);
    FilePrivacy::makeFilesPrivate(m_dir);
}

QList<PromptRecord> PromptStore::readFiles() const
{
    // A failed listing would yield an empty list, just like an empty folder, so both conditions
    // are tested beforehand to tell them apart.
    QDir dir(m_dir);
    if (!dir.exists() || !QFileInfo(m_dir).isReadable())
        throw QuorlinError(QStringLiteral("Cannot list directory ") + m_dir);
    QList<PromptRecord> out;
    // Hidden files are included because a title may begin with a dot.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                           QDir::Unsorted);
    for (const QFileInfo &info : entries) {
        const QString path = info.absoluteFilePath();
        if (!path.endsWith(QLatin1String(".txt"), Qt::CaseSensitive))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            qCDebug(lcPrompts).noquote()
                << QStringLiteral("Error reading prompt file ") + path + QStringLiteral(": ")
                       + f.errorString();
            continue;
        }
        // Cutting at the last dot removes only the extension, so "v1.2.txt" gives the title
        // "v1.2".
        const QString name = info.fileName();
        out.append({name.left(name.lastIndexOf(QLatin1Char('.'))), QString::fromUtf8(f.readAll()),
                    false, path});
    }
    return out;
}

// The folder must exist already, as this method does not create it; load or ensureDir does. An
// empty title gives the bare name ".txt", which is rejected below.
QString PromptStore::save(const QString &title, const QString &content) const
{
    const QString name = fileNameFor(title);
    const QString path = QDir(m_dir).filePath(name);
    // The reserved characters include both separators, so the file stays in the folder;
    // check it all the same before writing.
    if (QFileInfo(path).absoluteDir() != QDir(m_dir) || name == QLatin1String(".txt")
        || QFileInfo(path).fileName() != name)
        throw QuorlinError(QStringLiteral("Invalid prompt file name: ") + name);
    // The text goes to a temporary file that replaces the target only on commit, so a failed save
    // leaves the previous prompt intact. A failed write also makes commit fail, which is why write
    // is not checked separately.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw QuorlinError(f.errorString());
    f.write(content.toUtf8());
    if (!f.commit())
        throw QuorlinError(f.errorString());
    FilePrivacy::makePrivateFile(path);
    return path;
}

void PromptStore::remove(const QString &path) const
{
    QFile f(path);
    if (f.exists() && !f.remove())
        throw QuorlinError(f.errorString());
}

QList<PromptRecord> PromptStore::load(const QList<PromptRecord> &defaults,
                                      const QString &errorPrefix) const
{
    try {
        ensureDir();
        QList<PromptRecord> prompts = readFiles();
        // Titles are compared exactly, including case. With files "Fix" and "Notes" and built-ins
        // "Fix" and "Explain", the result is Fix, Notes, Explain. The search also covers built-ins
        // appended so far, so a title repeated in the defaults is added once.
        for (const PromptRecord &d : defaults) {
            const bool taken = std::any_of(prompts.cbegin(), prompts.cend(),
                                           [&](const PromptRecord &p) { return p.title == d.title; });
            if (!taken)
                prompts.append(d);
        }
        return prompts;
    } catch (const std::exception &e) {
        qCDebug(lcPrompts).noquote() << errorPrefix + QString::fromUtf8(e.what());
        return defaults;
    }
}
