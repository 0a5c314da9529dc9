#pragma once
// PromptStore: the prompt library on disk. One UTF-8 ".txt" file per prompt directly in the
// folder "prompts" of the application support directory; the file name is the title with
// each of <>:"/\|?* replaced by "_". Both prompt screens load the same list: the files in
// listing order, then each built-in prompt whose title no file has taken.
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

Q_DECLARE_LOGGING_CATEGORY(lcPrompts)

struct PromptRecord {
    QString title;
    QString content;
    bool isDefault = false;
    QString filePath; // empty for a built-in prompt that was never saved

    QVariantMap toMap() const;
};

class PromptStore {
public:
    // The folder "prompts" inside the application support directory.
    static QString defaultDir();

    explicit PromptStore(QString dir = defaultDir()) : m_dir(std::move(dir)) {}
    const QString &dir() const { return m_dir; }

    // The file name of a title (with ".txt"). Never names anything outside the folder.
    static QString fileNameFor(const QString &title);

    // Creates the folder with its parents when it is missing; throws QuorlinError otherwise.
    void ensureDir() const;
    // The plain "*.txt" files of the folder (not recursive, listing order). An unreadable
    // file is skipped with a debug line; a folder that cannot be listed throws QuorlinError.
    QList<PromptRecord> readFiles() const;
    // Writes `content` to the title's file (replacing it) and returns the file's path;
    // throws QuorlinError on failure.
    QString save(const QString &title, const QString &content) const;
    // Deletes the file when it exists; throws QuorlinError on failure.
    void remove(const QString &path) const;

    // Both screens' loading: the files followed by the built-in prompts that no file
    // replaces; on any failure the debug line `errorPrefix` + reason and only the
    // built-in prompts.
    QList<PromptRecord> load(const QList<PromptRecord> &defaults, const QString &errorPrefix) const;

private:
    QString m_dir;
};
