/*
 * Layers optional style properties: whatever the second operand sets replaces the first's value,
 * and what it leaves unset is kept, so operand order decides.
 */
#include "markdown_style.h"

MdTextStyle MdTextStyle::merge(const MdTextStyle &o) const
{
    MdTextStyle r = *this;
    // Tests presence, not value: an italic set to false still replaces true.
    if (o.fontSize) r.fontSize = o.fontSize;
    if (o.height) r.height = o.height;
    if (o.fontWeight) r.fontWeight = o.fontWeight;
    if (o.italic) r.italic = o.italic;
    if (o.color) r.color = o.color;
    if (o.background) r.background = o.background;
    if (o.underline) r.underline = o.underline;
    if (o.lineThrough) r.lineThrough = o.lineThrough;
    if (o.fontFamily) r.fontFamily = o.fontFamily;
    if (o.verticalAlign) r.verticalAlign = o.verticalAlign;
    return r;
}

bool MdTextStyle::isEmpty() const
{
    return *this == MdTextStyle{};
}

OptStyle mergeStyles(const OptStyle &a, const OptStyle &b)
{
    if (!a) return b;
    if (!b) return a;
    return a->merge(*b);
}
