// A stored conversation as the chat process reads it from a notebook: any text, decoded
// to messages, encoded back, and the stored-time field read.
#include "common/quorlin_error.h"
#include "store/conversation_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QList<ChatMessage> messages = ConversationCodec::decode(text);
        for (const ChatMessage &m : messages) {
            (void)m.role();
            (void)m.content();
        }
        (void)ConversationCodec::encode(messages);
    } catch (const QuorlinError &) {
    }
    (void)ConversationCodec::parseUpdatedAt(text);
    return 0;
}
