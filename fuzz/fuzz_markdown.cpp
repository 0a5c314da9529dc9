// libFuzzer target: Markdown text -> span tree, parsed whole and streamed in pieces.
// The first byte picks the piece size; the rest is the text. Every span node's style and text
// are read; the streamed tree must read as the whole parse does.
#include "markdown/markdown_generator.h"
#include "markdown/markdown_stream.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Reads every node of a tree without recursion; returns its plain text.
QString touch(const SpanNode &root)
{
    std::vector<const SpanNode *> pending{&root};
    while (!pending.empty()) {
        const SpanNode *n = pending.back();
        pending.pop_back();
        (void)n->style();
        if (const auto *t = n->as<TextNode>())
            (void)t->runStyle();
        if (const auto *l = n->as<ListNode>())
            (void)l->depth();
        if (n->isElement())
            for (const auto &c : static_cast<const ElementNode &>(*n).children())
                pending.push_back(c.get());
    }
    return spanPlainText(root);
}

QString touchAll(const std::vector<MarkdownRoot> &roots)
{
    QString out;
    for (const auto &r : roots)
        out += touch(*r.node);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 512 * 1024)
        return 0;
    const int piece = 1 + data[0] % 97;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    static const MarkdownConfig config = MarkdownConfig::conversationConfig();

    const QString whole = touchAll(MarkdownGenerator().buildRoots(text, config));

    MarkdownStream stream(config);
    for (qsizetype end = 0; end < text.size();) {
        end = qMin(text.size(), end + piece);
        stream.setText(text.left(end));
        touchAll(stream.roots());
    }
    if (touchAll(stream.roots()) != whole)
        abort(); // the streamed tree differs from the whole parse
    return 0;
}
