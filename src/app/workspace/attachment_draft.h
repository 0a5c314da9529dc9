#pragma once
// AttachmentDraft: the files waiting above the input to go with the next question. Files
// come from the file dialog, a drop or the clipboard; they are prepared (pictures decoded and
// scaled, text files checked) on a worker thread, so a large photo never stalls the window,
// and appear as chips once ready. A file that cannot be attached is reported by `failed`.
#include "chat/attachment.h"

#include <QAbstractListModel>
#include <QImage>
#include <QUrl>
#include <functional>

class AttachmentDraft : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        IsImageRole,
        SourceRole, // the thumbnail's source ("" for a text file)
        DetailRole, // "12 KB"
    };

    explicit AttachmentDraft(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Local files (dialog or drop); other URLs are refused.
    Q_INVOKABLE void addUrls(const QList<QUrl> &urls);
    // True when the clipboard holds a picture or local files (copied in a file manager), which
    // are then attached (the paste is taken); text is left to the input.
    Q_INVOKABLE bool pasteFromClipboard();
    void addImage(const QImage &image, const QString &name);
    Q_INVOKABLE void remove(int row);
    void clear();

    int count() const { return int(m_items.size()); }
    bool preparing() const { return m_pending > 0; }
    const AttachmentList &attachments() const { return m_items; }

Q_SIGNALS:
    void countChanged();
    void preparingChanged();
    void failed(const QString &message);

private:
    void prepare(std::function<Attachment()> job);
    void take(const Attachment &a);

    AttachmentList m_items;
    int m_pending = 0;
};
