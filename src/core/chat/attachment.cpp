/*
 * Builds attachments from file bytes, carries them to and from a message's stored JSON, and fits
 * them to what a model can read. A file or model that does not suit is reported by throwing
 * AttachmentRefusal, while a malformed stored entry is skipped so that the rest of the message
 * still loads. Text files end up inside the question's text through withTextFiles(); pictures stay
 * separate, and check() decides whether the model may be sent them.
 */
#include "attachment.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QFile>

namespace {
using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string both give an empty string, so a caller that must
// refuse those cases has to test the key itself, as fromJson() does for "data" and "text".
QString textAt(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    const auto &s = it->get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The picture formats every provider here takes.
bool isSentImageMime(const QString &mime)
{
    return mime == QLatin1String("image/jpeg") || mime == QLatin1String("image/png")
        || mime == QLatin1String("image/gif") || mime == QLatin1String("image/webp");
}

using Refusal = AttachmentRefusal;
} // namespace

QString Attachment::dataUrl() const
{
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    return QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(base64());
}

Json Attachment::toJson() const
{
    Json j = Json::object();
    j["kind"] = isImage() ? "image" : "text";
    j["name"] = name.toStdString();
    j["mime"] = mime.toStdString();
    if (isImage())
        j["data"] = base64().toStdString();
    else
        j["text"] = text.toStdString();
    return j;
}

// The name may be missing for both kinds and the type for a text entry; they are then empty. A
// picture must have one of the four accepted types and a payload that decodes to at least one
// byte.
std::optional<Attachment> Attachment::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    Attachment a;
    const QString kind = textAt(json, "kind");
    a.name = textAt(json, "name");
    a.mime = textAt(json, "mime");
    if (kind == QLatin1String("image")) {
        a.kind = Kind::Image;
        const auto it = json.find("data");
        if (it == json.end() || !it->is_string() || !isSentImageMime(a.mime))
            return std::nullopt;
        const auto &s = it->get_ref<const std::string &>();
        // Without the abort option Qt skips invalid characters, and a damaged entry would come
        // back as different bytes instead of being rejected.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray(s.data(), qsizetype(s.size())),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return std::nullopt;
        a.data = decoded.decoded;
        return a;
    }
    if (kind == QLatin1String("text")) {
        const auto it = json.find("text");
        // Tested here because textAt() would turn a missing text into an empty one. An empty
        // string that is really stored is accepted, unlike an empty picture.
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        a.text = textAt(json, "text");
        return a;
    }
    return std::nullopt;
}

namespace Attachments {

// Whole units, rounded down: 524288 bytes give "512 KB", 1536 give "1 KB", and anything under 1024
// gives "0 KB".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024)
        return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
    return QString::number(bytes / 1024) + QStringLiteral(" KB");
}

AttachmentRefusal tooMany()
{
    return Refusal(QStringLiteral("aichatpage.attach.too_many"), {{QStringLiteral("count"), QString::number(MaxPerMessage)}},
                   QStringLiteral("At most %1 files can be attached to a question").arg(MaxPerMessage));
}

// Keeps the stored order but drops unreadable entries, so the list can be shorter than the stored
// array and positions in the two need not match.
AttachmentList ofMessage(const Json &fields)
{
    AttachmentList list;
    if (!fields.is_object())
        return list;
    const auto it = fields.find(Key);
    if (it == fields.end() || !it->is_array())
        return list;
    for (const Json &e : *it)
        if (auto a = Attachment::fromJson(e))
            list.append(std::move(*a));
    return list;
}

Json toJson(const AttachmentList &list)
{
    Json arr = Json::array();
    for (const Attachment &a : list)
        arr.push_back(a.toJson());
    return arr;
}

Attachment textFile(const QString &name, const QByteArray &bytes)
{
    // The size is tested before decoding, so an oversized file costs no conversion. Exactly
    // MaxTextBytes is still accepted.
    if (bytes.size() > MaxTextBytes)
        throw Refusal(QStringLiteral("aichatpage.attach.text_too_large"),
                      {{QStringLiteral("name"), name}, {QStringLiteral("size"), sizeText(MaxTextBytes)}},
                      name + QStringLiteral(" is larger than ") + sizeText(MaxTextBytes)
                          + QStringLiteral("; attach a smaller text file"));
    // Stateless makes a character cut off at the end of the bytes count as an error instead of
    // being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to the string, so hasError() must be
    // asked after this line.
    QString text = decoder.decode(bytes);
    // A NUL byte is valid UTF-8 and the decoder lets it through, so it needs its own test.
    if (decoder.hasError() || bytes.contains('\0'))
        throw Refusal(QStringLiteral("aichatpage.attach.not_text"), {{QStringLiteral("name"), name}},
                      name + QStringLiteral(" is not a text file; attach text files (UTF-8) or pictures"));
    // A leading byte order mark must not become part of the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Attachment a;
    a.kind = Attachment::Kind::Text;
    a.name = name;
    a.mime = QStringLiteral("text/plain");
    a.text = text;
    return a;
}

