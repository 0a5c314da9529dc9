/*
 * Runs text through a state machine, one UTF-16 unit at a time, and returns what is left once
 * escape sequences and control characters are gone. The state outlives the call, so one filter
 * object should serve one stream, with its pieces passed in order. A sequence still open at the
 * end of a piece goes on swallowing characters at the start of the next.
 */
#include "terminal_filter.h"

namespace {
constexpr char16_t Esc = 0x1B;
constexpr char16_t Bel = 0x07;

bool isStringIntroducer(char16_t c)
{
    // 8-bit DCS, SOS, OSC, PM, APC
    return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// The 8-bit introducers and ESC fall in this range too, so filter() has to test for them before it
// asks this.
bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\n' && c != u'\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}
} // namespace

QString TerminalFilter::filter(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (m_state) {
        case State::Text:
            if (c == Esc)
                m_state = State::Escape;
            else if (c == 0x9B)
                m_state = State::Csi;
            else if (isStringIntroducer(c))
                m_state = State::String;
            else if (!isControl(c))
                out.append(qc);
            break;
        case State::Escape:
            // After ESC, "[" opens a CSI sequence, while "]", "P", "X", "^" and "_" open OSC, DCS,
            // SOS, PM and APC strings.
            if (c == u'[')
                m_state = State::Csi;
            else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_')
                m_state = State::String;
            else if (c >= 0x20 && c <= 0x2F)
                m_state = State::EscapeIntermediate;
            else if (c == Esc)
                m_state = State::Escape;
            else
                m_state = State::Text; // a two-character escape (ESC c, ESC 7...): dropped
            break;
        case State::EscapeIntermediate:
            // In ESC ( B, "(" is the intermediate and "B" ends the sequence.
            if (c >= 0x30 && c <= 0x7E)
                m_state = State::Text;
            else if (c == Esc)
                m_state = State::Escape;
            else if (!(c >= 0x20 && c <= 0x2F))
                m_state = State::Text;
            break;
        case State::Csi:
            // In ESC [ 3 1 m, the digits stay in this state and "m" (0x6D) ends it.
            if (c >= 0x40 && c <= 0x7E)
                m_state = State::Text; // final byte
            else if (c == Esc)
                m_state = State::Escape;
            else if (!(c >= 0x20 && c <= 0x3F))
                m_state = State::Text; // malformed: the sequence ends here, the character goes too
            break;
        case State::String:
            // a string never ended swallows one line at most
            if (c == Bel || c == 0x9C) {
                m_state = State::Text;
            } else if (c == u'\n') {
                m_state = State::Text;
                out.append(qc);
            }
            else if (c == Esc)
                m_state = State::StringEscape;
            break;
        case State::StringEscape:
            // A second ESC goes on waiting for the backslash; other characters belong to the
            // string again.
            m_state = c == u'\\' ? State::Text : (c == Esc ? State::StringEscape : State::String);
            break;
        }
    }
    return out;
}
