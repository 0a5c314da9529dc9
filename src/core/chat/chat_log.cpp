/*
 * Defines the category under which the chat engine's log lines appear.
 */
#include "chat_log.h"

Q_LOGGING_CATEGORY(lcChat, "quorlin.chat")
