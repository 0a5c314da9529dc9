/*
 * Takes chats out of the notebook to the clipboard, to files or to a printer. Each action reads
 * the note and its stored messages on the calling thread, then passes plain copies on to be
 * formatted. An export gathers all its jobs first, raises m_busy and leaves the writing to a
 * thread-pool worker, whose result is posted back to the application's thread, where m_busy falls
 * and the signals go out. Failures from the database or the writers are caught here and turned
 * into return values or translated signals.
 */
#include "chat_export_controller.h"

#include "common/quorlin_error.h"
#include "export/chat_document.h"
#include "export/chat_export.h"
#include "export/chat_markdown.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

namespace {
QString localPath(const QString &target)
{
    const QUrl url(target);
    return url.isLocalFile() ? url.toLocalFile() : target;
}

QString notesOrder()
{
    // Turns the user's stored sort setting, or its default when none is stored, into the ordering
    // used to walk a folder's chats.
    return DatabaseService::orderByForSetting(AppSetting::getUserIntConfig(
        SettingsKeys::NotesOrderBy, SettingsKeys::defaultValue(SettingsKeys::NotesOrderBy).toLongLong()));
}

// One chat to write: read on the caller's thread, written on a worker.
struct Job {
    // Stays empty for a folder's chats until all of them have been read; the file names are filled
    // in afterwards.
    QString path;
    QString title;
    QList<ChatMessage> messages;
};
} // namespace

ChatExportController::ChatExportController(QObject *parent) : QObject(parent) {}

ChatExportController::~ChatExportController() = default;

bool ChatExportController::canPrint() const
{
    // Widget dialogs need a QApplication; with a plain QGuiApplication the cast gives null.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Hides QObject::tr inside this class, so keys are looked up in the TranslationService tables and
// not in Qt's own catalogues.
QString ChatExportController::tr(const QString &key) const
{
    return TranslationService::instance()->translate(key);
}

void ChatExportController::fail(const QString &key, const QString &error)
{
    // The error goes into the text as a parameter, so callers translate it beforehand where it has
    // a key of its own.
    Q_EMIT failed(TranslationService::instance()->translateParams(key, {{QStringLiteral("error"), error}}));
}

QString ChatExportController::chatMarkdown(const QString &notebookId, const QString &noteId)
{
    try {
        const Note note = DatabaseService::instance().getNote(notebookId, noteId);
        // A folder has no messages to write, so it gives the same empty answer as a note that
        // cannot be read.
        if (note.isFolderRow())
            return {};
        return ChatMarkdown::write(note.title, ChatExport::storedMessages(notebookId, noteId));
    } catch (const std::exception &) {
        return {};
    }
}

bool ChatExportController::copyChat(const QString &notebookId, const QString &noteId)
{
    const QString text = chatMarkdown(notebookId, noteId);
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (text.isEmpty() || !clipboard) {
        fail(QStringLiteral("aichatpage.export.failed"), tr(QStringLiteral("aichatpage.export.unreadable")));
        return false;
    }
    clipboard->setText(text);
    Q_EMIT notice(tr(QStringLiteral("aichatpage.export.copied")));
    return true;
}

QString ChatExportController::suggestedFileName(const QString &notebookId, const QString &noteId, const QString &format)
{
    // A suggestion always needs some extension, so an unknown format falls back to Markdown here,
    // whereas exportNote refuses it.
    const auto f = ChatExport::formatNamed(format).value_or(ChatExport::Format::Markdown);
    try {
        const Note note = DatabaseService::instance().getNote(notebookId, noteId);
        return ChatMarkdown::fileNameFor(note.title, ChatExport::extension(f));
    } catch (const std::exception &) {
        return ChatMarkdown::fileNameFor(QString(), ChatExport::extension(f));
    }
}

QString ChatExportController::defaultTarget(const QString &notebookId, const QString &noteId, const QString &format)
{
    const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!isFolder(notebookId, noteId))
        return documents.filePath(suggestedFileName(notebookId, noteId, format));
    QString name;
    try {
        name = DatabaseService::instance().getNote(notebookId, noteId).title;
    } catch (const std::exception &) {
    }
    // Borrows the file name rules for a directory name: a dummy extension is added and its two
    // characters cut off again, so "Trips.x" becomes "Trips".
    const QString file = ChatMarkdown::fileNameFor(name, QStringLiteral("x"));
    return documents.filePath(file.left(file.size() - 2));
}

