// One running app per user and data folder: a second start of the real program asks the
// running one to come to the front and ends; a name left over by a crashed process is
// taken over.
#include "shell/single_instance.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartOfTheProgramActivatesTheFirst()
    {
        QTemporaryDir home;
        const QString data = home.path() + QStringLiteral("/data");
        // the name the program takes for this user and data folder
        SingleInstance running(SingleInstance::serverNameFor(data + QStringLiteral("/quorlin")));
        QVERIFY(running.claim());
        QSignalSpy activated(&running, &SingleInstance::activationRequested);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUORLIN_APP_PATH), {});
        QVERIFY(second.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(activated.count(), 1);
    }

    void secondClaimInOneProcess()
    {
        const QString name = QStringLiteral("quorlin-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance first(name);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QVERIFY(first.claim());
        SingleInstance second(name);
        QVERIFY(!second.claim());
        QTRY_COMPARE(activated.count(), 1);
    }

    // A process killed while it ran leaves its socket file; the next start takes the name.
    void leftOverNameIsTakenOver()
    {
        const QString name = QStringLiteral("quorlin-stale-%1").arg(QCoreApplication::applicationPid());
        const QByteArray path = QDir(QDir::tempPath()).filePath(name).toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ::close(fd); // bound, never listening, never removed: as after a crash
        SingleInstance next(name);
        QVERIFY(next.claim());
        SingleInstance another(name);
        QVERIFY(!another.claim());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
