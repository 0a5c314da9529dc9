#include "markdown_segment.h"

#include "markdown/markdown_image_loader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>

MarkdownSegment::MarkdownSegment(bool isCode, const MarkdownRenderer *renderer, QObject *parent)
    : QObject(parent), m_isCode(isCode), m_renderer(renderer)
{
    connect(&MarkdownImageLoader::instance(), &MarkdownImageLoader::finished, this,
            [this](const QString &src) {
                if (m_images.contains(src))
                    applyImage(src);
            });
}

MarkdownSegment::~MarkdownSegment() = default;

QString MarkdownSegment::language() const
{
    if (!m_isCode || m_roots.empty())
        return {};
    const CodeBlockNode *b = MarkdownRenderer::codeBlockOf(*m_roots.front());
    return b ? b->language().value_or(QString()) : QString();
}

QString MarkdownSegment::code() const
{
    if (!m_isCode || m_roots.empty())
        return {};
    const CodeBlockNode *b = MarkdownRenderer::codeBlockOf(*m_roots.front());
    return b ? b->text() : QString();
}

void MarkdownSegment::appendRoot(const SpanNode *root)
{
    m_roots.push_back(root);
    if (m_doc)
        renderFrom(int(m_roots.size()) - 1);
    if (m_isCode)
        Q_EMIT contentChanged();
}

void MarkdownSegment::truncateRoots(int from)
{
    if (from >= int(m_roots.size()))
        return;
    m_roots.erase(m_roots.begin() + from, m_roots.end());
    if (m_doc && !m_isCode) {
        if (from == 0) {
            m_doc->clear();
            m_renderer->prepareDocument(m_doc);
        } else {
            MarkdownRenderer::truncate(m_doc, m_starts.value(from));
        }
    }
    m_starts = m_starts.mid(0, from);
}

void MarkdownSegment::rebuild()
{
    if (!m_doc)
        return;
    m_starts.clear();
    m_doc->clear();
    renderFrom(0);
}

void MarkdownSegment::renderFrom(int index)
{
    if (m_isCode) {
        if (const CodeBlockNode *b = m_roots.empty() ? nullptr : MarkdownRenderer::codeBlockOf(*m_roots.front()))
            m_renderer->buildCodeDocument(m_doc, *b);
        return;
    }
    if (index == 0)
        m_renderer->prepareDocument(m_doc);
    MarkdownRenderer r = *m_renderer;
    r.onImage = [this](const QString &src) { onImage(src); };
    for (int i = index; i < int(m_roots.size()); ++i)
        m_starts.append(r.appendRoot(m_doc, *m_roots[size_t(i)]));
}

QTextDocument *MarkdownSegment::document()
{
    if (!m_doc) {
        m_own = std::make_unique<QTextDocument>();
        m_doc = m_own.get();
        m_starts.clear();
        renderFrom(0);
    }
    return m_doc;
}

void MarkdownSegment::attach(QQuickTextDocument *textDocument)
{
    if (!textDocument || !textDocument->textDocument())
        return;
    m_doc = textDocument->textDocument();
    m_own.reset();
    m_starts.clear();
    m_doc->clear();
    renderFrom(0);
}

void MarkdownSegment::onImage(const QString &src)
{
    m_images.insert(src);
    MarkdownImageLoader &loader = MarkdownImageLoader::instance();
    if (loader.isReady(src) || loader.hasFailed(src))
        applyImage(src);
    else
        loader.request(src);
}

void MarkdownSegment::applyImage(const QString &src)
{
    if (!m_doc)
        return;
    const MarkdownImageLoader &loader = MarkdownImageLoader::instance();
    const QUrl name = MarkdownResources::imageUrl(src);
    if (loader.isReady(src)) {
        m_doc->addResource(QTextDocument::ImageResource, name, loader.image(src));
    } else {
        // Find the alt text of (the first) use of this image.
        QString alt;
        for (QTextBlock b = m_doc->begin(); b.isValid() && alt.isNull(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.isImageFormat() && f.toImageFormat().name() == name.toString()) {
                    alt = f.toolTip();
                    break;
                }
            }
        m_doc->addResource(QTextDocument::ImageResource, name,
                           MarkdownImageLoader::brokenImage(alt, 16, m_renderer->theme().textColor));
    }
    m_doc->markContentsDirty(0, m_doc->characterCount());
}

QString MarkdownSegment::imageAt(int position)
{
    if (!m_doc)
        return {};
    for (int pos : {position, position - 1}) {
        if (pos < 0)
            continue;
        QTextCursor c(m_doc);
        c.setPosition(pos);
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        const QTextCharFormat f = c.charFormat();
        if (f.isImageFormat() && !f.isAnchor()) {
            const QString src = MarkdownResources::srcOf(QUrl(f.toImageFormat().name()));
            if (!src.isEmpty() && MarkdownImageLoader::instance().isReady(src))
                return src;
        }
    }
    return {};
}

void MarkdownSegment::copyCode() const
{
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setText(code());
}

void MarkdownSegment::updateDecorations()
{
    QVariantList out;
    if (m_doc && !m_isCode)
        for (const auto &d : MarkdownRenderer::decorations(m_doc))
            out.append(QVariantMap{{QStringLiteral("x"), d.rect.x()},
                                   {QStringLiteral("y"), d.rect.y()},
                                   {QStringLiteral("width"), d.rect.width()},
                                   {QStringLiteral("height"), d.rect.height()},
                                   {QStringLiteral("color"), d.color}});
    if (out != m_decorations) {
        m_decorations = out;
        Q_EMIT decorationsChanged();
    }
}
