// The conversation's text selection driven by real drags on the window: across the question
// and answer bubbles, into and through code frames and tables, with the list scrolling under
// the pointer; copies give the Markdown of exactly the range.
#include "markdown/markdown_segment.h"
#include "markdown/markdown_view_item.h"
#include "quick_items.h"
#include "test_support.h"
#include "theme/theme_controller.h"
#include "workspace/message_selection.h"
#include "workspace/messages_model.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextCursor>
#include <QTextDocument>
#include <QtPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace {
const QStringList kChat = {
    "First paragraph here.\n\nSecond paragraph.",
    "Middle **message** with `code`.",
    "Last one, short.",
    "before\n\n```py\nx = 1\ny = 2\n```\n\nafter",
    "intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nend",
    "see [the site](https://example.com/) now",
};

// Where a drag starts or ends: a message, and either text found in its document (at `offset`
// in it) or a place in one of its code frames.
struct Spot {
    int row = 0;
    QString text;    // found in the message's document; empty: the place is in code
    int offset = 0;  // into `text`, or the position in the code frame
    int code = -1;
};
} // namespace
Q_DECLARE_METATYPE(Spot)

class TestMessageSelection : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<MessagesModel> m_model;
    QQuickItem *m_list = nullptr;
    MessageSelection *m_selection = nullptr;

    // A window with the conversation's list of message bubbles showing `messages` (questions
    // and answers in turn), `height` tall.
    bool show(const QStringList &messages, int height = 900, bool dark = false)
    {
        QList<ChatMessage> list;
        for (int i = 0; i < messages.size(); ++i)
            list << ChatMessage::make(i % 2 ? "assistant" : "user", messages[i]);
        m_model = std::make_unique<MessagesModel>();
        m_model->sync(list, false, "Model", "chat");
        QQmlComponent c(m_engine.get());
        c.setData(QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Quorlin\n"
                             "Rectangle { color: ThemeController.colors.surface\n"
                             "  MessageSelection { objectName: \"selection\"; view: list }\n"
                             "  ListView { id: list; objectName: \"list\"; anchors.fill: parent; clip: true;"
                             "    spacing: 4; topMargin: 12; bottomMargin: 12\n"
                             "    delegate: MessageItem { width: ListView.view.width } }\n"
                             "  Rectangle { objectName: \"banner\"; visible: false; width: 720; height: 120; color: \"#80FFFF00\"\n"
                             "    MouseArea { anchors.fill: parent } }\n"
                             "  Rectangle { objectName: \"shade\"; width: 720; height: 120; color: \"transparent\" } }"),
                  QUrl(QStringLiteral("qrc:/selection_test.qml")));
        auto *root = qobject_cast<QQuickItem *>(c.create());
        if (!root) {
            qWarning() << c.errors();
            return false;
        }
        setDark(dark);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(720, height);
        root->setParentItem(m_window->contentItem());
        root->setParent(m_window.get());
        root->setSize(QSizeF(720, height));
        m_list = qobject_cast<QQuickItem *>(QuickItems::named(root, "list"));
        m_selection = qobject_cast<MessageSelection *>(QuickItems::named(root, "selection"));
        m_list->setProperty("model", QVariant::fromValue<QObject *>(m_model.get()));
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get()) && m_list && m_selection;
    }
    static void setDark(bool dark)
    {
        if (ThemeController::instance()->isDarkMode() != dark)
            ThemeController::instance()->toggleTheme();
    }
    QQuickItem *delegateOf(int row) const
    {
        QQuickItem *d = nullptr;
        QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, d), Q_ARG(int, row));
        return d;
    }
    MarkdownSegment *segmentOf(int row) const
    {
        QQuickItem *d = delegateOf(row);
        auto *view = d ? d->findChild<MarkdownViewItem *>() : nullptr;
        if (!view) // delegates made by the list are not object children
            for (QObject *o : QuickItems::all(d, [](QObject *o) { return qobject_cast<MarkdownViewItem *>(o); }))
                view = qobject_cast<MarkdownViewItem *>(o);
        return view ? view->segmentAt(0) : nullptr;
    }
    // Whether the message is laid out with its frames in place, and the messages above it too
    // (their heights settle as they are built).
    bool ready(int row) const
    {
        for (int above = 0; above < row; ++above)
            if (delegateOf(above) && !ready(above))
                return false;
        MarkdownSegment *s = segmentOf(row);
        if (!s || !s->textItem() || s->pendingCount() > 0)
            return false;
        for (int i = 0; i < s->codeCount(); ++i)
            if (!s->codeBlockAt(i)->placed() || !s->codeBlockAt(i)->textItem())
                return false;
        return true;
    }
    // The window point over a spot (just right of the cursor place before it).
    QPoint pointOf(const Spot &spot) const
    {
        MarkdownSegment *s = segmentOf(spot.row);
        if (!s)
            return {};
        QQuickItem *edit = s->textItem();
        int position = spot.offset;
        if (spot.code >= 0) {
            edit = s->codeBlockAt(spot.code)->textItem();
        } else {
            const QTextCursor found = s->document()->find(spot.text);
            if (found.isNull())
                return {};
            position += found.selectionStart();
        }
        QRectF r;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
        return edit->mapToScene(QPointF(r.x() + 1, r.center().y())).toPoint();
    }
    void drag(QPoint from, QPoint to, int steps = 8)
    {
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(m_window.get(), from + (to - from) * i / steps);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, to);
    }
    static int areas(MarkdownSegment *s) { return s ? s->selectionAreas()->rowCount() : -1; }
    static int codeAreas(MarkdownSegment *s, int code) { return s->codeBlockAt(code)->selectionAreas()->rowCount(); }
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(m_window->grabWindow().save(dir + "/" + name + ".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void cleanup()
    {
        m_window.reset();
        m_model.reset();
        setDark(false);
    }

    // A drag from one spot to another selects the range between them, shown in every message
    // it covers, and Ctrl+C (and on X11 the selection clipboard) gives its Markdown.
    void dragSelectsTheRange_data()
    {
        QTest::addColumn<Spot>("from");
        QTest::addColumn<Spot>("to");
        QTest::addColumn<QString>("copied");
        const QString across = "paragraph here.\nSecond paragraph.\n\nMiddle **message** with `code`.\n\nLast ";
        QTest::newRow("across three messages") << Spot{0, "paragraph here", 0} << Spot{2, "one", 0} << across;
        QTest::newRow("upwards") << Spot{2, "one", 0} << Spot{0, "paragraph here", 0} << across;
        QTest::newRow("through a code frame") << Spot{3, "before", 1} << Spot{3, "after", 3}
                                              << "efore\n```py\nx = 1\ny = 2\n```\naft";
        QTest::newRow("out of a code frame") << Spot{3, {}, 6, 0} << Spot{4, "intro", 5}
                                             << "```py\ny = 2\n```\nafter\n\nintro";
        QTest::newRow("into a code frame") << Spot{3, "before", 0} << Spot{3, {}, 3, 0} << "before\n```py\nx =\n```";
        QTest::newRow("within a code frame") << Spot{3, {}, 0, 0} << Spot{3, {}, 5, 0} << "x = 1";
        QTest::newRow("into a table") << Spot{4, "intro", 0} << Spot{4, "1", 1} << "intro\n\na\tb\n1\t";
        QTest::newRow("to the start of a row") << Spot{4, "intro", 0} << Spot{4, "3", 0} << "intro\n\na\tb\n1\t2";
        QTest::newRow("from a table") << Spot{4, "3", 0} << Spot{4, "end", 3} << "3\t4\nend";
    }
    void dragSelectsTheRange()
    {
        QFETCH(Spot, from);
        QFETCH(Spot, to);
        QFETCH(QString, copied);
        QVERIFY(show(kChat, 1800)); // all of it shown: the list does not scroll under the drag
        QTRY_VERIFY(ready(from.row) && ready(to.row));
        const QPoint a = pointOf(from);
        const QPoint z = pointOf(to);
        QVERIFY(!a.isNull() && !z.isNull());
        QClipboard *cb = QGuiApplication::clipboard();
        if (cb->supportsSelection())
            cb->clear(QClipboard::Selection);
        drag(a, z);
        QVERIFY(m_selection->hasSelection());
        QCOMPARE(m_selection->selectedMarkdown(), copied);
        if (cb->supportsSelection())
            QTRY_COMPARE(cb->text(QClipboard::Selection), copied);
        cb->clear();
        QTest::keySequence(m_window.get(), QKeySequence::Copy);
        QTRY_COMPARE(cb->text(), copied);

        // every message between shows its part, the others none
        const int first = qMin(from.row, to.row);
        const int last = qMax(from.row, to.row);
        for (int row = 0; row < kChat.size(); ++row) {
            MarkdownSegment *s = segmentOf(row);
            if (!s)
                continue;
            QCOMPARE(s->hasSelection(), row >= first && row <= last);
            if (row > first && row < last)
                QVERIFY(areas(s) > 0);
            if (row < first || row > last)
                QCOMPARE(areas(s), 0);
        }
        // a frame passed through shows all its lines selected, one entered those in the range
        MarkdownSegment *code = segmentOf(3);
        const int lines = int(copied.contains("x =")) + int(copied.contains("y ="));
        QCOMPARE(codeAreas(code, 0), first <= 3 && last >= 3 ? lines : 0);
    }

    // A drag may start beside the text (left of it, between two messages) as in a browser's
    // margin: it starts at the nearest place of a message.
    void dragFromBesideTheText()
    {
        QVERIFY(show(kChat, 1800));
        QTRY_VERIFY(ready(2));
        // left of the second paragraph of the first message, to the end of "Last"
        const QPoint beside(4, pointOf({0, "Second", 0}).y());
        drag(beside, pointOf({2, "one", 0}));
        QCOMPARE(m_selection->selectedMarkdown(), QString("Second paragraph.\n\nMiddle **message** with `code`.\n\nLast "));
        // from the gap between the first two messages: the second from its start
        const int gap = int((delegateOf(0)->mapToScene(QPointF(0, delegateOf(0)->height())).y()
                             + delegateOf(1)->mapToScene(QPointF(0, 0)).y()) / 2);
        drag(QPoint(200, gap), pointOf({1, "message", 0}));
        QCOMPARE(m_selection->selectedMarkdown(), QString("Middle "));
    }

    // Dragging into a table highlights the rows up to the pointer, not the whole table.
    void dragIntoATableStopsAtThePointer()
    {
        QVERIFY(show(kChat, 1400));
        QTRY_VERIFY(ready(4));
        MarkdownSegment *s = segmentOf(4);
        drag(pointOf({4, "intro", 0}), pointOf({4, "1", 1}));
        QTRY_VERIFY(areas(s) > 0);
        qreal bottom = 0;
        for (int i = 0; i < areas(s); ++i)
            bottom = qMax(bottom, s->selectionAreas()->index(i, 0).data(MarkdownDecorationModel::AreaRole).toRectF().bottom());
        QRectF lastRow;
        QMetaObject::invokeMethod(s->textItem(), "positionToRectangle", Q_RETURN_ARG(QRectF, lastRow),
                                  Q_ARG(int, s->document()->find("3").selectionStart()));
        QVERIFY2(bottom <= lastRow.top() + 1, qPrintable(QString("%1 > %2").arg(bottom).arg(lastRow.top())));
        shoot("selection_table");
    }

    // Past the list's edge the list scrolls while the drag goes on; messages that scrolled out
    // and back keep their part, and the copy is the whole range in order.
    void dragScrollsTheList()
    {
        QStringList many;
        for (int i = 0; i < 30; ++i)
            many << QString("Message number %1 with some words.").arg(i);
        QVERIFY(show(many, 300));
        QTRY_VERIFY(ready(0));
        m_list->setProperty("contentY", m_list->property("originY").toReal() - 12);
        QTRY_VERIFY(ready(0));
        const QPoint start = pointOf({0, "number", 0});
        const QPoint below(start.x() + 40, int(m_list->height()) + 30);
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
        QTest::mouseMove(m_window.get(), start + QPoint(20, 10));
        QTest::mouseMove(m_window.get(), below);
        QTRY_VERIFY_WITH_TIMEOUT(m_list->property("atYEnd").toBool() && m_selection->focus().row == 29, 20000);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, below);
        QString expected = "number 0 with some words.";
        for (int i = 1; i < 30; ++i)
            expected += "\n\n" + many[i];
        QCOMPARE(m_selection->selectedMarkdown(), expected);
        // back at the top the first message shows its part again
        QTRY_VERIFY(!segmentOf(0)); // scrolled out: its view is gone
        m_list->setProperty("contentY", m_list->property("originY").toReal() - 12);
        QTRY_VERIFY(ready(0) && areas(segmentOf(0)) > 0);
        QCOMPARE(m_selection->selectedMarkdown(), expected);
    }

    // Escape, or a click on text, ends the selection; a double click selects a word, Ctrl+A
    // every message; the copy buttons of code frames keep their clicks.
    void clicksEndAndPick()
    {
        QVERIFY(show(kChat, 1400));
        QTRY_VERIFY(ready(0) && ready(3));
        drag(pointOf({0, "First", 0}), pointOf({1, "message", 0}));
        QVERIFY(m_selection->hasSelection());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(!m_selection->hasSelection());
        QCOMPARE(areas(segmentOf(0)), 0);

        drag(pointOf({0, "First", 0}), pointOf({1, "message", 0}));
        QVERIFY(m_selection->hasSelection());
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, pointOf({2, "short", 0}));
        QVERIFY(!m_selection->hasSelection());

        // a tremble of the hand in a click selects nothing; a double click picks the word
        const QPoint word = pointOf({2, "short", 2});
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, word);
        QTest::mouseMove(m_window.get(), word + QPoint(5, 0));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, word + QPoint(5, 0));
        QVERIFY(!m_selection->hasSelection());
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, word);
        QCOMPARE(m_selection->selectedMarkdown(), QString("short"));
        // Ctrl+A after a press in the messages: all of them, each as written
        QTest::keySequence(m_window.get(), QKeySequence::SelectAll);
        QCOMPARE(m_selection->selectedMarkdown(), kChat.join("\n\n"));

        // a link keeps its click: it opens, and the selection ends
        QList<QUrl> opened;
        MarkdownViewItem::setUrlOpener([&](const QUrl &url) { opened << url; return true; });
        const auto restore = qScopeGuard([] { MarkdownViewItem::setUrlOpener([](const QUrl &u) { return QDesktopServices::openUrl(u); }); });
        QTRY_VERIFY(ready(5));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, pointOf({5, "site", 1}));
        QTRY_COMPARE(opened, QList<QUrl>{QUrl("https://example.com/")});
        QVERIFY(!m_selection->hasSelection());

        // the copy button copies the code and leaves the selection as it is
        drag(pointOf({3, "before", 0}), pointOf({3, "after", 5}));
        QQuickItem *button = nullptr;
        for (QObject *o : QuickItems::all(delegateOf(3), [](QObject *o) { return o->objectName() == "copyButton"; }))
            button = qobject_cast<QQuickItem *>(o);
        QVERIFY(button);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(16, 16)).toPoint());
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString("x = 1\ny = 2\n"));
        QCOMPARE(m_selection->selectedMarkdown(), QString("before\n```py\nx = 1\ny = 2\n```\nafter"));
    }

    // Something over the messages that takes presses (a banner, a button) keeps them: a drag
    // from it selects nothing; what takes none (a shade) lets the drag through.
    void itemsOnTopKeepTheirPresses()
    {
        QVERIFY(show(kChat, 1400));
        QTRY_VERIFY(ready(2));
        auto *banner = qobject_cast<QQuickItem *>(QuickItems::named(m_window.get(), "banner"));
        QVERIFY(banner);
        banner->setVisible(true);
        drag(pointOf({0, "First", 0}), pointOf({2, "short", 0}));
        QVERIFY(!m_selection->hasSelection());
        banner->setVisible(false);
        drag(pointOf({0, "First", 0}), pointOf({2, "short", 0}));
        QVERIFY(m_selection->hasSelection());
    }

    void screenshots_data()
    {
        addLightAndDarkRows();
    }
    // A selection from the first message into the code of the fourth; with
    // QUORLIN_SCREENSHOT_DIR set the window is saved there.
    void screenshots()
    {
        QFETCH(bool, dark);
        QVERIFY(show(kChat, 1000, dark));
        QTRY_VERIFY(ready(0) && ready(3));
        drag(pointOf({0, "paragraph here", 0}), pointOf({3, {}, 9, 0}));
        QVERIFY(m_selection->selectedMarkdown().endsWith("```py\nx = 1\ny =\n```"));
        shoot(dark ? "selection_dark" : "selection_light");
    }
};

QTEST_MAIN(TestMessageSelection)
#include "tst_message_selection.moc"
