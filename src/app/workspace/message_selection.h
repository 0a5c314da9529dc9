#pragma once
// MessageSelection: the text selection of the conversation, as a browser has it. One drag
// selects from any place in one message to any place in another, through paragraphs, tables,
// formulas and code frames, and scrolls the list while the pointer is near or past its edges.
// It maps the pointer to a message row and a place in that message's view, tells each view
// the part it shows (views built again after scrolling away get theirs back), and copies the
// Markdown of exactly the range; Ctrl+A there selects every message. A click elsewhere or
// Escape ends it.
#include "markdown/markdown_text_point.h"

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

class MarkdownViewItem;
class QAbstractItemModel;

class MessageSelection : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The message list (a ListView whose delegates hold one MarkdownViewItem each and have an
    // `index`); its model's "content" role gives a message's Markdown.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
public:
    // A place in the conversation: a message row and a place in its view.
    struct Place {
        int row = -1;
        MarkdownTextPoint at;
        bool isValid() const { return row >= 0; }
        friend bool operator<(const Place &a, const Place &b) { return a.row != b.row ? a.row < b.row : a.at < b.at; }
        friend bool operator==(const Place &a, const Place &b) { return a.row == b.row && a.at == b.at; }
    };

    explicit MessageSelection(QQuickItem *parent = nullptr);
    ~MessageSelection() override;

    QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    bool hasSelection() const { return m_anchor.isValid() && !(m_anchor == m_focus); }

    // The place shown at a point of the window: over a message's text, code or picture its
    // place there; beside or between messages the nearest start or end of one; past the
    // list's edges the first or last message shown.
    Place placeAt(const QPointF &scenePos) const;
    // Selects from `anchor` to `focus` (in either order).
    void select(const Place &anchor, const Place &focus);
    Place anchor() const { return m_anchor; }
    Place focus() const { return m_focus; }

    // The selected range as Markdown: each message's part (a whole message as written), one
    // message from the next by an empty line.
    Q_INVOKABLE QString selectedMarkdown() const;
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void viewChanged();
    void selectionChanged();
    // A drag began in the messages.
    void started();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    enum class Press { Select, Keep, Elsewhere };
    Press pressAt(const QPointF &scenePos, Place *place) const;
    bool mouseEvent(QEvent *event);
    QList<QQuickItem *> delegates() const;
    QQuickItem *delegateNear(const QPointF &viewPos) const;
    static MarkdownViewItem *textOf(QQuickItem *delegate);
    MarkdownViewItem *textOfRow(int row) const;
    Place placeIn(QQuickItem *delegate, const QPointF &scenePos) const;
    // The part of the range that lies in message `row` (false: none).
    bool partOf(int row, MarkdownTextPoint *from, MarkdownTextPoint *to) const;
    QString markdownOf(int row) const;
    QString contentOf(int row) const;
    void showInViews();
    void setFocusPlace(const Place &place);
    // A double click: the word there.
    void selectWordAt(const Place &place);
    void autoScroll();
    void watchModel();
    void shiftRows(int first, int count);

    QPointer<QQuickItem> m_view;
    QPointer<QQuickWindow> m_window;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    Place m_anchor;
    Place m_focus;
    bool m_dragging = false;
    bool m_moved = false; // since the press
    bool m_shown = false; // views show a part of the selection
    QPointF m_pointer; // in the window, while dragging
    QPointF m_pressedAt;
    QTimer m_scroll;
    // The Markdown of the parts of the messages at the ends, kept while their views exist: a
    // view scrolled out of the list is gone.
    struct Part {
        MarkdownTextPoint from, to;
        QString markdown;
    };
    mutable QHash<int, Part> m_parts;
};
