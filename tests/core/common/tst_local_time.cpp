/*
 * Checks that a time survives the trip from ISO text to LocalTime and back, to the microsecond.
 * Data-driven tests compare parsed text with what toIso() writes, while the others cover refused
 * input, conversion to and from epoch milliseconds, and the ordering of two readings of the clock.
 * No state is shared between the tests.
 */
#include "common/local_time.h"

#include <QtTest>

class TestLocalTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("micros") << "2025-03-14T09:26:53.589793";
        QTest::newRow("millis") << "2025-03-14T09:26:53.589";
        QTest::newRow("zero fraction") << "2025-03-14T09:26:53.000";
        QTest::newRow("micro only") << "2025-03-14T09:26:53.000001";
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const auto t = LocalTime::parseIso(text);
        QVERIFY(t.has_value());
        QCOMPARE(t->toIso(), text);
    }

    void acceptsOtherForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no fraction") << "2025-03-14T09:26:53" << "2025-03-14T09:26:53.000";
        QTest::newRow("space") << "2025-03-14 09:26:53.5" << "2025-03-14T09:26:53.500";
        // Extra digits are cut, not rounded: rounding .123456789 would give .123457.
        QTest::newRow("nanos cut") << "2025-03-14T09:26:53.123456789" << "2025-03-14T09:26:53.123456";
    }
    void acceptsOtherForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(LocalTime::parseIso(text)->toIso(), expected);
    }

    void rejectsGarbage()
    {
        QVERIFY(!LocalTime::parseIso("yesterday").has_value());
        QVERIFY(!LocalTime::parseIso("2025-13-40T00:00:00").has_value());
        QVERIFY(!LocalTime::parseIso("").has_value());
    }

    void instants()
    {
        const qint64 ms = 1710408413589LL;
        const LocalTime t = LocalTime::fromMSecsSinceEpoch(ms);
        QCOMPARE(t.msecsSinceEpoch(), ms);
        // The expected text comes from QDateTime in the local zone, so the test holds wherever it
        // runs.
        QCOMPARE(t.toIso(), QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-ddTHH:mm:ss.zzz"));
        const auto utc = LocalTime::parseIso("2024-03-14T09:26:53.589Z");
        QCOMPARE(utc->msecsSinceEpoch(), QDateTime(QDate(2024, 3, 14), QTime(9, 26, 53, 589), Qt::UTC).toMSecsSinceEpoch());
        // Times before 1970 give negative counts where the zone is UTC. Here that is -1
        // microsecond, which must split into -1 ms and 999 µs; truncating towards zero would give
        // 0 ms.
        QCOMPARE(LocalTime::parseIso("1969-12-31T23:59:59.999999")->toIso(), QString("1969-12-31T23:59:59.999999"));
    }

    void nowIsOrdered()
    {
        const LocalTime a = LocalTime::now();
        const LocalTime b = LocalTime::now();
        QVERIFY(a <= b);
        QVERIFY(LocalTime::parseIso(a.toIso()).value() == a);
    }
};

QTEST_GUILESS_MAIN(TestLocalTime)
#include "tst_local_time.moc"
