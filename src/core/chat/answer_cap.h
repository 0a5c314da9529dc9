#pragma once
// AnswerCap: the longest answer the program keeps. A server that never stops (or sends
// hundreds of megabytes) would otherwise grow the answer, its store row and its views
// without bound. At the cap the answer ends normally with a note saying it was cut.
#include "chat/text_stream.h"

namespace AnswerCap {
// About 8 MB of text.
inline constexpr qsizetype MaxChars = qsizetype(8) << 20;
QString cutNote();
// A stream that passes on `source` up to `maxChars` characters; at the cap it delivers the
// note, ends, and cancels `source`.
TextStreamPtr limit(TextStreamPtr source, qsizetype maxChars = MaxChars);
} // namespace AnswerCap
