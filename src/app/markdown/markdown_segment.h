#pragma once
// MarkdownSegment: one stretch of a message view. A text segment holds a run of top-level blocks in
// one rich-text document (selection spans the run); a code segment is one code block in its
// CodeWrapper. Segments are updated in place while an answer streams in.
#include "markdown/markdown_renderer.h"

#include <QObject>
#include <QPointer>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

#include <QQuickTextDocument>

class MarkdownSegment : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isCode READ isCode CONSTANT)
    Q_PROPERTY(QString language READ language NOTIFY contentChanged)
    Q_PROPERTY(QString code READ code NOTIFY contentChanged)
    Q_PROPERTY(QVariantList decorations READ decorations NOTIFY decorationsChanged)
public:
    MarkdownSegment(bool isCode, const MarkdownRenderer *renderer, QObject *parent = nullptr);
    ~MarkdownSegment() override;

    bool isCode() const { return m_isCode; }
    QString language() const;
    QString code() const;
    QVariantList decorations() const { return m_decorations; }

    // The roots shown, in order (owned by the view's stream).
    const std::vector<const SpanNode *> &roots() const { return m_roots; }
    void appendRoot(const SpanNode *root);
    // Drops the roots from index `from` on.
    void truncateRoots(int from);
    // Re-renders everything (theme change).
    void rebuild();

    // The document the segment shows (the attached view's, else its own).
    QTextDocument *document();

    // Fills the document of a TextEdit and keeps it up to date from now on.
    Q_INVOKABLE void attach(QQuickTextDocument *textDocument);
    Q_INVOKABLE void updateDecorations();
    // The source of the image at a text position, when tapping it should open the viewer.
    Q_INVOKABLE QString imageAt(int position);
    Q_INVOKABLE void copyCode() const;

Q_SIGNALS:
    void contentChanged();
    void decorationsChanged();

private:
    void renderFrom(int index);
    void onImage(const QString &src);
    void applyImage(const QString &src);

    bool m_isCode;
    const MarkdownRenderer *m_renderer;
    std::vector<const SpanNode *> m_roots;
    QList<int> m_starts;      // document position where each root starts
    QPointer<QTextDocument> m_doc;
    std::unique_ptr<QTextDocument> m_own;
    QVariantList m_decorations;
    QSet<QString> m_images;
};
