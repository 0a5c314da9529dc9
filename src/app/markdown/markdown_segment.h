#pragma once
// MarkdownSegment: the rich-text document of a message view, holding its top-level blocks (so a
// selection runs through the whole message) and updated in place while an answer streams in.
// Code blocks leave a slot in the text at their depth; each gets a MarkdownCodeBlock that the
// view shows in a CodeWrapper laid over the slot.
#include "markdown/markdown_renderer.h"
#include "markdown/markdown_text_point.h"
#include "markdown_details.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

#include <QQuickItem>
#include <QQuickTextDocument>

class MarkdownDecorationModel;

// One framed code block: its language label, its raw text for the copy button, and a document
// of highlighted lines built once per text.
class MarkdownCodeBlock : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString language READ language NOTIFY contentChanged)
    Q_PROPERTY(QString code READ code NOTIFY contentChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY contentChanged)
    // Where the text keeps the frame's slot, in the text item's coordinates; `placed` is false
    // while the slot is not laid out.
    Q_PROPERTY(QRectF slot READ slot NOTIFY slotChanged)
    Q_PROPERTY(bool placed READ placed NOTIFY slotChanged)
    // The highlighted areas of the part of a selection in the code, drawn under its letters
    // (which keep their colours).
    Q_PROPERTY(QAbstractItemModel *selectionAreas READ selectionAreas CONSTANT)
public:
    MarkdownCodeBlock(const MarkdownRenderer *renderer, QObject *parent = nullptr);
    QString language() const { return m_language; }
    QString code() const { return m_code; }
    int lineCount() const { return m_lines; }
    QRectF slot() const { return m_slot; }
    bool placed() const { return m_placed; }
    // Notifies only when the slot moved or changed size.
    void setSlot(bool placed, const QRectF &slot);
    // Shows `node` (rebuilt only when its text or language changed).
    void setNode(const CodeBlockNode &node);
    void rebuild();
    QTextDocument *document();

    Q_INVOKABLE void attach(QQuickTextDocument *textDocument);
    Q_INVOKABLE void copyCode() const;
    // The text item showing the code (null until one attached its document).
    QQuickItem *textItem() const { return m_textItem; }
    // The part of a selection that lies in the code (from == to: none).
    void setSelection(int from, int to);
    QAbstractItemModel *selectionAreas() const;

Q_SIGNALS:
    void contentChanged();
    void slotChanged();

private:
    void build();
    void showSelection();
    const MarkdownRenderer *m_renderer;
    const CodeBlockNode *m_node = nullptr;
    QString m_language;
    QString m_code;
    int m_lines = 0;
    bool m_built = false;
    bool m_placed = false;
    QRectF m_slot;
    QPointer<QTextDocument> m_doc;
    std::unique_ptr<QTextDocument> m_own;
    QPointer<QQuickItem> m_textItem;
    int m_selectFrom = 0;
    int m_selectTo = 0;
    MarkdownDecorationModel *m_selectionAreas;
};

// The framed code blocks of a segment as a list, so that a view adds and removes frames one by
// one as blocks come and go instead of building all of them again.
class MarkdownCodeModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Roles { BlockRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QList<MarkdownCodeBlock *> blocks;
    void append(MarkdownCodeBlock *block);
    void removeFrom(int row);
};

// The bars and rules drawn under a segment's text (quote bars, table lines, rules).
class MarkdownDecorationModel : public RowListModel<MarkdownRenderer::Decoration> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Roles { AreaRole = Qt::UserRole + 1, FillRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class MarkdownSegment : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QAbstractItemModel *decorations READ decorations CONSTANT)
    Q_PROPERTY(int codeCount READ codeCount NOTIFY codeCountChanged)
    Q_PROPERTY(QAbstractItemModel *codeModel READ codeModel CONSTANT)
    // The highlighted areas of a selection shown in the text (drawn under it, like decorations).
    Q_PROPERTY(QAbstractItemModel *selectionAreas READ selectionAreas CONSTANT)
    Q_PROPERTY(QAbstractItemModel *details READ details CONSTANT)
