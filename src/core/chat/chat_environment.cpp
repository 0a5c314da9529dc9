/*
 * Chooses where the chat engine gets its account and platform values: the environment set by
 * setCurrent(), or else the account service. Each field is a function, so a value is fetched when
 * it is called, not when the environment is made.
 */
#include "chat_environment.h"

#include "account/auth_service.h"
#include "common/common_util.h"

#include <optional>

namespace {
// Created on first use, so it does not depend on the initialization order of other globals.
std::optional<ChatEnvironment> &override()
{
    static std::optional<ChatEnvironment> env;
    return env;
}
} // namespace

ChatEnvironment ChatEnvironment::fromAccount()
{
    ChatEnvironment env;
    env.userId = []() { return AuthService::instance()->getUserId(); };
    env.deviceId = []() { return AuthService::instance()->getDeviceId(); };
    env.token = []() { return AuthService::instance()->generateToken(); };
    env.platform = []() { return CommonUtil::getPlatform(); };
    env.appVersion = []() { return CommonUtil::getAppVersion(); };
    return env;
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
