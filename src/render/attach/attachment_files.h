#pragma once
// AttachmentFiles: turns what the user attaches (a file, pasted pixels) into an Attachment.
// Pictures are decoded with a pixel cap, turned upright, scaled down so their longest side is
// at most MaxSide and re-encoded when they are larger than a model needs or in a format the
// providers do not all read; a small JPEG, PNG, GIF or WebP is kept byte for byte. Any other
// file is read as a text file (Attachments::textFile).
#include "chat/attachment.h"

#include <QImage>
#include <QString>

namespace AttachmentFiles {

inline constexpr int MaxSide = 2048;
// A picture larger than this is refused unread. A format that decodes straight to the smaller
// size (JPEG) needs little memory for a large picture; any other is decoded whole first.
inline constexpr qint64 MaxPixels = 200'000'000;
inline constexpr qint64 MaxDecodedPixels = 40'000'000;
// A picture file this small is sent as it is, and no encoded picture is larger: its base64
// form then stays within 5 MB, the most Anthropic takes per picture.
inline constexpr qint64 KeepBytes = 3'900'000;
inline constexpr int JpegQuality = 85;

// The file at `path` as an attachment; fails (AttachmentRefusal) with a message naming the file.
Attachment load(const QString &path);
// A picture from its encoded bytes (`name` names it in messages and on its chip).
Attachment image(const QByteArray &bytes, const QString &name);
// Pixels from the clipboard.
Attachment image(const QImage &image, const QString &name);
// Whether `bytes` start like a picture format this build can read.
bool isImage(const QByteArray &bytes);

} // namespace AttachmentFiles
