// The settings, notebooks and prompts folders are 0700 and their files 0600 whatever the
// umask, and folders and files left readable by older versions are tightened at start.
#include "common/file_privacy.h"
#include "prompts/prompt_store.h"
#include "settings/app_setting.h"
#include "store/database_service.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits of a path, or -1 if it can't be read. No expected mode equals -1, so a
// missing file fails the comparison instead of passing unnoticed.
int modeOf(const QString &path)
{
    struct stat st;
    // lstat describes a symbolic link itself, where stat would report the mode of the link's
    // target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask keeps the setuid, setgid and sticky bits along with the nine rwx bits, so a
    // comparison with 0700 also fails if one of those is set.
    return int(st.st_mode & 07777);
}

// Plants a file with an exact mode, making its parent folders first. A failed check in here marks
// the test as failed but returns only from this helper, so the caller runs on.
void writeFile(const QString &path, const QByteArray &data, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // The mode is set explicitly because the one a new file gets depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

class TestFilePrivacy : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> m_env;
    // The umask belongs to the whole process, so the old value is kept here for cleanup() to put
    // back.
    mode_t m_umask = 0;

    QString appData() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString configDir() const { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

private Q_SLOTS:
    void init()
    {
        // This comes before the environment is made, so that folders created from here on get no
        // help from the umask.
        m_umask = ::umask(0); // the most permissive: everything the program makes is 0666/0777
        m_env = std::make_unique<TestEnvironment>();
        AppSetting::setStoreFile(QString()); // the default file in the (test) config folder
    }
    void cleanup()
    {
        // The database service is a singleton that outlives each test, so it is reset while the
        // environment it worked in still exists.
        DatabaseService::instance().reset();
        m_env.reset();
        ::umask(m_umask);
    }

    void newSettingsAreOwnerOnly()
    {
        QVERIFY(AppSetting::setUserStringConfig("theme_scheme", "blue"));
        QCOMPARE(AppSetting::storeFile(), configDir() + "/settings.json");
        QCOMPARE(modeOf(configDir()), 0700);
        QCOMPARE(modeOf(AppSetting::storeFile()), 0600);
        // Every atomic rewrite keeps the mode.
        QVERIFY(AppSetting::setUserStringConfig("theme_scheme", "green"));
        QCOMPARE(modeOf(AppSetting::storeFile()), 0600);
    }

    void oldSettingsAreTightened()
    {
        writeFile(configDir() + "/settings.json", "{\"theme_scheme\": \"red\"}\n", 0644);
        writeFile(configDir() + "/settings.json.damaged-20250101", "{", 0664);
        QCOMPARE(::chmod(QFile::encodeName(configDir()).constData(), 0755), 0);
        // The files were planted behind the settings' back, so the store is set again before the
        // first read. Reading "red" shows that tightening left the content usable.
        AppSetting::setStoreFile(QString());
        QCOMPARE(AppSetting::getUserStringConfig("theme_scheme", ""), QString("red"));
        QCOMPARE(modeOf(configDir()), 0700);
        QCOMPARE(modeOf(configDir() + "/settings.json"), 0600);
        QCOMPARE(modeOf(configDir() + "/settings.json.damaged-20250101"), 0600);
    }

    void notebooksAreOwnerOnly()
    {
        // An older version's notebook, world-readable, with a journal beside it.
        const QString folder = appData() + "/quorlin/conversations";
        writeFile(folder + "/Old.covdata", QByteArray(), 0644);
        writeFile(folder + "/Old.covdata-wal", QByteArray(), 0666);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        // Folders above the notebooks count too: the loop below checks all three levels, from the
        // app data folder down to conversations.
        QCOMPARE(::chmod(QFile::encodeName(appData()).constData(), 0755), 0);

        DatabaseService &db = DatabaseService::instance();
        db.initialize();
        QCOMPARE(db.databaseFolder(), folder);
        db.createLocalNotebook("Default");
        for (const QString &dir : {appData(), appData() + "/quorlin", folder})
            QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(folder + "/Old.covdata"), 0600);
        QCOMPARE(modeOf(folder + "/Old.covdata-wal"), 0600);
        QCOMPARE(modeOf(folder + "/Default.covdata"), 0600);
        // Whatever SQLite left beside the new notebook (journals) took its mode.
        const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo &fi : entries)
            QVERIFY2(modeOf(fi.filePath()) == 0600, qPrintable(fi.fileName()));
    }

    void promptsAreOwnerOnly()
    {
        const QString dir = PromptStore::defaultDir();
        writeFile(dir + "/Old prompt.txt", "old", 0644);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
        PromptStore store;
        // The old file and the folder are checked before anything is saved, so loading alone has
        // to tighten them.
        store.load({}, QStringLiteral("Error: "));
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + "/Old prompt.txt"), 0600);
        const QString path = store.save("New prompt", "text");
        QCOMPARE(modeOf(path), 0600);
    }

    // A symbolic link in a private folder is never followed: what it points to keeps its mode.
    void linksAreLeftAlone()
    {
        const QString outside = m_env->path() + "/outside.txt";
        writeFile(outside, "x", 0644);
        const QString dir = m_env->path() + "/private";
        QVERIFY(FilePrivacy::makePrivateDir(dir));
        QVERIFY(QFile::link(outside, dir + "/link.txt"));
        // Both routes are tried, the sweep over the folder and a direct call on the link. A plain
        // chmod follows links, so using it on link.txt would turn outside.txt from 0644 into 0600.
        FilePrivacy::makeFilesPrivate(dir);
        FilePrivacy::makePrivateFile(dir + "/link.txt");
        QCOMPARE(modeOf(outside), 0644);
        QCOMPARE(modeOf(dir), 0700);
    }
};

QTEST_GUILESS_MAIN(TestFilePrivacy)
#include "tst_file_privacy.moc"
