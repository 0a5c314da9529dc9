/*
 * Scans text one line at a time and turns it into a flat list of leaf nodes for diffs and
 * Dockerfiles. highlight() resolves the language through the alias table and picks one of two
 * scanners, which both get their lines from forEachLine and emit through append. Joined in order,
 * the nodes give back the input exactly, line breaks included, and a change to a scanner must keep
 * that. What carries over from one line to the next lives in the locals of dockerfile, so calls
 * share nothing but the constant tables.
 */
#include "line_highlighter.h"

#include <QHash>
#include <QSet>

namespace line_highlighter {

namespace {

HiNode leaf(const QString &text, const QString &cls = {})
{
    HiNode n;
    n.text = text;
    n.className = cls;
    return n;
}

// Skips empty text and joins unclassed text to an unclassed leaf before it, so a plain line and
// its break become one node. Classed pieces are not joined: two "addition" lines stay separate,
// with the break between them.
void append(QList<HiNode> &out, const QString &text, const QString &cls = {})
{
    if (text.isEmpty())
        return;
    if (cls.isEmpty() && !out.isEmpty() && out.last().className.isEmpty() && out.last().isLeaf()) {
        out.last().text += text; // plain text stays one run
        return;
    }
    out.append(leaf(text, cls));
}

// The line (without its break) and the break after it, in order.
template <typename F> void forEachLine(const QString &code, F &&f)
{
    // For "a\r\nb" the first pass has end = 1 and next = 3, so the pair goes out as one break. A
    // last line without a break gets an empty one, and text that ends in a break yields no further
    // empty line, because at then equals the size.
    qsizetype at = 0;
    while (at < code.size()) {
        qsizetype end = at;
        while (end < code.size() && code[end] != u'\n' && code[end] != u'\r')
            ++end;
        qsizetype next = end;
        if (next < code.size() && code[next] == u'\r')
            ++next;
        if (next < code.size() && code[next] == u'\n' && (next == end || code[end] == u'\r'))
            ++next;
        f(QStringView(code).mid(at, end - at).toString(), QStringView(code).mid(end, next - end).toString());
        at = next;
    }
}

QList<HiNode> diff(const QString &code)
{
    QList<HiNode> out;
    forEachLine(code, [&](const QString &line, const QString &lineBreak) {
        QString cls;
        // The file headers must be tested before the single characters: "+++ b/x" also starts with
        // '+' and would otherwise become an addition. The '>' and '<' further down are the line
        // marks of the classic diff format.
        if (line.startsWith(QLatin1String("+++")) || line.startsWith(QLatin1String("---"))
            || line.startsWith(QLatin1String("diff ")) || line.startsWith(QLatin1String("index "))
            || line.startsWith(QLatin1String("Index: ")) || line.startsWith(QLatin1String("===")))
            cls = QStringLiteral("comment");
        else if (line.startsWith(QLatin1String("@@")))
            cls = QStringLiteral("meta");
        else if (line.startsWith(u'+') || line.startsWith(u'>'))
            cls = QStringLiteral("addition");
        else if (line.startsWith(u'-') || line.startsWith(u'<'))
            cls = QStringLiteral("deletion");
        append(out, line, cls);
        // Goes out without a class, so the class of a coloured line ends before its break.
        append(out, lineBreak);
    });
    return out;
}

// Held in upper case; dockerfile() converts a word before looking it up, so "from" is found too.
const QSet<QString> &dockerInstructions()
{
    static const QSet<QString> set = {
        QStringLiteral("FROM"),       QStringLiteral("RUN"),         QStringLiteral("CMD"),
        QStringLiteral("LABEL"),      QStringLiteral("MAINTAINER"),  QStringLiteral("EXPOSE"),
        QStringLiteral("ENV"),        QStringLiteral("ADD"),         QStringLiteral("COPY"),
        QStringLiteral("ENTRYPOINT"), QStringLiteral("VOLUME"),      QStringLiteral("USER"),
        QStringLiteral("WORKDIR"),    QStringLiteral("ARG"),         QStringLiteral("ONBUILD"),
        QStringLiteral("STOPSIGNAL"), QStringLiteral("HEALTHCHECK"), QStringLiteral("SHELL"),
    };
    return set;
}

// The arguments of an instruction: strings, $variables, numbers, the AS of FROM, flags.
void dockerArguments(QList<HiNode> &out, const QString &text, bool from)
{
    qsizetype i = 0;
    QString plain;
    // Must run before any classed piece is appended, or the plain text collected so far would come
    // out after it.
    auto flush = [&] {
        append(out, plain);
        plain.clear();
    };
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] != c) {
                // A backslash escapes the next character in double quotes only; a single-quoted
                // string ends at the next single quote.
                if (text[j] == u'\\' && c == u'"')
                    ++j;
                ++j;
            }
            // Takes in the closing quote. The limit covers a string left open, and a backslash at
            // the very end, which moves j past the text.
            j = std::min(j + 1, text.size());
            flush();
            append(out, text.mid(i, j - i), QStringLiteral("string"));
            i = j;
            continue;
        }
        // A '$' before anything else, such as a digit or a blank, falls through and stays plain.
        if (c == u'$' && i + 1 < text.size() && (text[i + 1] == u'{' || text[i + 1].isLetter() || text[i + 1] == u'_')) {
            qsizetype j = i + 1;
            if (text[j] == u'{') {
                // "${A:-x}" becomes one variable up to the first brace; without a closing brace
                // the rest of the text belongs to it.
                const qsizetype close = text.indexOf(u'}', j);
                j = close < 0 ? text.size() : close + 1;
            } else {
                while (j < text.size() && (text[j].isLetterOrNumber() || text[j] == u'_'))
                    ++j;
            }
            flush();
            append(out, text.mid(i, j - i), QStringLiteral("variable"));
            i = j;
            continue;
        }
        // Words count only at the start or after a blank, so the digits in ":80" stay plain.
        const bool wordStart = i == 0 || text[i - 1].isSpace();
        if (wordStart && (c.isLetterOrNumber() || c == u'-')) {
            qsizetype j = i;
            // Stops at quotes and '$' to hand them back to the branches above: --label="x" gives
            // the attribute "--label", a plain "=" and the string.
            while (j < text.size() && !text[j].isSpace() && text[j] != u'"' && text[j] != u'\'' && text[j] != u'$')
                ++j;
            const QString word = text.mid(i, j - i);
            bool number = !word.isEmpty();
            for (const QChar ch : word)
                number = number && (ch.isDigit() || ch == u'/');
            // False when a quote or '$' cut the word short, so the 3 in "3$X" is not taken for a
            // number.
            const bool wordEnds = j >= text.size() || text[j].isSpace();
            if (wordEnds && from && word.compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0) {
                flush();
                append(out, word, QStringLiteral("keyword"));
            } else if (wordEnds && number) {
                flush();
                append(out, word, QStringLiteral("number"));
            } else if (word.startsWith(QLatin1String("--"))) {
                const qsizetype eq = word.indexOf(u'=');
                flush();
                append(out, eq < 0 ? word : word.left(eq), QStringLiteral("attribute"));
                plain += eq < 0 ? QString() : word.mid(eq);
            } else {
                plain += word;
            }
            i = j;
            continue;
        }
        plain += c;
        ++i;
    }
    flush();
}

