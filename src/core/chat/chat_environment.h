#pragma once
// What the chat engine needs from the rest of the program, behind one seam: the values
// of the proxy route (user, device, daily token) and the platform facts. The default
// answers come from the account service; tests put in their own.
#include <QString>
#include <functional>

struct ChatEnvironment {
    std::function<QString()> userId;     // the signed-in user's id, "0" when nobody is
    std::function<QString()> deviceId;   // this computer's identifier
    std::function<QString()> token;      // the daily request token
    std::function<QString()> platform;   // "macOS", "Linux"
    std::function<QString()> appVersion; // the installed version

    // The program's own answers.
    static ChatEnvironment fromAccount();
    // The environment used by new chat processes and dispatchers; tests replace it (an
    // empty optional restores fromAccount()).
    static ChatEnvironment current();
    static void setCurrent(const ChatEnvironment &environment);
    static void restoreDefault();
};
