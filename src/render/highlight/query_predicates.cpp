/*
 * Turns the predicates of a tree-sitter query pattern into QueryPredicate values and tests matches
 * against them. compilePredicates does the costly part once: it decodes the steps, converts Lua
 * patterns and compiles regular expressions. predicatesHold then only cuts the captured text out
 * of the source and compares it. Predicates and match must come from the same query, because
 * capture ids are indexes into it, and the text must be the one that was parsed, because node
 * offsets are turned into string positions.
 */
#include "query_predicates.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHighlight)

namespace {

QString stringValue(const TSQuery *query, uint32_t id)
{
    uint32_t len = 0;
    const char *s = ts_query_string_value_for_id(query, id, &len);
    return QString::fromUtf8(s, len);
}

} // namespace

// Copies the pattern character by character, replacing only what Lua writes differently:
// "^%u[%w_]*$" becomes "^[A-Z][A-Za-z0-9_]*$". inSet records whether the position is between '['
// and ']', where classes need no brackets of their own.
QString luaPatternToRegex(const QString &pattern)
{
    // Lua classes; the same body serves inside and outside a set ("[%w_]").
    auto classBody = [](QChar k) -> QString {
        // Returns the body without brackets. The "[:punct:]" and "[:cntrl:]" forms are valid only
        // inside a set, and the caller's brackets provide one.
        switch (k.unicode()) {
        case 'a': return QStringLiteral("A-Za-z");
        case 'd': return QStringLiteral("0-9");
        case 'l': return QStringLiteral("a-z");
        case 'u': return QStringLiteral("A-Z");
        case 's': return QStringLiteral("\\s");
        case 'w': return QStringLiteral("A-Za-z0-9");
        case 'x': return QStringLiteral("A-Fa-f0-9");
        case 'p': return QStringLiteral("[:punct:]");
        case 'c': return QStringLiteral("[:cntrl:]");
        default: return {};
        }
    };
    QString out;
    bool inSet = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // Comes before the set test, so "%]" inside a set is an escaped bracket and does not close
        // it. A letter without a class, or a sign as in "%.", is escaped as a literal; a '%' at
        // the very end is copied as it is.
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar k = pattern[++i];
            const QString body = classBody(k.toLower());
            if (body.isEmpty())
                out += QRegularExpression::escape(QString(k));
            else if (inSet)
                out += body;  // a negated class inside a set is rare: taken as positive
            else if (k.isUpper())
                out += QStringLiteral("[^") + body + u']';
            else
                out += u'[' + body + u']';
        } else if (inSet) {
            // Within a set a backslash is an ordinary character in Lua but an escape in a regular
            // expression, so it is doubled.
            if (c == u']')
                inSet = false;
            else if (c == u'\\')
                out += u'\\';
            out += c;
        } else if (c == u'[') {
            inSet = true;
            out += c;
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^')
                out += pattern[++i];
        } else if (c == u'-' && i > 0) {
            // "a-b" becomes "a*?b". A hyphen in a set, as in "[a-z]", was handled above and stays
            // a range.
            out += QStringLiteral("*?");  // lazy repetition
        } else if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<QueryPredicate> compilePredicates(const TSQuery *query, uint32_t pattern)
{
    std::vector<QueryPredicate> result;
    uint32_t count = 0;
    const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(query, pattern, &count);
    uint32_t i = 0;
    // The steps of all predicates lie in one array, each predicate closed by a Done step. For #eq?
    // @a "x" they are name, capture, string, Done: end = 3, argc = 2, and the next predicate
    // starts at 4.
    while (i < count) {
        uint32_t end = i;
        while (end < count && steps[end].type != TSQueryPredicateStepTypeDone)
            ++end;
        // steps[i] is the name, steps[i+1 .. end) the arguments
        if (end > i && steps[i].type == TSQueryPredicateStepTypeString) {
            QString name = stringValue(query, steps[i].value_id);
            const uint32_t argc = end - i - 1;
            const TSQueryPredicateStep *args = steps + i + 1;
            QueryPredicate p;
            bool use = true;
            bool negated = false;
            // Removing the prefix lets both forms share the branches below. "is-not?" does not
            // start with "not-" and ends up in the last branch, where it is left out.
            if (name.startsWith(QLatin1String("not-"))) {
                negated = true;
                name = name.mid(4);
            }
            p.negated = negated;
            if (argc >= 1 && args[0].type == TSQueryPredicateStepTypeCapture)
                p.capture = args[0].value_id;
            if (name == QLatin1String("eq?") && argc == 2
                && args[0].type == TSQueryPredicateStepTypeCapture) {
                p.kind = QueryPredicate::Eq;
                if (args[1].type == TSQueryPredicateStepTypeCapture) {
                    p.otherIsCapture = true;
                    p.otherCapture = args[1].value_id;
                } else {
                    p.values = {stringValue(query, args[1].value_id)};
                }
            } else if (name == QLatin1String("any-of?") && argc >= 1
                       && args[0].type == TSQueryPredicateStepTypeCapture) {
                p.kind = QueryPredicate::AnyOf;
                // Starts at 1 because argument 0 is the capture.
                for (uint32_t a = 1; a < argc; ++a)
                    p.values.append(stringValue(query, args[a].value_id));
            } else if ((name == QLatin1String("match?") || name == QLatin1String("vim-match?")
                        || name == QLatin1String("lua-match?"))
                       && argc == 2 && args[0].type == TSQueryPredicateStepTypeCapture
                       && args[1].type == TSQueryPredicateStepTypeString) {
                p.kind = QueryPredicate::Match;
                // Hides the parameter of the same name, which is the index of the query pattern.
                QString pattern = stringValue(query, args[1].value_id);
                // Lua classes ("%d") turn up in some grammars' #match? patterns too; in a
                // regular expression they could only be meant that way.
                static const QRegularExpression luaClass(QStringLiteral("%[adlsuwxp]"));
                if (name == QLatin1String("lua-match?") || pattern.contains(luaClass))
                    pattern = luaPatternToRegex(pattern);
                p.regex = QRegularExpression(pattern);
                if (!p.regex.isValid()) {
                    qCWarning(lcHighlight).noquote()
                        << "Highlight pattern with an unusable regular expression:" << pattern;
                    p.kind = QueryPredicate::Never;
                    // Without this, a "not-" predicate with a bad expression would hold for every
                    // match instead of none.
                    p.negated = false;
                } else {
                    // Compiles the expression now rather than during matching.
                    p.regex.optimize();
                }
            } else if (name == QLatin1String("is?")) {
                p.kind = QueryPredicate::Never;  // no scope tracking: never "local"
                p.negated = negated;
            } else {
                use = false;  // is-not?, directives (set!, ...) and unknown predicates
            }
            if (use)
                result.push_back(std::move(p));
        }
        i = end + 1;
    }
    return result;
}

