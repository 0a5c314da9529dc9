#pragma once
// Log category of the chat engine: the chat process, the provider dispatch and the clients.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcChat)
