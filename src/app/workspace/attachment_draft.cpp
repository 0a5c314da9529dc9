/*
 * Collects attachments as rows of a Qt list model, doing the slow work off the window's thread.
 * URLs, pictures and pasted content all become jobs for prepare(), which runs them on the global
 * thread pool and posts each outcome back to the application's event loop. There take() appends a
 * row, or failed() carries the reason. Workers never touch m_items or m_pending, so neither needs
 * a lock. Rows appear in the order the jobs finish, which may differ from the order they were
 * added.
 */
#include "attachment_draft.h"

#include "attach/attachment_files.h"
#include "attachment_images.h"
#include "common/quorlin_error.h"
#include "i18n/translation_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>

namespace {
QString sizeText(qint64 bytes)
{
    // Megabytes keep one decimal (1572864 bytes give "1.5 MB"); smaller sizes round up to whole
    // kilobytes, so 1025 bytes give "2 KB" and even 0 bytes give "1 KB".
    if (bytes >= 1024 * 1024)
        return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
    return QString::number(std::max<qint64>(1, (bytes + 1023) / 1024)) + QStringLiteral(" KB");
}

// A refusal in the window's language, its English text where no table has the key.
QString shown(const AttachmentRefusal &refusal)
{
    if (!TranslationService::instance()->contains(refusal.key()))
        return refusal.message();
    return TranslationService::instance()->translateParams(refusal.key(), refusal.params());
}
} // namespace

AttachmentDraft::AttachmentDraft(QObject *parent) : QAbstractListModel(parent)
{
}

int AttachmentDraft::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AttachmentDraft::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Attachment &a = m_items.at(index.row());
    switch (role) {
    case NameRole:
        return a.name;
    case IsImageRole:
        return a.isImage();
    case SourceRole:
        // The first request for a picture decodes its thumbnail and registers it with the image
        // loader; later ones normally just get the source back.
        return a.isImage() ? AttachmentImages::instance()->thumbnail(a) : QString();
    case DetailRole:
        // Text is measured as UTF-8 because QString::size() counts UTF-16 units: "é" is one unit
        // but two bytes.
        return sizeText(a.isImage() ? a.data.size() : a.text.toUtf8().size());
    }
    return {};
}

QHash<int, QByteArray> AttachmentDraft::roleNames() const
{
    return {{NameRole, "name"}, {IsImageRole, "isImage"}, {SourceRole, "source"}, {DetailRole, "detail"}};
}

void AttachmentDraft::prepare(std::function<Attachment()> job)
{
    // Running jobs count as if they had already succeeded, so a drop of many files cannot
    // overshoot the limit before the first is ready. A job that fails gives its place back when
    // m_pending drops.
    if (m_items.size() + m_pending >= Attachments::MaxPerMessage) {
        Q_EMIT failed(shown(Attachments::tooMany()));
        return;
    }
    // `preparing` is a bool, so it is announced only when the count leaves 0 and when it returns
    // there, not for each job.
    if (m_pending++ == 0)
        Q_EMIT preparingChanged();
    QPointer<AttachmentDraft> self(this);
    QThreadPool::globalInstance()->start([self, job = std::move(job)]() {
        std::optional<Attachment> done;
        // translated on the window's thread, where the tables change
        std::optional<AttachmentRefusal> refusal;
        QString failure;
        try {
            done = job();
        } catch (const AttachmentRefusal &e) {
            refusal = e;
        } catch (const QuorlinError &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // back on the window's thread; a draft gone meanwhile drops the result
        QMetaObject::invokeMethod(qApp, [self, done, refusal, failure]() {
            if (!self)
                return;
            // The row is added before the count drops, so whoever hears that preparing has ended
            // already sees the last attachment.
            if (done)
                self->take(*done);
            else
                Q_EMIT self->failed(refusal ? shown(*refusal) : failure);
            if (--self->m_pending == 0)
                Q_EMIT self->preparingChanged();
        }, Qt::QueuedConnection);
    });
}

void AttachmentDraft::take(const Attachment &a)
{
    // First and last are both the current size, meaning one new row at the end; the model must
    // announce this before m_items changes.
    beginInsertRows(QModelIndex(), int(m_items.size()), int(m_items.size()));
    m_items.append(a);
    endInsertRows();
    Q_EMIT countChanged();
}

void AttachmentDraft::addUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            Q_EMIT failed(shown(AttachmentRefusal(QStringLiteral("aichatpage.attach.not_local"),
                                                  {{QStringLiteral("url"), url.toDisplayString()}},
                                                  QStringLiteral("Only local files can be attached: ") + url.toDisplayString())));
            continue;
        }
        const QString path = url.toLocalFile();
        prepare([path]() { return AttachmentFiles::load(path); });
    }
}

bool AttachmentDraft::pasteFromClipboard()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return false;
    // files copied in a file manager come as their addresses
    if (mime->hasUrls() && !mime->hasImage()) {
        const QList<QUrl> urls = mime->urls();
        // All or nothing: a single web address among the URLs leaves the whole paste to the
        // caller.
        if (urls.isEmpty() || !std::all_of(urls.begin(), urls.end(), [](const QUrl &u) { return u.isLocalFile(); }))
            return false;
        addUrls(urls);
        return true;
    }
    if (!mime->hasImage())
        return false;
    addImage(qvariant_cast<QImage>(mime->imageData()), QStringLiteral("pasted.png"));
    return true;
}

void AttachmentDraft::addImage(const QImage &image, const QString &name)
{
    prepare([image, name]() { return AttachmentFiles::image(image, name); });
}

void AttachmentDraft::remove(int row)
{
    // The row comes from QML and may be out of range, which is ignored.
    if (row < 0 || row >= m_items.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_items.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void AttachmentDraft::clear()
{
    if (m_items.isEmpty())
        return;
    beginResetModel();
    m_items.clear();
    endResetModel();
    Q_EMIT countChanged();
}