namespace {

// The texts of every node the match captured under one capture id.
template <typename F>
bool forEachCaptured(const TSQueryMatch &match, uint32_t capture, const QString &text, F &&f)
{
    // The result is true only if the capture occurs and f accepts each of its nodes. A repeated
    // capture can have several, and the first refusal ends the loop.
    bool any = false;
    for (uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index != capture)
            continue;
        any = true;
        const TSNode node = match.captures[i].node;
        // Offsets are in bytes and a UTF-16 unit has two: bytes 8 to 14 are positions 4 to 7, a
        // piece of length 3.
        const qsizetype start = ts_node_start_byte(node) / 2;
        const qsizetype end = ts_node_end_byte(node) / 2;
        if (!f(QStringView(text).mid(start, end - start)))
            return false;
    }
    return any;
}

bool holds(const QueryPredicate &p, const TSQueryMatch &match, const QString &text)
{
    switch (p.kind) {
    case QueryPredicate::Never:
        return false;
    case QueryPredicate::Eq:
        if (p.otherIsCapture) {
            // If the other capture has several nodes, the last one is compared. The view points
            // into text, so nothing is copied.
            QStringView other;
            bool found = forEachCaptured(match, p.otherCapture, text, [&](QStringView v) {
                other = v;
                return true;
            });
            if (!found)
                return false;
            return forEachCaptured(match, p.capture, text,
                                   [&](QStringView v) { return v == other; });
        }
        // front() is valid here because compilePredicates stores exactly one value for an Eq with
        // a literal.
        return forEachCaptured(match, p.capture, text,
                               [&](QStringView v) { return v == p.values.front(); });
    case QueryPredicate::AnyOf:
        return forEachCaptured(match, p.capture, text, [&](QStringView v) {
            for (const QString &s : p.values) {
                if (v == s)
                    return true;
            }
            return false;
        });
    case QueryPredicate::Match:
        return forEachCaptured(match, p.capture, text, [&](QStringView v) {
            // Searches anywhere in the captured text; a pattern that must cover all of it needs
            // its own '^' and '$'.
            return p.regex.match(v).hasMatch();
        });
    }
    return false;
}

} // namespace

// An empty list holds, so a pattern without predicates accepts its matches.
bool predicatesHold(const std::vector<QueryPredicate> &predicates, const TSQueryMatch &match,
                    const QString &text)
{
    for (const QueryPredicate &p : predicates) {
        // Handled before the capture test, because the answer does not depend on any captured
        // text.
        if (p.kind == QueryPredicate::Never) {
            if (!p.negated)
                return false;
            continue;
        }
        // A capture missing from the match (an optional part) does not hold either way.
        bool present = false;
        for (uint16_t i = 0; i < match.capture_count; ++i)
            present = present || match.captures[i].index == p.capture;
        // Such a predicate is passed over and does not restrict the match. Without this step
        // holds() would return false for lack of nodes, which would reject the match for a plain
        // predicate and accept it for a negated one.
        if (!present)
            continue;
        // With several nodes under one capture, a negated predicate rejects the match only if all
        // of them satisfy the plain form.
        if (holds(p, match, text) == p.negated)
            return false;
    }
    return true;
}
