#pragma once
// Attachment: a picture or a text file sent with a question. It is stored in the question's
// message under "attachments" (the message's "content" stays the text the user typed), so a
// notebook keeps its files in itself and a reader that knows nothing of attachments still
// reads the conversation. Pictures go to providers as their own content parts; text files go
// in as fenced blocks after the question's text.
//
// Stored form of one entry:
//   {"kind":"image","name":"photo.jpg","mime":"image/jpeg","data":"<base64>"}
//   {"kind":"text","name":"main.cpp","mime":"text/plain","text":"..."}
#include "catalogue/ai_model.h"
#include "common/quorlin_error.h"
#include "store/conversation_codec.h" // MessageKeys

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

struct Attachment {
    enum class Kind { Image, Text };
    Kind kind = Kind::Text;
    QString name;
    QString mime;
    QByteArray data; // a picture's encoded bytes
    QString text;    // a text file's content

    bool isImage() const { return kind == Kind::Image; }
    QByteArray base64() const { return data.toBase64(); }
    // "data:<mime>;base64,..." for the OpenAI-compatible image parts.
    QString dataUrl() const;

    nlohmann::ordered_json toJson() const;
    // Nothing for an entry that is not a well-formed attachment (it is then left out).
    static std::optional<Attachment> fromJson(const nlohmann::ordered_json &json);
    bool operator==(const Attachment &other) const = default;
};
using AttachmentList = QList<Attachment>;

// Why a file cannot be attached: the English text (message(), for the command line and the
// log) and the same as a translation key with its "@name"-style parameters, for the window.
class AttachmentRefusal : public QuorlinError {
public:
    using Params = QList<QPair<QString, QString>>;
    AttachmentRefusal(const QString &key, const Params &params, const QString &english)
        : QuorlinError(english), m_key(key), m_params(params) {}
    const QString &key() const noexcept { return m_key; }
    const Params &params() const noexcept { return m_params; }

private:
    QString m_key;
    Params m_params;
};

namespace Attachments {

inline constexpr const char *Key = MessageKeys::Attachments;
inline constexpr qint64 MaxTextBytes = 512 * 1024;       // one text file
inline constexpr qint64 MaxImageFileBytes = 64 * 1024 * 1024; // one picture file as read
inline constexpr int MaxPerMessage = 10;

// The attachments stored in a message's fields (none when the key is absent or malformed).
AttachmentList ofMessage(const nlohmann::ordered_json &fields);
nlohmann::ordered_json toJson(const AttachmentList &list);

// A text file from its bytes; fails (AttachmentRefusal) for a file over MaxTextBytes and for
// one that is not text (NUL bytes or invalid UTF-8).
Attachment textFile(const QString &name, const QByteArray &bytes);
// Reads a regular file of at most `maxBytes`; fails (AttachmentRefusal) naming the file.
QByteArray readFile(const QString &path, qint64 maxBytes);

// The question as a provider reads it: `text` followed by each text file as a fenced block
// with its file name. Pictures are left out (they travel as their own parts).
QString withTextFiles(const QString &text, const AttachmentList &list);
bool hasImages(const AttachmentList &list);
AttachmentList withoutImages(const AttachmentList &list);

// Whether a model takes pictures. The catalogue carries no capability data, so this goes
// by provider and by the model's name: Anthropic and Gemini models do; OpenAI-compatible
// models (OpenAI, OpenRouter, local servers) when their name is one of the known vision
// families; DeepSeek, Qwen and Workers AI models are sent text only.
bool acceptsImages(const AIModel &model);
bool acceptsImages(ModelType type, const QString &modelId);
// The message shown instead of sending pictures to a model that does not take them.
QString refusal(const AIModel &model);
// Fails (AttachmentRefusal) with refusal() when `list` holds pictures that `model` does not
// take, and when there are more than MaxPerMessage attachments.
void check(const AIModel &model, const AttachmentList &list);
// The refusal of more than MaxPerMessage files.
AttachmentRefusal tooMany();
// "12 KB", "3 MB": a size as the refusals name it.
QString sizeText(qint64 bytes);

} // namespace Attachments