QString ChatExportController::withFormat(const QString &target, const QString &format)
{
    const auto f = ChatExport::formatNamed(format);
    QString path = localPath(target);
    // With an unknown format, or a path that names no file (empty or ending in a slash), there is
    // nothing to put an extension on.
    if (!f || path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    // Only the export extensions are replaced, so "/a/chat.md" becomes "/a/chat.pdf" but "/a/v1.2"
    // becomes "/a/v1.2.pdf" and keeps its dot. The comparison ignores case; the extra 1 removes
    // the dot.
    if (suffix == QLatin1String("md") || suffix == QLatin1String("html") || suffix == QLatin1String("pdf"))
        path.chop(suffix.size() + 1);
    return path + QLatin1Char('.') + ChatExport::extension(*f);
}

QUrl ChatExportController::fileUrl(const QString &path)
{
    // Goes through localPath first, so a value that is already a file URL is not wrapped a second
    // time.
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(localPath(path));
}

bool ChatExportController::isFolder(const QString &notebookId, const QString &noteId)
{
    try {
        return DatabaseService::instance().getNote(notebookId, noteId).isFolderRow();
    } catch (const std::exception &) {
        // An unreadable note counts as no folder, which sends defaultTarget down its single-file
        // branch.
        return false;
    }
}

bool ChatExportController::exportNote(const QString &notebookId, const QString &noteId, const QString &format,
                                      const QString &target)
{
    const auto f = ChatExport::formatNamed(format);
    const QString path = localPath(target.trimmed());
    // These refusals return false without any signal; later failures are reported through `failed`
    // and `exported` instead.
    if (m_busy || !f || path.isEmpty())
        return false;
    QList<Job> jobs;
    bool folder = false;
    try {
        const Note note = DatabaseService::instance().getNote(notebookId, noteId);
        folder = note.isFolderRow();
        if (!folder) {
            if (QFileInfo(path).isDir())
                throw QuorlinError(path + QStringLiteral(": ") + tr(QStringLiteral("aichatpage.export.is_folder")));
            jobs.append({path, note.title, ChatExport::storedMessages(notebookId, noteId)});
        } else {
            // The directory may exist already or be missing, as the worker creates it; only an
            // existing file of that name is refused.
            if (QFileInfo::exists(path) && !QFileInfo(path).isDir())
                throw QuorlinError(path + QStringLiteral(": ") + tr(QStringLiteral("aichatpage.export.not_folder")));
            // Shared by all fileNameIn calls below. None of the new files is written yet, so the
            // disk alone could not show that two chats with the same title want the same name.
            QSet<QString> taken;
            for (const Note &chat : ChatExport::chatsBelow(notebookId, noteId, notesOrder()))
                jobs.append({QString(), chat.title, ChatExport::storedMessages(notebookId, chat.idOrEmpty())});
            // the names are chosen when the folder exists (a name may be taken by a file there)
            for (Job &job : jobs)
                job.path = QDir(path).filePath(ChatExport::fileNameIn(path, job.title, *f, taken));
        }
    } catch (const std::exception &e) {
        fail(QStringLiteral("aichatpage.export.failed"), QString::fromUtf8(e.what()));
        Q_EMIT exported(false, {}, QString::fromUtf8(e.what()));
        // True although it failed: the export's end has already been told through `exported`, and
        // false is kept for calls that never started.
        return true;
    }
    // Raised only once all reading has succeeded, so the failure path above has nothing to reset,
    // and before the worker starts, so a second call is turned away.
    m_busy = true;
    Q_EMIT busyChanged();
    QPointer<ChatExportController> self(this);
    const ChatExport::Format chosen = *f;
    // Everything is captured by value: the worker outlives this call and needs neither the
    // database nor the controller while it writes.
    QThreadPool::globalInstance()->start([self, jobs, chosen, folder, path]() {
        QStringList written;
        QString error;
        try {
            // mkpath also succeeds when the directory is already there. A folder without chats
            // still gets its directory and ends as a success with no files.
            if (folder && !QDir().mkpath(path))
                throw QuorlinError(QStringLiteral("Cannot make the folder ") + path);
            for (const Job &job : jobs) {
                ChatExport::writeChat(job.path, chosen, job.title, job.messages);
                // Listed only after its write returned. If the second of three chats fails,
                // `written` holds the first path and the third is not tried.
                written << job.path;
            }
        } catch (const QuorlinError &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, written, error]() {
                if (!self)
                    return;
                // Cleared before the closing signals, so a handler of `exported` may start the
                // next export at once.
                self->m_busy = false;
                Q_EMIT self->busyChanged();
                if (error.isEmpty())
                    Q_EMIT self->notice(self->tr(QStringLiteral("aichatpage.export.done")));
                else
                    self->fail(QStringLiteral("aichatpage.export.failed"), error);
                Q_EMIT self->exported(error.isEmpty(), written, error);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool ChatExportController::printTo(const QString &notebookId, const QString &noteId, QPagedPaintDevice *device,
                                   QString *error)
{
    // Runs entirely on the calling thread and returns when the painting is done; `error` may be
    // null when the caller needs no text.
    try {
        const Note note = DatabaseService::instance().getNote(notebookId, noteId);
        return ChatDocument::print(note.title, ChatExport::storedMessages(notebookId, noteId), device, error);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

void ChatExportController::printChat(const QString &notebookId, const QString &noteId)
{
    if (!canPrint()) {
        fail(QStringLiteral("aichatpage.export.print_failed"), tr(QStringLiteral("aichatpage.export.no_printing")));
        return;
    }
    // On the heap because open() below returns at once and the printer must live until the user
    // has answered the dialog.
    auto *printer = new QPrinter(QPrinter::HighResolution);
    // the job's name in the printer's queue
    printer->setDocName(suggestedFileName(notebookId, noteId, QStringLiteral("pdf")).chopped(4));
    auto *dialog = new QPrintDialog(printer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr(QStringLiteral("aichatpage.menu.print")));
    QPointer<ChatExportController> self(this);
    // `finished` comes for both accepting and cancelling, so the printer is deleted either way.
    // The dialog, not the controller, is the context object: if the controller goes first, the
    // handler still runs and skips only the printing.
    connect(dialog, &QDialog::finished, dialog, [self, dialog, printer, notebookId, noteId](int result) {
        if (result == QDialog::Accepted && self) {
            QString error;
            if (!self->printTo(notebookId, noteId, printer, &error))
                self->fail(QStringLiteral("aichatpage.export.print_failed"), error);
        }
        delete printer;
        Q_UNUSED(dialog);
    });
    dialog->open();
}
