#pragma once
// Finding QML objects the way they are on screen: through object children, visual children
// and a window's own items, so that popups, their contents and list delegates are found too.
// Header only: for the tests of the app layer, which link Qt Quick.
#include <QList>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <functional>
#include <memory>

namespace QuickItems {
using Predicate = std::function<bool(QObject *)>;

inline void collect(QObject *from, const Predicate &pred, QSet<QObject *> &seen, QList<QObject *> &out)
{
    if (!from || seen.contains(from))
        return;
    seen.insert(from);
    if (pred(from))
        out << from;
    QObjectList next = from->children();
    if (auto *item = qobject_cast<QQuickItem *>(from))
        for (QQuickItem *child : item->childItems())
            next.append(child);
    if (auto *window = qobject_cast<QQuickWindow *>(from))
        next.append(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem());
    for (QObject *child : next)
        collect(child, pred, seen, out);
}

// Every object below `root` (itself included) for which `pred` holds, parents first.
inline QList<QObject *> all(QObject *root, const Predicate &pred)
{
    QSet<QObject *> seen;
    QList<QObject *> out;
    collect(root, pred, seen, out);
    return out;
}

// The first object below `root` with this object name, or null.
inline QObject *named(QObject *root, const QString &name)
{
    const QList<QObject *> hits = all(root, [&](QObject *o) { return o->objectName() == name; });
    return hits.isEmpty() ? nullptr : hits.first();
}

// The program's main window, loaded into a new engine kept in `engine`; null when it did not load.
inline QQuickWindow *loadMainWindow(std::unique_ptr<QQmlApplicationEngine> &engine)
{
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->load(QUrl(QStringLiteral("qrc:/Quorlin/qml/Main.qml")));
    return engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
}
} // namespace QuickItems
