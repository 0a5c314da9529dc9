/*
 * Carries requests from the views to Qt's desktop services and starts the account service as an
 * asynchronous chain of continuations.
 */
#include "app_shell.h"

#include "account/auth_service.h"
#include "account/device_service.h"
#include "common/cancelled_as_failure.h"
#include "common/install_defaults.h"
#include "i18n/translation_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "common/quorlin_error.h"

AppShell *AppShell::instance()
{
    static AppShell *shell = new AppShell(qApp);
    return shell;
}

AppShell *AppShell::create(QQmlEngine *, QJSEngine *)
{
    AppShell *s = instance();
    // An object without a parent may be claimed by the QML engine, and this mark keeps the shared
    // shell out of its garbage collection.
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

void AppShell::initializeAccount()
{
    AuthService *auth = AuthService::instance();
    auth->setTranslator([](const QString &key) { return TranslationService::instance()->translate(key); });
    auth->initialize()
        .then(this, [auth]() {
            // The sign-in state is read here because initialize() has finished by now. When it
            // fails, this step is skipped and control passes to the handlers below.
            if (!auth->isAuthenticated())
                DeviceService::recordAccessOnce();
        })
        .onCanceled(CancelledAsFailure<void>())
        .onFailed(this, [](const QuorlinError &e) {
            qWarning().noquote() << "Account service could not start:" << e.message();
        });
}