public:
    MarkdownSegment(const MarkdownRenderer *renderer, QObject *parent = nullptr);
    ~MarkdownSegment() override;

    MarkdownDecorationModel *decorations() const { return m_decorations; }
    MarkdownDetailsModel *details() const { return m_details; }
    // Expands or collapses a disclosure block (by its number in the message).
    Q_INVOKABLE void toggleDetails(int ordinal);
    int codeCount() const { return int(m_code->blocks.size()); }
    QAbstractItemModel *codeModel() const { return m_code; }
    MarkdownCodeBlock *codeBlockAt(int i) const { return m_code->blocks.value(i); }

    // The roots shown, in order (owned by the view's stream).
    const std::vector<const SpanNode *> &roots() const { return m_roots; }
    void appendRoot(const SpanNode *root) { appendRoots({root}); }
    void appendRoots(const std::vector<const SpanNode *> &roots);
    // Drops the roots from index `from` on.
    void truncateRoots(int from);
    // Re-renders everything (theme change).
    void rebuild();

    // Lazy: roots given to an attached text item are not rendered at once but by renderSome,
    // a few per frame, so a long message never holds the window up. A segment's own document
    // (no text item) is always rendered in full.
    void setLazy(bool lazy) { m_lazy = lazy; }
    // Renders waiting roots in order until `budgetNs` has been spent (at least one root);
    // answers whether roots are still waiting.
    bool renderSome(qint64 budgetNs);
    // Roots waiting to be rendered into the attached document.
    int pendingCount() const { return m_doc ? int(m_roots.size()) - int(m_starts.size()) : 0; }
    bool isAttached() const { return m_doc != nullptr; }

    // The document the segment shows (the attached view's, else its own).
    QTextDocument *document();

    // Fills the document of a TextEdit and keeps it up to date from now on.
    Q_INVOKABLE void attach(QQuickTextDocument *textDocument);
    Q_INVOKABLE void updateDecorations();
    // While held, decoration updates wait and the last one runs on release: a tail cut off to
    // be rendered again is never shown bare (its bars would go and come back).
    void holdDecorations(bool hold);
    Q_INVOKABLE QObject *codeBlock(int i) const { return codeBlockAt(i); }
    // A tap at a text position: a remote image waiting for the user starts loading (answers "");
    // a shown image not inside a link answers its source, for the viewer.
    Q_INVOKABLE QString activateImage(int position);
    // The source of the image at a text position, when tapping it should open the viewer.
    Q_INVOKABLE QString imageAt(int position) const;
    // The source of any image at a text position ("" when there is none).
    QString imageSourceAt(int position) const;
    // The text between two positions as Markdown (formulas as TeX, tables as rows, code fenced).
    Q_INVOKABLE QString markdownText(int from, int to) const;
    // Puts markdownText on the clipboard.
    Q_INVOKABLE void copyText(int from, int to) const;
    // The same for the system's selection (the text a middle click pastes), where there is one:
    // the text item puts its plain text there, with the pictures' placeholders and the breaks
    // that long words got for layout.
    Q_INVOKABLE void setSelectionText(int from, int to) const;
    // The text item showing the document (null until one attached it).
    QQuickItem *textItem() const { return m_textItem; }

    // The part of a selection that lies in this message, between two places: the text shows
    // it in areas under its letters, each code frame the part in its code.
    void setSelection(const MarkdownTextPoint &from, const MarkdownTextPoint &to);
    void clearSelection();
    bool hasSelection() const { return m_selected; }
    QAbstractItemModel *selectionAreas() const { return m_selectionAreas; }
    // The Markdown between two places (markdownText, with code frames fenced; within one code
    // frame its code as written).
    QString markdownBetween(const MarkdownTextPoint &from, const MarkdownTextPoint &to) const;
    // The document position of the slot of code frame `slot` (-1 when it is not rendered).
    int codeSlotPosition(int slot) const;

Q_SIGNALS:
    void codeCountChanged();
    // A text item took the segment's document (a lazy segment then waits to be rendered).
    void attached();

private:
    void renderFrom(int index, qint64 budgetNs = -1);
    // Takes the rendered roots from `from` on out of the document (they stay in the list).
    void unrenderFrom(int from);
    // Lets the text item build scene nodes only for the blocks in view once the text is large.
    void observeViewport();
    QImage pictureFor(const QString &src, const QString &alt);
    void applyImage(const QString &src);
    int takeCodeSlot(const CodeBlockNode &node);
    void showSelection();

    const MarkdownRenderer *m_renderer;
    std::vector<const SpanNode *> m_roots;
    QList<int> m_starts;      // document position where each root starts
    QList<int> m_codeStarts;  // first code slot of each root
    int m_codeUsed = 0;       // slots handed out so far
    MarkdownCodeModel *m_code;
    QPointer<QTextDocument> m_doc;
    std::unique_ptr<QTextDocument> m_own;
    QPointer<QQuickItem> m_item; // the text item whose document this is
    MarkdownDecorationModel *m_decorations;
    MarkdownDetailsModel *m_details;
    bool m_holdDecorations = false;
    bool m_decorationsWaiting = false;
    QHash<QString, QString> m_images; // src -> alt of the images shown
    bool m_lazy = false;
    QPointer<QQuickItem> m_textItem;
    bool m_selected = false;
    MarkdownTextPoint m_selectFrom;
    MarkdownTextPoint m_selectTo;
    MarkdownDecorationModel *m_selectionAreas;
};
