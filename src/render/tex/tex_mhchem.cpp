/*
 * Turns chemistry notation such as 2H2 + O2 -> 2H2O into TeX math source in one left-to-right
 * pass. mhchemToTex builds a Chem on the input and calls run, which appends to its output while
 * moving the cursor i forward. What a character means depends on two flags about what came just
 * before it, so a 2 can be a coefficient, a subscript or part of a charge. Braced groups recurse
 * on the same text and cursor, while arrow texts get a Chem of their own. Errors travel as
 * ChemError, which mhchemToTex turns into a false result.
 */
#include "tex_mhchem.h"

#include <QStringList>

namespace tex {

namespace {

struct ChemError {
    QString message;
};

class Chem {
public:
    // Only a reference is kept, so the source string must outlive this object.
    explicit Chem(const QString &src) : s(src) {}

    // With inBraces the run stops at the closing brace without stepping over it; the caller checks
    // for it and consumes it. Depth counts nested groups and arrow texts alike, and levels 0 to 16
    // are accepted, which bounds the recursion.
    QString run(int depth = 0, bool inBraces = false)
    {
        if (depth > 16)
            throw ChemError{QStringLiteral("\\ce nested too deeply")};
        QString out;
        // True where a new term may begin: at the start, after a space or an arrow, and after an
        // adduct dot. While it is true, afterFormula is false.
        bool termStart = true;
        bool afterFormula = false; // the last thing written was a formula part (counts follow it)
        while (i < s.size()) {
            const QChar c = s[i];
            if (c.isSpace()) {
                ++i;
                termStart = true;
                afterFormula = false;
                continue;
            }
            if (c == u'}' && inBraces)
                return out;
            // Arrows are tried before the sign and bond branches, which would split the -> in A->B
            // into a bond and a stray >.
            if (const QString arrow = readArrow(depth); !arrow.isEmpty()) {
                out += QLatin1Char(' ') + arrow + QLatin1Char(' ');
                termStart = true;
                afterFormula = false;
                continue;
            }
            // Position tells an operator from a charge: the plus in Na + Cl follows a space and
            // stands alone, while in Na+ termStart is already false and the sign becomes a
            // superscript.
            if (termStart && standalone(u'+')) {
                out += QStringLiteral(" + ");
                ++i;
                continue;
            }
            if (termStart && standalone(u'=')) {
                out += QStringLiteral(" = ");
                ++i;
                continue;
            }
            // A lone ^ marks a gas and a lone v a precipitate. This has to come before the script
            // branch, which would take the following space as the argument of ^.
            if (termStart && standalone(u'^')) {
                out += QStringLiteral("\\uparrow ");
                ++i;
                continue;
            }
            if (termStart && standalone(u'v')) {
                out += QStringLiteral("\\downarrow ");
                ++i;
                continue;
            }
            // Text between dollar signs is already TeX and is copied untranslated, braced so that
            // a script after it applies to the whole.
            if (c == u'$') {
                const qsizetype end = s.indexOf(u'$', i + 1);
                if (end < 0)
                    throw ChemError{QStringLiteral("Missing $ in \\ce")};
                out += QLatin1Char('{') + s.mid(i + 1, end - i - 1) + QLatin1Char('}');
                i = end + 1;
                termStart = false;
                afterFormula = true;
                continue;
            }
            if (c == u'\\') {
                // a control sequence passes through (\alpha, \Delta, \pm ...)
                qsizetype j = i + 1;
                while (j < s.size() && s[j].isLetter() && s[j].unicode() < 128)
                    ++j;
                // A backslash before a non-letter takes exactly one more character, so \, passes
                // through whole.
                if (j == i + 1 && j < s.size())
                    ++j;
                out += s.mid(i, j - i) + QLatin1Char(' ');
                i = j;
                termStart = false;
                afterFormula = true;
                continue;
            }
            if (c == u'{') {
                ++i;
                const QString inner = run(depth + 1, true);
                if (i >= s.size() || s[i] != u'}')
                    throw ChemError{QStringLiteral("Missing close brace in \\ce")};
                ++i;
                out += QLatin1Char('{') + inner + QLatin1Char('}');
                termStart = false;
                afterFormula = true;
                continue;
            }
            if (termStart && (c.isDigit() || c == u'/')) {
                // stoichiometric coefficient: 2, 1/2, 0.5
                qsizetype j = i;
                while (j < s.size() && (s[j].isDigit() || s[j] == u'/' || s[j] == u'.'))
                    ++j;
                // 2H2O gives 2\, and then the formula. A number followed by a space or the end is
                // no coefficient: it falls through and is copied digit by digit by the last lines
                // of the loop.
                if (j < s.size() && !s[j].isSpace()) {
                    out += s.mid(i, j - i) + QStringLiteral("\\,");
                    i = j;
                    termStart = false;
                    afterFormula = false;
                    continue;
                }
            }
            if (c == u'(' && isState()) {
                // The closing parenthesis is certain to be found, since isState matched a text
                // that ends in one.
                const qsizetype end = s.indexOf(u')', i);
                out += QStringLiteral("\\mathrm{") + s.mid(i, end - i + 1) + QLatin1Char('}');
                i = end + 1;
                termStart = false;
                afterFormula = false;
                continue;
            }
            termStart = false;
            // A capital takes all lower-case letters behind it, with no check against a list of
            // elements: Co is one symbol, CO is two.
            if (c.isUpper() && c.unicode() < 128) {
                qsizetype j = i + 1;
                while (j < s.size() && s[j].isLower() && s[j].unicode() < 128)
                    ++j;
                out += QStringLiteral("\\mathrm{") + s.mid(i, j - i) + QLatin1Char('}');
                i = j;
                afterFormula = true;
                continue;
            }
            if (c.isLower() && c.unicode() < 128) {
                out += QStringLiteral("\\mathrm{") + c + QLatin1Char('}');
                ++i;
                afterFormula = true;
                continue;
            }
            // The digits are a charge only if signs follow and the term ends there. Fe3+ gives
            // ^{3+}; in C6-C the sign is followed by a letter, so 6 becomes _{6} and the minus is
            // left for the next round as a bond.
            if (c.isDigit() && afterFormula) {
                qsizetype j = i;
                while (j < s.size() && s[j].isDigit())
                    ++j;
                qsizetype k = j;
                while (k < s.size() && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (k > j && endsTerm(k)) { // Fe3+, SO4 ... 2-: a charge
                    out += QStringLiteral("^{") + s.mid(i, k - i) + QLatin1Char('}');
                    i = k;
                } else {
                    out += QStringLiteral("_{") + s.mid(i, j - i) + QLatin1Char('}');
                    i = j;
                }
                continue;
            }
            if ((c == u'+' || c == u'-') && afterFormula) {
                qsizetype k = i;
                while (k < s.size() && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (endsTerm(k)) { // Na+, Cl-, e-
                    out += QStringLiteral("^{") + s.mid(i, k - i) + QLatin1Char('}');
                    i = k;
                    continue;
                }
                // In H-H the sign does not end the term. The braces make it an ordinary symbol,
                // without the spacing of a binary operator.
                out += c == u'+' ? QStringLiteral("{+}") : QStringLiteral("{-}"); // a bond
                ++i;
                continue;
            }
            // afterFormula is left as it was, so in ^227_90Th both scripts are written ahead of
            // the symbol, and in SO4^2- the charge joins the subscript.
            if (c == u'^' || c == u'_') {
                ++i;
                out += c;
                out += QLatin1Char('{') + scriptArgument(depth) + QLatin1Char('}');
                continue;
            }
            // A dot counts as an adduct dot only after a formula part; the one in a free-standing
            // 0.5 is copied as it is.
            if (c == u'*' || (c == u'.' && afterFormula)) {
                out += QStringLiteral("\\cdot ");
                ++i;
                afterFormula = false;
                termStart = true; // CuSO4*5H2O: a count of the adduct may follow
                continue;
            }
            if (c == u'=') {
                out += QStringLiteral("{=}");
                ++i;
                continue;
            }
            if (c == u'#') {
                out += QStringLiteral("{\\equiv}");
                ++i;
                continue;
            }
            if (c == u'(' || c == u'[') {
                out += c;
                ++i;
                afterFormula = false;
                continue;
            }
            // A closed group counts as a formula part, so the 2 in Ca(OH)2 becomes a subscript.
            if (c == u')' || c == u']') {
                out += c;
                ++i;
                afterFormula = true;
                continue;
            }
            if (c == u'&' || c == u'%' || c == u'~') {
                out += QLatin1Char('\\') + c;
                ++i;
                continue;
            }
            out += c;
            ++i;
        }
        if (inBraces)
            throw ChemError{QStringLiteral("Missing close brace in \\ce")};
        return out;
    }

private:
    const QString &s;
    // Shared by all the helpers and by recursive runs: each leaves it just behind what it
    // consumed, except that a braced run leaves it on the closing brace.
    qsizetype i = 0;

    // An opening parenthesis ends a term so that the sign in Na+(aq) is read as a charge. k may
    // lie at or past the end of the text.
    bool endsTerm(qsizetype k) const
    {
        return k >= s.size() || s[k].isSpace() || s[k] == u'(' || s[k] == u'}' || s[k] == u'$';
    }

    bool standalone(QChar c) const
    {
        return s[i] == c && endsTerm(i + 1) && !(i + 1 < s.size() && s[i + 1] == u'(');
    }

    bool isState() const
    {
        static const QStringList states = {QStringLiteral("(s)"),  QStringLiteral("(l)"),
                                           QStringLiteral("(g)"),  QStringLiteral("(aq)"),
                                           QStringLiteral("(sol)"), QStringLiteral("(cr)")};
        for (const QString &st : states)
            if (s.mid(i, st.size()) == st)
                return true;
        return false;
    }

    // After ^ or _: a braced group, or a run of digits and charge signs, or one character.
    QString scriptArgument(int depth)
    {
        if (i >= s.size())
            throw ChemError{QStringLiteral("Missing superscript or subscript argument")};
        if (s[i] == u'{') {
            // a charge or a count ({2+}, {14}) as written; anything else as chemistry
            const qsizetype close = s.indexOf(u'}', i);
            if (close > i) {
                const QString raw = s.mid(i + 1, close - i - 1);
                bool plain = true;
                // run would read the 2 of {2+} as a coefficient and give 2\,+, so such contents
                // bypass it. The search finds the first closing brace, not the matching one, but
                // contents with a nested group hold an opening brace and therefore fail this test.
                for (const QChar ch : raw)
                    plain = plain && (ch.isDigit() || ch == u'+' || ch == u'-' || ch == u'.');
                if (plain) {
                    i = close + 1;
                    return raw;
                }
            }
            ++i;
            const QString inner = run(depth + 1, true);
            if (i >= s.size() || s[i] != u'}')
                throw ChemError{QStringLiteral("Missing close brace in \\ce")};
            ++i;
            return inner;
        }
        qsizetype j = i;
        while (j < s.size() && (s[j].isDigit() || s[j] == u'+' || s[j] == u'-' || s[j] == u'.'))
            ++j;
        // Nothing numeric here, so one character is the argument: x_n takes just the n.
        if (j == i)
            ++j;
        QString arg = s.mid(i, j - i);
        i = j;
        if (arg.size() == 1 && arg[0].isLetter())
            return QStringLiteral("\\mathrm{") + arg + QLatin1Char('}');
        if (arg == QLatin1String("."))  // a radical's dot
            return QStringLiteral("\\bullet");
        return arg;
    }

    // An arrow at i with its optional texts: ->[above][below].
    QString readArrow(int depth)
    {
        struct Arrow {
            const char *text;
            const char *plain;
            const char *stretchy; // nullptr: texts stacked over the plain arrow
        };
        // The first match wins, so an arrow must stand before any shorter one it begins with: with
        // <- ahead of <->, the > would be left over.
        static const Arrow arrows[] = {
            {"<=>>", "\\rightleftharpoons", nullptr}, {"<<=>", "\\rightleftharpoons", nullptr},
            {"<-->", "\\longleftrightarrow", "\\xleftrightarrow"},
            {"<=>", "\\rightleftharpoons", nullptr},  {"<->", "\\longleftrightarrow", "\\xleftrightarrow"},
            {"->", "\\longrightarrow", "\\xrightarrow"}, {"<-", "\\longleftarrow", "\\xleftarrow"},
        };
        for (const Arrow &a : arrows) {
            const QLatin1String t(a.text);
            if (s.mid(i, t.size()) != t)
                continue;
            i += t.size();
            const QString above = bracketText(depth);
            // Null means no bracket at all, whereas an empty [] comes back as a space. That way
            // ->[][heat] still reads its second text and puts it below.
            const QString below = above.isNull() ? QString() : bracketText(depth);
            if (above.isEmpty() && below.isEmpty())
                return QString::fromLatin1(a.plain);
            if (a.stretchy) {
                QString out = QString::fromLatin1(a.stretchy);
                if (!below.isEmpty())
                    out += QLatin1Char('[') + below + QLatin1Char(']');
                return out + QLatin1Char('{') + above + QLatin1Char('}');
            }
            QString out = QString::fromLatin1(a.plain);
            if (!below.isEmpty())
                out = QStringLiteral("\\underset{") + below + QStringLiteral("}{") + out + QLatin1Char('}');
            if (!above.isEmpty())
                out = QStringLiteral("\\overset{") + above + QStringLiteral("}{") + out + QLatin1Char('}');
            return QStringLiteral("\\mathrel{") + out + QLatin1Char('}');
        }
        return {};
    }

    // [text] right at i, translated; a null string when there is none.
    QString bracketText(int depth)
    {
        if (i >= s.size() || s[i] != u'[')
            return {};
        // Brackets and braces share one counter, so a ] inside a nested group does not end the
        // text.
        int level = 0;
        qsizetype j = i;
        for (; j < s.size(); ++j) {
            if (s[j] == u'[' || s[j] == u'{')
                ++level;
            else if ((s[j] == u']' || s[j] == u'}') && --level == 0)
                break;
        }
        if (j >= s.size())
            throw ChemError{QStringLiteral("Missing ] in \\ce arrow")};
        const QString inner = s.mid(i + 1, j - i - 1);
        i = j + 1;
        // inner is a named local because nested refers to it throughout its run. Passing depth on
        // keeps the nesting limit in force across the separate object.
        Chem nested(inner);
        QString t = nested.run(depth + 1);
        return t.isEmpty() ? QStringLiteral(" ") : t;
    }
};

} // namespace

// tex must not be null and is written only on success; error may be null.
bool mhchemToTex(const QString &ce, QString *tex, QString *error)
{
    try {
        Chem c(ce);
        *tex = c.run();
        return true;
    } catch (const ChemError &e) {
        if (error)
            *error = e.message;
        return false;
    }
}

} // namespace tex
