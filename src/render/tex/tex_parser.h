#pragma once
// TeX math syntax into an atom list. Never throws: a malformed formula gives ok = false and a
// message in the words TeX users know ("Missing close brace", "Undefined control sequence \foo").
#include "tex_atoms.h"

#include <QString>

namespace tex {

struct ParseResult {
    bool ok = false;
    QString error;
    MathList list;
    ListP tag; // \tag of the whole formula, drawn at its right
    int equations = 0; // numbers given to rows of numbered environments (equation, align, ...)
};

// Limits that keep hostile input cheap: formula length, group nesting, array cells.
constexpr int kMaxFormulaLength = 20000;
constexpr int kMaxNesting = 48;
constexpr int kMaxArrayCells = 4000;
// Macros defined in the formula: calls expanded, and the length the source may grow to.
constexpr int kMaxMacroExpansions = 1000;
constexpr int kMaxExpandedLength = 2 * kMaxFormulaLength;

// firstEquation: the number of the first row that a numbered environment numbers (a document
// numbers its equations 1, 2, 3... across its formulas).
ParseResult parseFormula(const QString &tex, int firstEquation = 1);

} // namespace tex
