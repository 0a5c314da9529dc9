#include "chat_environment.h"

#if __has_include("account/auth_service.h")
#include "account/auth_service.h"
#define QUORLIN_HAS_ACCOUNT 1
#endif
#include "common/common_util.h"

#include <optional>

namespace {
std::optional<ChatEnvironment> &override()
{
    static std::optional<ChatEnvironment> env;
    return env;
}
} // namespace

ChatEnvironment ChatEnvironment::fromAccount()
{
    ChatEnvironment env;
#ifndef QUORLIN_HAS_ACCOUNT
    env.userId = []() { return QStringLiteral("0"); };
    env.deviceId = []() { return QString(); };
    env.token = []() { return QString(); };
    env.platform = []() { return QStringLiteral("Linux"); };
    env.appVersion = []() { return QStringLiteral(QUORLIN_VERSION); };
    return env;
#else
    env.userId = []() { return AuthService::instance()->getUserId(); };
    env.deviceId = []() { return AuthService::instance()->getDeviceId(); };
    env.token = []() { return AuthService::instance()->generateToken(); };
    env.platform = []() { return CommonUtil::getPlatform(); };
    env.appVersion = []() { return CommonUtil::getAppVersion(); };
    return env;
#endif
}

ChatEnvironment ChatEnvironment::current()
{
    if (override())
        return *override();
    return fromAccount();
}

void ChatEnvironment::setCurrent(const ChatEnvironment &environment)
{
    override() = environment;
}

void ChatEnvironment::restoreDefault()
{
    override().reset();
}