QList<HiNode> dockerfile(const QString &code)
{
    QList<HiNode> out;
    bool continued = false; // the line before ended with a backslash
    bool from = false;
    forEachLine(code, [&](const QString &line, const QString &lineBreak) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'#')) {
            append(out, line, QStringLiteral("comment"));
            append(out, lineBreak);
            // Returns before continued is recalculated, which keeps its value for the line after
            // the comment.
            return; // comments do not end a continued instruction
        }
        qsizetype i = 0;
        while (i < line.size() && line[i].isSpace())
            ++i;
        append(out, line.left(i));
        // The first word is an instruction only on a line that starts one. On a continued line,
        // from also keeps its value, so an "AS" there is still a keyword after FROM.
        if (!continued) {
            qsizetype j = i;
            while (j < line.size() && line[j].isLetter())
                ++j;
            const QString word = line.mid(i, j - i);
            from = false;
            // An unknown word leaves i where it is, and dockerArguments then scans it with the
            // rest of the line.
            if (dockerInstructions().contains(word.toUpper())) {
                append(out, word, QStringLiteral("keyword"));
                from = word.compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0;
                i = j;
            }
        }
        dockerArguments(out, line.mid(i), from);
        // Uses the trimmed line, so blanks after the backslash do not end the instruction.
        continued = trimmed.endsWith(u'\\');
        append(out, lineBreak);
    });
    return out;
}

const QHash<QString, QString> &aliases()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("diff"), QStringLiteral("diff")},
        {QStringLiteral("patch"), QStringLiteral("diff")},
        {QStringLiteral("udiff"), QStringLiteral("diff")},
        {QStringLiteral("dockerfile"), QStringLiteral("dockerfile")},
        {QStringLiteral("docker"), QStringLiteral("dockerfile")},
        {QStringLiteral("containerfile"), QStringLiteral("dockerfile")},
    };
    return table;
}

} // namespace

QString canonical(const QString &language)
{
    return aliases().value(language.trimmed().toLower());
}

QStringList languages()
{
    return {QStringLiteral("diff"), QStringLiteral("dockerfile")};
}

QList<HiNode> highlight(const QString &code, const QString &language)
{
    const QString name = canonical(language);
    if (name == QLatin1String("diff"))
        return diff(code);
    if (name == QLatin1String("dockerfile"))
        return dockerfile(code);
    // Neither scanner applies, so the whole text comes back as one unclassed leaf.
    return {leaf(code)};
}

} // namespace line_highlighter
