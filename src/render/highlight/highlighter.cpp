#include "highlighter.h"

Highlighter &Highlighter::instance()
{
    static Highlighter h;
    return h;
}

QList<HiNode> Highlighter::highlight(const QString &code, const QString &) const
{
    HiNode leaf;
    leaf.text = code;
    return {leaf};
}

bool Highlighter::supports(const QString &) const
{
    return false;
}
