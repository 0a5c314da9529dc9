#pragma once
// ChatExportController: what the chat's context menu does to take a chat out of the program:
// its Markdown onto the clipboard, the chat (or every chat below a folder) written as
// Markdown, HTML or PDF, and printing through the platform's print dialog. Files are
// written on a worker thread (a long chat as PDF takes a while); the notebook is read on the
// caller's.
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

class QPagedPaintDevice;

class ChatExportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // False where the print dialog cannot be shown (no widget application).
    Q_PROPERTY(bool canPrint READ canPrint CONSTANT)

public:
    explicit ChatExportController(QObject *parent = nullptr);
    ~ChatExportController() override;

    bool busy() const { return m_busy; }
    bool canPrint() const;

    // The chat as Markdown that reads back as its messages; "" when it cannot be read.
    Q_INVOKABLE QString chatMarkdown(const QString &notebookId, const QString &noteId);
    // Puts chatMarkdown on the clipboard; false (and a failure) when the chat cannot be read.
    Q_INVOKABLE bool copyChat(const QString &notebookId, const QString &noteId);
    // Writes the chat to the file `target`, or a folder's chats into the directory `target`
    // (a path or a file URL); format "md", "html" or "pdf". Answers false when it cannot
    // start (another export runs, a bad format or target); the end is `exported`.
    Q_INVOKABLE bool exportNote(const QString &notebookId, const QString &noteId, const QString &format,
                                const QString &target);
    // The file name an export of the note suggests (title made safe, the format's extension).
    Q_INVOKABLE QString suggestedFileName(const QString &notebookId, const QString &noteId, const QString &format);
    // Where an export goes unless the user picks elsewhere: that file in the documents folder,
    // or for a folder a directory named after it there.
    Q_INVOKABLE QString defaultTarget(const QString &notebookId, const QString &noteId, const QString &format);
    // `target` (a path or a file URL) with the extension of `format` (a chat's file).
    Q_INVOKABLE static QString withFormat(const QString &target, const QString &format);
    // The file URL of a path, for the file dialogs.
    Q_INVOKABLE static QUrl fileUrl(const QString &path);
    Q_INVOKABLE bool isFolder(const QString &notebookId, const QString &noteId);
    // Opens the platform's print dialog for the chat; printing starts when it is accepted.
    Q_INVOKABLE void printChat(const QString &notebookId, const QString &noteId);
    // Paints the chat onto `device` (what the print dialog's printer gets).
    bool printTo(const QString &notebookId, const QString &noteId, QPagedPaintDevice *device, QString *error);

Q_SIGNALS:
    void busyChanged();
    // An export ended: the files written, or the failure's text (already translated).
    void exported(bool ok, const QStringList &files, const QString &message);
    // A short notice for the user (translated), and a failure (translated body).
    void notice(const QString &text);
    void failed(const QString &body);

private:
    QString tr(const QString &key) const;
    void fail(const QString &key, const QString &error);

    bool m_busy = false;
};
