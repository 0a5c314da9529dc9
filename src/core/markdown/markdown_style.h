#pragma once
// MdTextStyle: a text style whose properties may each be unset, merged property by property.
// The span tree carries these; the view layer turns them into real character formats.
#include <QString>
#include <QtGlobal>
#include <optional>

struct MdTextStyle {
    std::optional<qreal> fontSize;
    std::optional<qreal> height;        // line height as a multiple of the font size
    std::optional<int> fontWeight;      // 400 regular, 700 bold
    std::optional<bool> italic;
    std::optional<quint32> color;       // ARGB
    std::optional<quint32> background;  // ARGB
    std::optional<bool> underline;
    std::optional<bool> lineThrough;
    std::optional<QString> fontFamily;
    std::optional<int> verticalAlign;   // 1 superscript, 2 subscript

    // Every property that `other` sets wins; the rest come from this style.
    MdTextStyle merge(const MdTextStyle &other) const;
    bool isEmpty() const;
    bool operator==(const MdTextStyle &o) const = default;
};

using OptStyle = std::optional<MdTextStyle>;

// a merged with b where either may be missing (b's set properties win).
OptStyle mergeStyles(const OptStyle &a, const OptStyle &b);
