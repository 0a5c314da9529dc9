// A chat file read as Markdown (the copy and export format): any text gives messages without
// a crash, and those messages written out and read again are the same messages under the
// same title.
#include "export/chat_markdown.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
bool sameMessage(const ChatMessage &a, const ChatMessage &b)
{
    return a.role() == b.role() && a.content() == b.content() && a.stringAt("modelName") == b.stringAt("modelName")
           && a.stringAt(MessageKeys::Reasoning) == b.stringAt(MessageKeys::Reasoning);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString title;
    const QList<ChatMessage> first = ChatMarkdown::read(text, &title);
    QString titleAgain;
    const QList<ChatMessage> again = ChatMarkdown::read(ChatMarkdown::write(title, first), &titleAgain);
    if (titleAgain != title || again.size() != first.size())
        std::abort();
    for (qsizetype i = 0; i < first.size(); ++i)
        if (!sameMessage(first[i], again[i]))
            std::abort();
    (void)ChatMarkdown::fileNameFor(title, QStringLiteral("md"));
    return 0;
}
