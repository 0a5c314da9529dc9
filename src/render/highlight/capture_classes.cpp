#include "capture_classes.h"

#include <QHash>

namespace capture_classes {
namespace {

// The table. Left: capture name (or prefix) used by the grammars' queries; right: the class.
// Classes outside the colour table ("property", "char.escape", "code", ...) are kept because
// they are the vocabulary's own names for those tokens; they show in the block's style.
const QHash<QString, QString> &generalTable()
{
    static const QHash<QString, QString> table = {
        // comments
        {"comment", "comment"},
        {"comment.documentation", "comment"},
        // keywords
        {"keyword", "keyword"},
        {"conditional", "keyword"},
        {"repeat", "keyword"},
        {"exception", "keyword"},
        {"include", "keyword"},
        {"import", "keyword"},
        {"storageclass", "keyword"},
        {"type.qualifier", "keyword"},
        {"keyword.directive", "meta"},
        {"preproc", "meta"},
        // strings and characters
        {"string", "string"},
        {"character", "string"},
        {"string.special.symbol", "symbol"},
        {"symbol", "symbol"},
        {"string.special.key", "attr"},
        {"string.regex", "regexp"},
        {"string.regexp", "regexp"},
        {"string.special.regex", "regexp"},
        {"string.escape", "char.escape"},
        {"escape", "char.escape"},
        {"character.special", "char.escape"},
        // numbers and literals
        {"number", "number"},
        {"float", "number"},
        {"boolean", "literal"},
        {"constant", "literal"},
        {"constant.builtin", "literal"},
        {"constant.macro", "literal"},
        // functions, classes and other definitions
        {"function", "title"},
        {"method", "title"},
        {"constructor", "title"},
        {"type.definition", "title"},
        {"function.builtin", "built_in"},
        {"function.method.builtin", "built_in"},
        {"function.macro", "built_in"},
        // types
        {"type", "type"},
        {"type.builtin", "built_in"},
        {"module.builtin", "built_in"},
        // variables and members
        {"variable", ""},
        {"variable.builtin", "built_in"},
        {"variable.parameter", "params"},
        {"parameter", "params"},
        {"variable.member", "property"},
        {"property", "property"},
        {"field", "property"},
        {"label", "symbol"},
        {"namespace", ""},
        {"module", ""},
        // attributes, decorators, annotations
        {"attribute", "meta"},
        // markup
        {"tag", "tag"},
        {"text.title", "section"},
        {"markup.heading", "section"},
        {"text.emphasis", "emphasis"},
        {"text.strong", "strong"},
        {"text.uri", "link"},
        {"markup.link", "link"},
        {"text.reference", "link"},
        {"text.literal", "code"},
        {"markup.raw", "code"},
        {"markup", ""},
        // everything that carries no colour of its own
        {"operator", ""},
        {"punctuation", ""},
        {"delimiter", ""},
        {"embedded", ""},
        {"none", ""},
        {"spell", ""},
        {"error", ""},
        // our own queries may name the vocabulary directly
        {"title", "title"},
        {"params", "params"},
        {"built_in", "built_in"},
        {"literal", "literal"},
        {"meta", "meta"},
        {"section", "section"},
        {"selector-tag", "selector-tag"},
        {"selector-id", "selector-id"},
        {"selector-class", "selector-class"},
        {"addition", "addition"},
        {"deletion", "deletion"},
        {"bullet", "bullet"},
        {"quote", "quote"},
        {"attr", "attr"},
    };
    return table;
}

// Per-language entries, looked up before the general table.
const QHash<QString, QString> &languageTable(const QString &language)
{
    static const QHash<QString, QString> none;
    static const QHash<QString, QHash<QString, QString>> tables = {
        // markup attributes are "attribute"; css property names too
        {"html", {{"attribute", "attribute"}}},
        {"xml", {{"attribute", "attribute"}, {"property", "attribute"}}},
        {"css", {{"attribute", "attribute"}, {"tag", "selector-tag"}}},
        // keys of data files: coloured as attributes (the table has no colour for "attr")
        {"json", {{"string.special.key", "attribute"}}},
        {"yaml", {{"property", "attribute"}, {"field", "attribute"}}},
        {"toml", {{"property", "attr"}}},
        // markdown markers
        {"markdown", {{"punctuation.special", "bullet"}}},
        // $names are the most visible part of a script
        {"powershell", {{"variable", "variable"}}},
    };
    auto it = tables.constFind(language);
    return it == tables.constEnd() ? none : *it;
}

} // namespace

QString classFor(const QString &capture, const QString &language)
{
    const auto &own = languageTable(language);
    const auto &general = generalTable();
    QString name = capture;
    for (;;) {
        auto it = own.constFind(name);
        if (it != own.constEnd())
            return *it;
        it = general.constFind(name);
        if (it != general.constEnd())
            return *it;
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            return {};
        name.truncate(dot);
    }
}

} // namespace capture_classes
