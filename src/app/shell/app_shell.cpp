#include "app_shell.h"

#include "common/install_defaults.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

AppShell *AppShell::instance()
{
    static AppShell *shell = new AppShell(qApp);
    return shell;
}

AppShell *AppShell::create(QQmlEngine *, QJSEngine *)
{
    AppShell *s = instance();
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

void AppShell::openHomePage()
{
    QDesktopServices::openUrl(QUrl(InstallDefaults::value(InstallDefaults::HomePageUrl)));
}

void AppShell::copyText(const QString &text)
{
    if (QClipboard *c = QGuiApplication::clipboard())
        c->setText(text);
}
