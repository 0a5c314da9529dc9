#pragma once
// MarkdownViewItem: the state of one message's Markdown view. It keeps the span tree of the text
// (re-parsing only the open tail while an answer streams in), applies updates at most once per
// frame, and offers the segment (the message's document) that MarkdownWidget.qml shows.
#include "markdown/markdown_renderer.h"
#include "markdown/markdown_stream.h"

#include <QAbstractListModel>
#include <QColor>
#include <QQuickItem>
#include <QUrl>
#include <functional>

class MarkdownSegment;

class MarkdownSegmentModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Roles { SegmentRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QList<MarkdownSegment *> segments;
    void removeFrom(int row);
    void append(MarkdownSegment *segment);
};

class MarkdownViewItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY themeChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY themeChanged)
    Q_PROPERTY(QAbstractItemModel *segments READ segments CONSTANT)
    Q_PROPERTY(int updateCount READ updateCount NOTIFY updated)
    // Top-level blocks of the text not yet laid out (a long message is built a few blocks a
    // frame), and a guess at the height they will take, so that a list of messages does not
    // build every message at once while their heights are unknown.
    Q_PROPERTY(bool building READ building NOTIFY buildingChanged)
    Q_PROPERTY(qreal pendingHeight READ pendingHeight NOTIFY buildingChanged)
public:
    explicit MarkdownViewItem(QQuickItem *parent = nullptr);
    ~MarkdownViewItem() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool darkMode() const { return m_theme.dark; }
    void setDarkMode(bool dark);
    QColor textColor() const { return m_theme.textColor; }
    void setTextColor(const QColor &c);
    QAbstractItemModel *segments() const { return m_model; }
    int updateCount() const { return m_updates; }
    bool building() const { return m_building; }
    qreal pendingHeight() const { return m_pendingHeight; }
    // Building time that all message views of a window share per frame.
    static constexpr qint64 kFrameBudgetNs = 12'000'000;
    MarkdownSegment *segmentAt(int i) const { return m_model->segments.value(i); }
    int segmentCount() const { return int(m_model->segments.size()); }

    // Opens a link of a message through the platform's URL opener. A model's answer is outside
    // input, so only web and mail links are opened; returns whether the link was handed on.
    Q_INVOKABLE bool openLink(const QString &href);
    // Applies a pending text update now instead of at the next frame, and builds all of it.
    Q_INVOKABLE void flush();

    using UrlOpener = std::function<bool(const QUrl &)>;
    // The platform's URL opener (QDesktopServices by default); tests and the host may replace it.
    static void setUrlOpener(UrlOpener opener);

Q_SIGNALS:
    void textChanged();
    void themeChanged();
    void updated();
    void buildingChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void apply();
    void rebuildAll();
    // Builds waiting blocks within the frame's budget; asks for another frame while some wait.
    void buildSome(qint64 budgetNs);
    void updateBuilding();

    QString m_text;
    bool m_dirty = false;
    MarkdownTheme m_theme;
    MarkdownRenderer m_renderer;
    MarkdownStream m_stream;
    MarkdownSegmentModel *m_model;
    int m_updates = 0;
    bool m_building = false;
    qreal m_pendingHeight = 0;
    QMetaObject::Connection m_frameStart;
};
