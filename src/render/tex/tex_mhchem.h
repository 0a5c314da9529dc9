#pragma once
// Chemical notation (\ce{...}, the mhchem syntax) into plain TeX math that the parser knows:
// element symbols upright, counts as subscripts, charges as superscripts, reaction arrows with
// optional texts above and below, states of matter, adduct dots, gas and precipitate arrows,
// isotope prescripts. A practical subset: what chat answers write.
#include <QString>

namespace tex {

// The TeX for the body of \ce{...}. Returns false with a message for what it cannot read
// (an unclosed bracket, an arrow text that is not closed).
bool mhchemToTex(const QString &ce, QString *tex, QString *error);

} // namespace tex