QByteArray readFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    const auto tooLarge = [&]() {
        return Refusal(QStringLiteral("aichatpage.attach.file_too_large"),
                       {{QStringLiteral("name"), info.fileName()}, {QStringLiteral("size"), sizeText(maxBytes)}},
                       info.fileName() + QStringLiteral(" is larger than ") + sizeText(maxBytes));
    };
    if (!info.exists())
        throw Refusal(QStringLiteral("aichatpage.attach.no_file"), {{QStringLiteral("path"), path}},
                      QStringLiteral("No such file: ") + path);
    // a FIFO or a device would block or never end
    if (!info.isFile())
        throw Refusal(QStringLiteral("aichatpage.attach.not_regular"), {{QStringLiteral("path"), path}},
                      QStringLiteral("Not a regular file: ") + path);
    // An early refusal that avoids reading a file already known to be too large; the test after
    // the read is the one that enforces the limit.
    if (info.size() > maxBytes)
        throw tooLarge();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Refusal(QStringLiteral("aichatpage.attach.cannot_read"), {{QStringLiteral("path"), path}},
                      QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    // the file may have grown since it was measured
    QByteArray bytes = file.read(maxBytes + 1);
    // The one extra byte asked for reveals growth: a file of exactly maxBytes passes, one byte
    // more is refused.
    if (bytes.size() > maxBytes)
        throw tooLarge();
    return bytes;
}

QString withTextFiles(const QString &text, const AttachmentList &list)
{
    QString out = text;
    for (const Attachment &a : list) {
        if (a.isImage())
            continue;
        // a fence longer than any run of backticks inside the file
        int longest = 0;
        int run = 0;
        for (const QChar c : a.text) {
            run = c == QLatin1Char('`') ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // A file whose longest run is three backticks gets a fence of four, so nothing in it can
        // close the block early. With no run longer than two the usual three are used.
        const QString fence(std::max(3, longest + 1), QLatin1Char('`'));
        QString name = a.name;
        // A line break in the name would split the heading line above the fence.
        name.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The suffix serves as the block's language tag: "main.CPP" gives "cpp", and a name
        // without one leaves the fence bare.
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (!out.isEmpty())
            out += QStringLiteral("\n\n");
        out += name + QStringLiteral(":\n") + fence + suffix + QLatin1Char('\n') + a.text;
        // The closing fence must stand at the start of its own line to end the block.
        if (!a.text.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += fence;
    }
    return out;
}

bool hasImages(const AttachmentList &list)
{
    return std::any_of(list.begin(), list.end(), [](const Attachment &a) { return a.isImage(); });
}

AttachmentList withoutImages(const AttachmentList &list)
{
    AttachmentList out;
    for (const Attachment &a : list)
        if (!a.isImage())
            out.append(a);
    return out;
}

bool acceptsImages(ModelType type, const QString &modelId)
{
    // Providers with one answer for their models return here; only openai and openrouter go on to
    // the name test below.
    switch (type) {
    case ModelType::claude:
        // every Claude model since the third generation
        return !modelId.contains(QRegularExpression(QStringLiteral("claude-(instant|2)"),
                                                    QRegularExpression::CaseInsensitiveOption));
    case ModelType::gemini:
        return true;
    case ModelType::qwen:
    case ModelType::cloudflare:
    case ModelType::deepseek:
        return false;
    case ModelType::openai:
    case ModelType::openrouter:
        break;
    }
    // OpenRouter names carry the maker ("openai/gpt-4o"); local servers their own tags
    // ("llava:13b", "qwen2.5vl:7b", "gemma3:4b").
    static const QRegularExpression vision(
        QStringLiteral("gpt-4o|gpt-4\\.1|gpt-4-turbo|gpt-4-vision|gpt-5|chatgpt-4o|(^|/)o(1|3|4-mini)($|-(?!mini))"
                       "|claude-(3|sonnet|opus|haiku)|claude-[4-9]|gemini|gemma-?3|llava|bakllava|vision|pixtral"
                       "|moondream|minicpm-?v|[-.0-9]vl\\b|-vl|llama-?4|mistral-(small|medium)-?3|grok-(2-vision|4)"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern may match anywhere in the name, in either case. "openai/o3" matches, but
    // "o3-mini" does not, since the lookahead rejects "-mini" after o1 and o3, while "o4-mini" is
    // listed itself.
    return modelId.contains(vision);
}

bool acceptsImages(const AIModel &model)
{
    return acceptsImages(model.type(), model.modelId());
}

QString refusal(const AIModel &model)
{
    const QString name = model.productName().isEmpty() ? model.modelId() : model.productName();
    return name + QStringLiteral(" does not take pictures; choose a model that does, or remove the pictures");
}

// ChatProcess::ask() calls this before it adds the question to the conversation, so a refusal
// leaves no question or empty answer behind. Exactly MaxPerMessage attachments pass.
void check(const AIModel &model, const AttachmentList &list)
{
    if (list.size() > MaxPerMessage)
        throw tooMany();
    if (hasImages(list) && !acceptsImages(model))
        throw Refusal(QStringLiteral("aichatpage.attach.no_pictures"),
                      {{QStringLiteral("model"), model.productName().isEmpty() ? model.modelId() : model.productName()}},
                      refusal(model));
}

} // namespace Attachments
