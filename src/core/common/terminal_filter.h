#pragma once
// TerminalFilter: model text on its way to a terminal. A model's answer is outside input;
// written raw, its escape sequences could retitle the window, clear the screen or set the
// clipboard (OSC 52). The filter drops every control sequence (CSI, OSC, DCS, SOS, PM, APC,
// other escapes, in their 7-bit and 8-bit forms) and every other C0/C1 control character
// except newline and tab. It keeps its state between pieces, so a sequence split across two
// pieces of a streamed answer is dropped whole.
#include <QString>
#include <QStringView>

class TerminalFilter {
public:
    QString filter(QStringView text);

private:
    enum class State {
        Text,
        Escape,          // after ESC
        EscapeIntermediate, // ESC followed by intermediates (0x20–0x2F)
        Csi,             // parameters and intermediates until a final byte
        String,          // OSC/DCS/SOS/PM/APC body until BEL or ST
        StringEscape,    // ESC inside a string: "\" ends it (ST)
    };
    State m_state = State::Text;
};
