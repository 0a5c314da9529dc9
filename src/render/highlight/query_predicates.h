#pragma once
// Our evaluation of the predicates that highlight queries attach to patterns:
// #eq? #not-eq? #any-of? #not-any-of? #match? #not-match? (and the editor dialects
// #vim-match? #lua-match?). #is? / #is-not? ask about local-variable scopes, which the
// highlighter does not track: "is-not? local" holds, "is? local" does not. Directives such as
// #set! and unknown predicates do not restrict a match.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <tree_sitter/api.h>

#include <vector>

struct QueryPredicate {
    enum Kind { Eq, AnyOf, Match, Never };
    Kind kind = Never;
    bool negated = false;
    uint32_t capture = 0;        // first argument
    bool otherIsCapture = false; // #eq? @a @b
    uint32_t otherCapture = 0;
    QStringList values;          // #eq? literal, #any-of? list
    QRegularExpression regex;    // #match?
};

// The predicates of one pattern; a predicate whose regular expression cannot be compiled
// never holds (the pattern is then never used), with a warning in the log.
std::vector<QueryPredicate> compilePredicates(const TSQuery *query, uint32_t pattern);

// Converts a Lua pattern ("^%u[%w_]*$") to a regular expression.
QString luaPatternToRegex(const QString &pattern);

// True when every predicate holds for the match; text is the parsed UTF-16 source.
bool predicatesHold(const std::vector<QueryPredicate> &predicates, const TSQueryMatch &match,
                    const QString &text);
