#pragma once
// MarkdownImageItem: shows an image that a Markdown message loaded, by its source, fitted into the
// item's size (used by the full-window image viewer).
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class MarkdownImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
public:
    explicit MarkdownImageItem(QQuickItem *parent = nullptr);
    QString source() const { return m_source; }
    void setSource(const QString &source);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();

private:
    QString m_source;
};
