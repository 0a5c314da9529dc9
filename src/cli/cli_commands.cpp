/*
 * Implements the commands of quorlin-cli on the same notebook store, settings and model catalogue
 * as the app. run() picks a command by its first word and hands it the argument list. The command
 * declares its options and calls parse(), and only then opens the store or the model list and does
 * its work. Results are written through CliIo::out, while wrong input and failures are mostly
 * thrown, and run() turns them into a message and an exit code. The longest path is ask(), which
 * drives a ChatProcess with a local event loop, first to load the conversation and then to stream
 * the answer.
 */
#include "cli_commands.h"

#include "cli_io.h"

#include "account/auth_service.h"
#include "attach/attachment_files.h"
#include "catalogue/model_catalogue.h"
#include "chat/chat_process.h"
#include "common/bounded_json.h"
#include "export/chat_export.h"
#include "common/local_time.h"
#include "common/quorlin_error.h"
#include "i18n/locale_files.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/conversation_codec.h"
#include "store/database_service.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QSet>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <optional>

using Json = nlohmann::ordered_json;

namespace CliCommands {
namespace {

// nlohmann::json expects its strings in UTF-8, which is what toStdString() yields.
std::string utf8(const QString &s)
{
    return s.toStdString();
}

// Titles and names are free text, while the listings promise one tab-separated record a line, so
// line breaks and tabs become spaces.
QString oneLine(QString text)
{
    // The pair goes first so that a Windows line break gives one space: "a\r\nb" becomes "a b".
    // Replacing the single characters first would give two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

} // namespace

// Returns false when the help was printed, and the caller then ends with Ok without doing any
// work. The caller must have added its options beforehand, because both the parsing and the help
// text use them. The first entry of `arguments` is the command word, which QCommandLineParser
// skips as the program name.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &usage,
           const QString &description)
{
    parser.setApplicationDescription(usage + QStringLiteral("\n\n") + description);
    // Options may follow the positional arguments, so "show ID --json" works like "show --json
    // ID".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    // parse() only reports an error, where process() would print it and exit. Throwing instead
    // lets run() choose the exit code. Since this comes before the help test, "--help" beside an
    // unknown option is still an error.
    if (!parser.parse(arguments))
        throw InputError{parser.errorText()};
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The first line names the program; the description gives the real usage.
        const int firstBreak = text.indexOf(QLatin1Char('\n'));
        if (firstBreak >= 0)
            text = text.mid(firstBreak + 1);
        CliIo::out(text);
        return false;
    }
    return true;
}

namespace {

// Shared by several commands, so that an option is added and queried through the same object and
// reads the same in each help text.
const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));
const QCommandLineOption notebookOption({QStringLiteral("b"), QStringLiteral("notebook")},
                                        QStringLiteral("The notebook (default: the one the app opens)."),
                                        QStringLiteral("id"));

// Has to run before the store is queried. Commands call it after parse(), so printing the help or
// rejecting an option does not touch the database.
void openStore()
{
    DatabaseService::instance().initialize();
}

// The notebook named by `id`, or the one the app opens at start: the last one selected,
// else the first. Nothing when there are no notebooks at all.
std::optional<Notebook> findNotebook(const QString &id)
{
    const QList<Notebook> notebooks = DatabaseService::instance().getNotebooks();
    // An id that was given must match: a mistyped one is an error and does not fall back to
    // another notebook.
    if (!id.isEmpty()) {
        for (const Notebook &nb : notebooks)
            if (nb.id == id)
                return nb;
        throw InputError{QStringLiteral("Unknown notebook: ") + id};
    }
    if (notebooks.isEmpty())
        return std::nullopt;
    // The remembered notebook may no longer exist. The loop then finds no match and the first
    // notebook is taken.
    const QString last = AppSetting::getUserStringConfig(SettingsKeys::LastNotebookId, QStringLiteral("Default"));
    if (!last.isEmpty())
        for (const Notebook &nb : notebooks)
            if (nb.id == last)
                return nb;
    return notebooks.first();
}

// For commands that only read: having no notebook at all is an input error. ask() calls
// findNotebook() itself, because it can create the first notebook.
Notebook resolveNotebook(const QString &id)
{
    if (auto nb = findNotebook(id))
        return *nb;
    throw InputError{QStringLiteral("No notebooks yet")};
}

// The first start of the app makes the notebook "Default"; so does the first question.
Notebook createDefaultNotebook()
{
    const Notebook nb{QStringLiteral("Default"), QStringLiteral("Default"), QStringLiteral("local")};
    DatabaseService::instance().createNotebook(nb);
    // Remembering the id makes later calls of findNotebook() without an id choose this notebook.
    AppSetting::setUserStringConfig(SettingsKeys::LastNotebookId, nb.id);
    return nb;
}

// Separates a wrong id from a failing store. Only the first becomes an InputError and so ends as
// BadInput; other store errors pass through and end as Failed.
Note requireNote(const Notebook &nb, const QString &id)
{
    try {
        return DatabaseService::instance().getNote(nb.id, id);
    } catch (const QuorlinError &e) {
        // The case is recognised by the exact message text. If the store words it differently, an
        // unknown id is reported as a plain failure.
        if (e.message() == QLatin1String("Note not found"))
            throw InputError{QStringLiteral("Unknown note: ") + id};
        throw;
    }
}

// Used for the tree listing and for exporting a folder, so both follow the same sort setting.
QString notesOrder()
{
    return DatabaseService::orderByForSetting(AppSetting::getUserIntConfig(
        SettingsKeys::NotesOrderBy, SettingsKeys::defaultValue(SettingsKeys::NotesOrderBy).toLongLong()));
}

Json noteJson(const Note &n)
{
    // The Json alias is ordered_json, which keeps insertion order, so the keys are printed in the
    // order they are assigned here.
    Json j = Json::object();
    j["id"] = utf8(n.idOrEmpty());
    j["title"] = utf8(n.title);
    j["isFolder"] = n.isFolderRow();
    j["parentId"] = utf8(n.parentId);
    // a damaged time is unknown (null), not the epoch
    auto time = [](const LocalTime &t) { return t.isValid() ? Json(utf8(t.toIso())) : Json(nullptr); };
    j["createdAt"] = time(n.createdAt);
    j["updatedAt"] = time(n.updatedAt);
    return j;
}

// The indentation stands before the id: a row at depth 2 starts with four spaces. A script has to
// strip them before it splits at the tabs. An invalid update time is shown as "-", which keeps the
// number of columns constant.
QString noteLine(const Note &n, int depth)
{
    return QString(depth * 2, QLatin1Char(' ')) + n.idOrEmpty() + QLatin1Char('\t')
        + (n.isFolderRow() ? QStringLiteral("folder") : QStringLiteral("chat")) + QLatin1Char('\t')
        + (n.updatedAt.isValid() ? n.updatedAt.toIso() : QStringLiteral("-")) + QLatin1Char('\t')
        + oneLine(n.title) + QLatin1Char('\n');
}

// Damaged rows found while listing: each is reported on its own line after the listing.
void noteDamage(const Note &n, QStringList &damage)
{
    // A note with both dates invalid adds a single entry. The row itself is still listed.
    if (!n.createdAt.isValid() || !n.updatedAt.isValid())
        damage.append(QStringLiteral("Note %1 has an invalid date").arg(n.idOrEmpty()));
}

// Walking the tree of a damaged file must end: a folder without an id has no children that
// can be named, a folder seen before (a cycle) is not entered again, and the depth is bounded.
struct TreeWalk {
    // Rows at the top level have depth 0, and a folder is entered only while depth + 1 is below
    // this. A folder at depth 254 is entered, one at depth 255 is listed without its contents.
    static constexpr int MaxDepth = 256;
    // "0" is the parent id of the top-level rows. Having it in the set from the start keeps a
    // damaged folder whose own id is "0" from listing the whole tree again.
    QSet<QString> entered{QStringLiteral("0")};
    QStringList damage;
};

// Walks the tree depth first with one query per folder entered. With `json` the rows are collected
// in `into`, which is the "children" array of the parent; otherwise they are printed at once and
// `into` is only passed along. `walk` is shared by the whole recursion, so the folders seen and
// the damage found add up over all branches.
void printTree(const Notebook &nb, const QString &parent, const QString &order, int depth, bool json, Json &into,
               TreeWalk &walk)
{
    const QList<Note> rows = DatabaseService::instance().getNotes(nb.id, parent, order);
    for (const Note &n : rows) {
        noteDamage(n, walk.damage);
        bool enter = false;
        if (n.isFolderRow()) {
            const QString id = n.idOrEmpty();
            // The checks only decide whether the folder is entered. A folder that fails one is
            // still listed itself, and the damage entry later makes notes() return Failed.
            if (id.isEmpty())
                walk.damage.append(QStringLiteral("A folder in %1 has no id: its contents cannot be listed")
                                       .arg(parent == QLatin1String("0") ? QStringLiteral("the top level") : parent));
            else if (walk.entered.contains(id))
                walk.damage.append(QStringLiteral("Folder %1 is inside itself: listed once").arg(id));
            else if (depth + 1 >= TreeWalk::MaxDepth)
                walk.damage.append(QStringLiteral("Folder %1 is nested deeper than %2 levels: its contents are not listed")
                                       .arg(id)
                                       .arg(TreeWalk::MaxDepth));
            else
                enter = true;
            // Recorded before the descent, so a descendant with the same id is recognised as a
            // cycle. Ids are not removed afterwards, so a folder that turns up in two branches is
            // also entered just once.
            if (enter)
                walk.entered.insert(id);
        }
        if (json) {
            Json j = noteJson(n);
            if (n.isFolderRow()) {
                // Each folder gets the array, even when it is empty or was not entered, so a
                // reader of the JSON tree can rely on the key.
                j["children"] = Json::array();
                if (enter)
                    printTree(nb, n.idOrEmpty(), order, depth + 1, json, j["children"], walk);
            }
            // Moved only after the recursion has filled j["children"], since the nested call
            // writes into it by reference.
            into.push_back(std::move(j));
        } else {
            // Printed before the descent, so that a folder's line stands above its children.
            CliIo::out(noteLine(n, depth));
            if (enter)
                printTree(nb, n.idOrEmpty(), order, depth + 1, json, into, walk);
        }
    }
}

// The model the app would take for `wanted`: that id among the enabled models, else
// "Gemini-2.0-exp", else the first.
std::optional<AIModel> modelWithFallback(const QList<AIModel> &models, const QString &wanted)
{
    if (models.isEmpty())
        return std::nullopt;
    // The whole list is searched for the wanted id before any fallback is considered, so the
    // position of the fallback model does not matter.
    for (const AIModel &m : models)
        if (m.id() == wanted)
            return m;
    for (const AIModel &m : models)
        if (m.id() == QLatin1String("Gemini-2.0-exp"))
            return m;
    return models.first();
}

// Resolves in three steps: the selected model, else the user's default model, else the built-in
// default. The id may belong to a model that is not enabled, so it has to go through
// modelWithFallback().
QString settingModelId()
{
    const QString fallback = AppSetting::getUserStringConfig(
        SettingsKeys::DefaultModelId, SettingsKeys::defaultValue(SettingsKeys::DefaultModelId).toString());
    return AppSetting::getUserStringConfig(SettingsKeys::ModelId, fallback);
}

// The title of a new chat, in the app's language (the English text when none can be read).
QString newChatTitle()
{
    const QString key = QStringLiteral("aichatpage.new_chat");
    QString code = AppSetting::getUserStringConfig(SettingsKeys::AppLanguage, QString());
    // With no language chosen in the settings the system locale decides, with a name of the form
    // "de_DE".
    if (code.isEmpty())
        code = QLocale::system().name();
    // A table that cannot be loaded and a table without the key are treated alike: the next one is
    // tried. With "fr_FR" lacking the key, en_US is asked, and after that the literal below is
    // used. An error here must not stop the question from being asked.
    for (const QString &c : {code, QStringLiteral("en_US")}) {
        try {
            const auto table = LocaleFiles::loadTable(c);
            const QString text = table.value(key);
            if (!text.isEmpty())
                return text;
        } catch (const QuorlinError &) {
        }
    }
    return QStringLiteral("New Chat");
}

// Service-keyed models need the signed-in user and device for their route; a failure
// leaves the anonymous route.
void prepareAccount(const AIModel &model)
{
    // The literal text "key" marks a service-keyed model. For other models there is no sign-in to
    // wait for.
    if (model.apiKey() != QLatin1String("key"))
        return;
    QFuture<void> init = AuthService::instance()->initialize();
    if (init.isFinished())
        return;
    // Blocks until the sign-in is finished or 15 seconds have passed, whichever comes first. The
    // result is not looked at, so the question goes ahead in either case.
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    // Connected before setFuture(), so that a future finishing in between is not missed.
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(init);
    // `loop` is the context object, so a timer still pending when this function returns is dropped
    // with it.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Words given without quotes are joined by one space: ask what is Qt gives "what is Qt". At a
// terminal with no words it returns an empty text instead of waiting for typing, and ask() decides
// whether attachments alone are enough.
QString readQuestion(const QStringList &positional)
{
    if (!positional.isEmpty())
        return positional.join(QLatin1Char(' '));
    if (CliIo::stdinIsTerminal())
        return QString();
    QString text = CliIo::readAllStdin();
    // Piped text usually ends in a line break that is not part of the question: "hi\r\n" becomes
    // "hi". Breaks inside the text and spaces at its end are kept.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

int notebooks(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(jsonOption);
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli notebooks [--json]"),
               QStringLiteral("Lists the notebooks: one id a line.")))
        return Ok;
    openStore();
    const QList<Notebook> list = DatabaseService::instance().getNotebooks();
    if (parser.isSet(jsonOption)) {
        // Starting from an explicit array makes an empty list print as "[]" and not as "null".
        Json arr = Json::array();
        for (const Notebook &nb : list)
            arr.push_back(Json{{"id", utf8(nb.id)}, {"name", utf8(nb.name)}, {"kind", utf8(nb.kind)}});
        CliIo::out(QString::fromStdString(arr.dump(2)) + QLatin1Char('\n'));
    } else {
        for (const Notebook &nb : list)
            CliIo::out(nb.id + QLatin1Char('\n'));
    }
    return Ok;
}

// The parser skips the first argument, so a word such as "list" may reach this function only in
// that place. Anything positional after it is reported as an unknown subcommand.
int listModels(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(jsonOption);
    if (!parse(parser, arguments,
               QStringLiteral("Usage: quorlin-cli models [list] [--json]\n"
                              "       quorlin-cli models add|remove|enable|disable|discover|refresh ..."),
               QStringLiteral("Lists the enabled models: id, name and provider kind, tab-separated.\n\n"
                              "  add        add a custom model (the key read from standard input)\n"
                              "  remove     delete a custom model\n"
                              "  enable     offer a model\n"
                              "  disable    stop offering a model\n"
                              "  discover   list the models a server offers\n"
                              "  refresh    download the configuration and model list now\n\n"
                              "Run quorlin-cli models SUBCOMMAND --help for its options.")))
        return Ok;
    if (!parser.positionalArguments().isEmpty())
        throw InputError{QStringLiteral("Unknown models command: ") + parser.positionalArguments().first()};
    // Has to come before the catalogue is read, as in ask().
    ensureModelList();
    const QList<AIModel> list = ModelCatalogue::getAllEnabledModels();
    if (parser.isSet(jsonOption)) {
        Json arr = Json::array();
        for (const AIModel &m : list)
            arr.push_back(Json{{"id", utf8(m.id())}, {"name", utf8(m.productName())},
                               {"kind", utf8(ModelTypes::name(m.type()))}});
        CliIo::out(QString::fromStdString(arr.dump(2)) + QLatin1Char('\n'));
    } else {
        for (const AIModel &m : list)
            CliIo::out(m.id() + QLatin1Char('\t') + oneLine(m.productName()) + QLatin1Char('\t')
                       + ModelTypes::name(m.type()) + QLatin1Char('\n'));
    }
    return Ok;
}

// Lists either the tree or the search results. Damaged rows do not stop the listing; they are
// gathered in `walk` and reported after it.
int notes(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(jsonOption);
    parser.addOption(notebookOption);
    const QCommandLineOption search({QStringLiteral("s"), QStringLiteral("search")},
                                    QStringLiteral("Only the notes matching the text, newest change first."),
                                    QStringLiteral("text"));
    parser.addOption(search);
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli notes [--notebook ID] [--search TEXT] [--json]"),
               QStringLiteral("Lists a notebook's notes tree, one row a line: id, kind (chat or folder), "
                              "update time and title, tab-separated, indented two spaces per level.")))
        return Ok;
    if (!parser.positionalArguments().isEmpty())
        throw InputError{QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first()};
    openStore();
    const Notebook nb = resolveNotebook(parser.value(notebookOption));
    const bool json = parser.isSet(jsonOption);
    Json arr = Json::array();
    TreeWalk walk;
    if (parser.isSet(search)) {
        // isSet() is tested and not the value, so an empty or blank search text ends in the error
        // below and does not silently list the whole tree.
        const QString text = parser.value(search).trimmed();
        if (text.isEmpty())
            throw InputError{QStringLiteral("Empty search text")};
        const QList<Note> found = DatabaseService::instance().searchNotes(nb.id, text);
        // Matches form a flat list: depth 0 in text, and no "children" key in JSON, even for
        // folders.
        for (const Note &n : found) {
            noteDamage(n, walk.damage);
            if (json)
                arr.push_back(noteJson(n));
            else
                CliIo::out(noteLine(n, 0));
        }
    } else {
        printTree(nb, QStringLiteral("0"), notesOrder(), 0, json, arr, walk);
    }
    // The JSON is one document, so it is printed only once the walk is complete. The text form has
    // already been written row by row.
    if (json)
        CliIo::out(QString::fromStdString(arr.dump(2)) + QLatin1Char('\n'));
    // everything readable was listed; the damaged parts are named and fail the command
    for (const QString &d : std::as_const(walk.damage))
        CliIo::err(d);
    return walk.damage.isEmpty() ? Ok : Failed;
}

// A chat of the notebook (by id) and its stored conversation text, "[]" while it has none.
struct StoredChat {
    Note note;
    QString messages;
};
// Opens the store itself, so callers need not. A missing notebook, an unknown id and a folder's id
// are all thrown as input errors.
StoredChat requireChat(const QString &notebook, const QString &id)
{
    openStore();
    const Notebook nb = resolveNotebook(notebook);
    const Note note = requireNote(nb, id);
    if (note.isFolderRow())
        throw InputError{QStringLiteral("Not a chat: ") + id};
    // A chat without a conversation row and one whose messages are null both count as empty, so
    // show() prints just the title for them.
    const auto row = DatabaseService::instance().getConversation(nb.id, id);
    QString stored = QStringLiteral("[]");
    if (row && !row->value(QStringLiteral("messages")).isNull())
        stored = row->value(QStringLiteral("messages")).toString();
    return {note, stored};
}

int show(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(jsonOption);
    parser.addOption(notebookOption);
    parser.addPositionalArgument(QStringLiteral("id"), QStringLiteral("The note's id."));
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli show ID [--notebook ID] [--json]"),
               QStringLiteral("Prints a note's conversation as Markdown, or with --json the stored JSON.")))
        return Ok;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 1)
        throw InputError{QStringLiteral("show takes one note id")};
    const auto [note, stored] = requireChat(parser.value(notebookOption), pos.first());
    // The stored text is passed on without parsing it, so --json also prints a conversation that
    // the Markdown path below would refuse.
    if (parser.isSet(jsonOption)) {
        CliIo::out(stored + QLatin1Char('\n'));
        return Ok;
    }
    // Keeps the bytes alive, because the string_view below only points into them.
    const QByteArray bytes = stored.toUtf8();
    const Json messages =
        BoundedJson::tryParse<Json>(std::string_view(bytes.constData(), size_t(bytes.size()))).value_or(Json());
    // Text that does not parse became a null value through value_or(), so this one test covers
    // both broken JSON and JSON of another shape. An empty array passes.
    if (!messages.is_array())
        throw QuorlinError(QStringLiteral("The stored conversation of ") + pos.first() + QStringLiteral(" cannot be read"));
    // A missing field, a field that is not a string and a message that is not an object all give
    // an empty text, so one damaged message does not end the output.
    auto text = [](const Json &m, const char *key) {
        return m.is_object() && m.contains(key) && m.at(key).is_string() ? QString::fromStdString(m.at(key).get<std::string>())
                                                                          : QString();
    };
    QString md = QStringLiteral("# ") + oneLine(note.title) + QStringLiteral("\n");
    for (const Json &m : messages) {
        const QString role = text(m, "role");
        // A role outside the three known ones is used as the heading unchanged.
        QString heading = role == QLatin1String("user")        ? QStringLiteral("User")
                          : role == QLatin1String("assistant") ? QStringLiteral("Assistant")
                          : role == QLatin1String("system")    ? QStringLiteral("System")
                                                               : role;
        const QString modelName = text(m, "modelName");
        if (!modelName.isEmpty())
            heading += QStringLiteral(" (") + oneLine(modelName) + QLatin1Char(')');
        md += QStringLiteral("\n## ") + heading + QStringLiteral("\n\n") + text(m, "content") + QLatin1Char('\n');
    }
    CliIo::outPiece(md);
    return Ok;
}

// Works in three stages. The question, attachments, note and model are settled first; then the
// missing notebook or note is created; then a ChatProcess loads the conversation and sends the
// question while a local event loop runs. Returns Ok, Failed or Cancelled, and throws for bad
// input or an unreadable conversation.
int ask(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(jsonOption);
    parser.addOption(notebookOption);
    const QCommandLineOption noteOption({QStringLiteral("n"), QStringLiteral("note")},
                                        QStringLiteral("Ask as the next turn of this note (default: a new note)."),
                                        QStringLiteral("id"));
    const QCommandLineOption modelOption({QStringLiteral("m"), QStringLiteral("model")},
                                         QStringLiteral("The model's id (default: the note's model, else the app's default)."),
                                         QStringLiteral("id"));
    const QCommandLineOption attachOption({QStringLiteral("a"), QStringLiteral("attach")},
                                          QStringLiteral("Send this file with the question: a picture or a text file "
                                                         "(repeatable)."),
                                          QStringLiteral("file"));
    parser.addOption(noteOption);
    parser.addOption(modelOption);
    parser.addOption(attachOption);
    parser.addPositionalArgument(QStringLiteral("question"),
                                 QStringLiteral("The question; read from standard input when none is given."),
                                 QStringLiteral("[question...]"));
    if (!parse(parser, arguments,
               QStringLiteral("Usage: quorlin-cli ask [--notebook ID] [--note ID] [--model ID] [--attach FILE]... [--json] "
                              "[question...]"),
               QStringLiteral("Asks a question in a new note (titled with the question once answered) or as the next "
                              "turn of a note. The answer streams to standard output; with --json one object with "
                              "the ids and the answer is printed at the end. Ctrl+C stops the answer as the app's "
                              "stop button does.")))
        return Ok;

    // Everything is checked before anything is written.
    const QString question = readQuestion(parser.positionalArguments());
    // A blank question is accepted when a file is attached, since the file can stand for it.
    if (question.trimmed().isEmpty() && !parser.isSet(attachOption))
        throw InputError{QStringLiteral("Empty question")};
    AttachmentList attachments;
    for (const QString &path : parser.values(attachOption)) {
        try {
            const CliIo::QuietStderr quiet;
            attachments.append(AttachmentFiles::load(path));
        } catch (const QuorlinError &e) {
            throw InputError{e.message()};
        }
    }
    openStore();
    // An unknown id throws here, but having no notebook is allowed. The default one is created
    // further down, once the other checks have passed.
    const std::optional<Notebook> found = findNotebook(parser.value(notebookOption));
    std::optional<Note> note;
    if (parser.isSet(noteOption)) {
        if (!found)
            throw InputError{QStringLiteral("Unknown note: ") + parser.value(noteOption)};
        note = requireNote(*found, parser.value(noteOption));
        if (note->isFolderRow())
            throw InputError{QStringLiteral("Not a chat: ") + parser.value(noteOption)};
    }
    ensureModelList();
    const QList<AIModel> enabled = ModelCatalogue::getAllEnabledModels();
    std::optional<AIModel> model;
    // A model named on the command line must be enabled. Only an id taken from the note or the
    // settings may fall back to another model.
    if (parser.isSet(modelOption)) {
        for (const AIModel &m : enabled)
            if (m.id() == parser.value(modelOption))
                model = m;
        if (!model)
            throw InputError{QStringLiteral("Unknown model: ") + parser.value(modelOption)};
    } else {
        // as the app: a conversation follows its own model
        QString wanted = settingModelId();
        // The note's own model counts only if it has stored messages and a model id. Otherwise the
        // model from the settings stays.
        if (note) {
            const auto row = DatabaseService::instance().getConversation(found->id, note->idOrEmpty());
            if (row && row->contains(QStringLiteral("messages")) && !row->value(QStringLiteral("messages")).isNull()) {
                const QVariant stored = row->value(QStringLiteral("model_id"));
                if (stored.isValid() && !stored.isNull())
                    wanted = stored.toString();
            }
        }
        model = modelWithFallback(enabled, wanted);
        if (!model)
            throw InputError{QStringLiteral("No models enabled")};
    }

    // Depends on the chosen model, so it can only run now. It still precedes the writes below, so
    // refused attachments leave no empty note behind.
    try {
        Attachments::check(*model, attachments);
    } catch (const QuorlinError &e) {
        throw InputError{e.message()};
    }

    // The first write of the command is here. Input checks belong above this line.
    const Notebook nb = found ? *found : createDefaultNotebook();
    if (!note) {
        Note fresh;
        fresh.title = newChatTitle();
        fresh.content = QString(QLatin1String(""));
        fresh.parentId = QStringLiteral("0");
        fresh.isFolder = 0;
        fresh.notebookId = nb.id;
        fresh.createdAt = LocalTime::now();
        // Copied and not read from the clock again, so a new note has two identical times.
        fresh.updatedAt = fresh.createdAt;
        const QString id = DatabaseService::instance().insertNote(nb.id, fresh);
        // `fresh` was inserted without an id. Reading the row back gives a note that carries the
        // id the store returned.
        note = DatabaseService::instance().getNote(nb.id, id);
    }
    prepareAccount(*model);

    const QString noteId = note->idOrEmpty();
    const bool json = parser.isSet(jsonOption);
    // The same loop is used twice, for the load and for the answer. `sent` tells the callback
    // which of the two it serves, and `loaded` and `finished` record an end that comes before the
    // loop runs.
    QEventLoop loop;
    bool loaded = false;
    bool sent = false;
    bool finished = false;
    // What of the answer was written: its UTF-8 length and last byte. Each update writes only
    // the new end, so the cost of a piece does not grow with the answer.
    size_t printedBytes = 0;
    char lastPrinted = '\n';
    // Declared apart from its construction because the callback refers to this variable. If the
    // callback runs during construction the pointer is still null, which is harmless because the
    // branch for !sent does not use it.
    std::unique_ptr<ChatProcess> process;
    process = std::make_unique<ChatProcess>(noteId, nb.id, [&](const QString &, bool done, const QString &) {
        if (!sent) {
            loaded = true;
            loop.quit();
            return;
        }
        const QList<ChatMessage> &msgs = process->messages();
        // the answer moves when a save takes in turns that another process stored meanwhile
        const qsizetype answerIndex = process->lastAnswerIndex();
        // An answer marked with an error is not streamed. It is reported after the loop, together
        // with the exit code.
        if (answerIndex >= 0 && answerIndex < msgs.size() && !msgs.at(answerIndex).has("error")) {
            const OrderedJson &fields = msgs.at(answerIndex).fields;
            const auto role = fields.find("role");
            const auto content = fields.find("content");
            if (role != fields.end() && *role == "assistant" && content != fields.end() && content->is_string()) {
                const std::string &text = content->get_ref<const std::string &>();
                // The text is taken to grow only at its end. With "Hello" written (5 bytes) and
                // "Hello you" received (9 bytes), just the last 4 bytes go out. An update without
                // new text writes nothing. In JSON mode the count advances but nothing is printed.
                if (text.size() > printedBytes) {
                    if (!json)
                        CliIo::outPiece(QString::fromUtf8(text.data() + printedBytes, qsizetype(text.size() - printedBytes)));
                    printedBytes = text.size();
                    lastPrinted = text.back();
                }
            }
        }
        if (done) {
            finished = true;
            loop.quit();
        }
    });
    // A quit() sent to a loop that is not running is lost, so entering the loop after the load is
    // already done would wait without end.
    if (!loaded)
        loop.exec();
    // A stored conversation that cannot be read is never written over.
    if (!process->loadFailure().isEmpty())
        throw QuorlinError(process->loadFailure() + QStringLiteral(" (note ") + noteId
                           + QStringLiteral("); it was left as it is"));

    bool cancelled = false;
    // Quits the loop directly and does not wait for the callback to report the end. An interrupt
    // that comes after the answer is complete is ignored, so a finished answer is not counted as
    // cancelled.
    CliIo::Interrupts interrupts([&]() {
        if (finished)
            return;
        cancelled = true;
        process->cancel();
        loop.quit();
    });
    // Must be set before sendMessage(): an update arriving during that call would otherwise be
    // taken for the end of the load and its text dropped.
    sent = true;
    // Cleared so that the failure text read further down belongs to this question.
    CliIo::clearChatFailure();
    process->sendMessage(question, *model, attachments);
    // The answer may have ended, or been cancelled, while sendMessage() was still running. The
    // loop is then skipped for the same reason as after the load.
    if (!finished && !cancelled)
        loop.exec();
    interrupts.release();

    const QList<ChatMessage> msgs = process->messages();
    // No answer (a negative index) is turned into the size of the list, so the single test
    // answerIndex < msgs.size() below covers that case too.
    const qsizetype answerIndex = process->lastAnswerIndex() >= 0 ? process->lastAnswerIndex() : msgs.size();
    // Ends the streamed text with a line break unless it already has one, so that a message or the
    // shell prompt starts on its own line. Does nothing if no text was written.
    const auto endLine = [&]() {
        if (!json && printedBytes > 0 && lastPrinted != '\n')
            CliIo::out(QStringLiteral("\n"));
    };
    // Comes before the title step, so a new note whose first question was cancelled keeps its
    // placeholder title.
    if (cancelled) {
        endLine();
        CliIo::err(QStringLiteral("Cancelled"));
        return Cancelled;
    }
    // the chat takes its first question as its title
    if (msgs.size() == 2) {
        const QString title = msgs.first().content();
        if (!title.isEmpty() && title != note->title)
            DatabaseService::instance().updateNoteTitle(nb.id, noteId, title);
    }
    const ChatMessage &last = msgs.last();
    // A failure can also be the last message of the conversation, as a system entry. Its content
    // is then the text to show.
    if (last.role() == QLatin1String("system") && last.has("error")) {
        endLine();
        CliIo::err(last.content());
        return Failed;
    }
    if (answerIndex < msgs.size() && msgs.at(answerIndex).has("error")) {
        // the failure is what counts here, whether or not it could be stored
        endLine();
        // The recorded reason is preferred; the general text is used when there is none.
        const QString failure = CliIo::chatFailure();
        CliIo::err(failure.isEmpty() ? ChatProcess::FailedAnswerText : failure);
        return Failed;
    }
    // Printed before the save check below, so the caller still receives the answer when the
    // command goes on to fail because it could not be stored.
    if (json) {
        Json j = Json::object();
        j["notebookId"] = utf8(nb.id);
        j["noteId"] = utf8(noteId);
        j["modelId"] = utf8(model->id());
        j["answer"] = utf8(answerIndex < msgs.size() ? msgs.at(answerIndex).content() : QString());
        CliIo::out(QString::fromStdString(j.dump(2)) + QLatin1Char('\n'));
    } else {
        endLine();
    }
    // The answer was shown but not kept (a full disk, a read-only notebook, the note
    // deleted meanwhile): that is a failure.
    if (!process->lastSaveFailure().isEmpty()) {
        CliIo::err(QStringLiteral("The answer could not be stored: ") + process->lastSaveFailure());
        return Failed;
    }
    return Ok;
}

// Writes a chat to a file, or every chat below a folder into a directory (one file each).
int exportNote(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(notebookOption);
    const QCommandLineOption formatOption(QStringLiteral("format"), QStringLiteral("md, html or pdf (default md)."),
                                          QStringLiteral("format"), QStringLiteral("md"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("The file to write; for a folder, the directory."),
                                          QStringLiteral("path"));
    parser.addOption(formatOption);
    parser.addOption(outputOption);
    parser.addPositionalArgument(QStringLiteral("id"), QStringLiteral("The note's or the folder's id."));
    if (!parse(parser, arguments,
               QStringLiteral("Usage: quorlin-cli export ID [--format md|html|pdf] -o FILE|DIR [--notebook ID]"),
               QStringLiteral("Writes a note's conversation (the branch last shown) to a file: Markdown that reads back,\n"
                              "self-contained HTML or PDF. A folder's chats, at any depth, go into the directory\n"
                              "-o DIR, one file each, named after their titles.")))
        return Ok;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 1)
        throw InputError{QStringLiteral("export takes one note id")};
    // The format and the presence of -o are checked before the store is opened, as they need
    // nothing from it.
    const auto format = ChatExport::formatNamed(parser.value(formatOption));
    if (!format)
        throw InputError{QStringLiteral("Unknown format: ") + parser.value(formatOption) + QStringLiteral(" (md, html or pdf)")};
    if (!parser.isSet(outputOption) || parser.value(outputOption).isEmpty())
        throw InputError{QStringLiteral("export needs -o FILE (or -o DIR for a folder)")};
    openStore();
    const Notebook nb = resolveNotebook(parser.value(notebookOption));
    const Note note = requireNote(nb, pos.first());
    const QString output = parser.value(outputOption);
    // Whether the path has to be a file or a directory depends on the note, so this waits until
    // the note is known. A path that does not exist yet passes both checks.
    if (!note.isFolderRow() && QFileInfo(output).isDir())
        throw InputError{output + QStringLiteral(" is a folder: give the file to write")};
    if (note.isFolderRow() && QFileInfo(output).exists() && !QFileInfo(output).isDir())
        throw InputError{output + QStringLiteral(" is a file: a folder's chats go into a directory")};
    const QStringList written = ChatExport::exportNote(nb.id, note, *format, output, notesOrder());
    // The file names inside the directory come from the titles, so they are listed for the caller.
    // For a single chat the caller gave the name.
    if (note.isFolderRow())
        for (const QString &file : written)
            CliIo::out(file + QLatin1Char('\n'));
    return Ok;
}

// Expects the full argument list including the program's own name. Exceptions derived from
// std::exception, InputError and QuorlinError do not leave this function; each ends as a message
// and an exit code.
int run(const QStringList &arguments)
{
    const QString usage = QStringLiteral(
        "Usage: quorlin-cli COMMAND [options]\n"
        "\n"
        "The command line over Quorlin's notebooks, with the app's settings and models.\n"
        "\n"
        "Commands:\n"
        "  ask [question...]   ask a question in a new note or, with --note ID, the next turn of a note;\n"
        "                      --attach FILE sends a picture or a text file with it\n"
        "  notes               list a notebook's notes tree, or search it with --search TEXT\n"
        "  show ID             print a note's conversation as Markdown, or --json\n"
        "  export ID           write a note's conversation to a file (--format md|html|pdf -o FILE),\n"
        "                      or a folder's chats into a directory (-o DIR)\n"
        "  models              list the enabled models; add, remove, enable, disable, discover and\n"
        "                      refresh them (quorlin-cli models --help)\n"
        "  notebooks           list the notebooks\n"
        "\n"
        "Run quorlin-cli COMMAND --help for a command's options.\n");
    // Drops the program name but keeps the command word in front, because each command's parser
    // skips the first entry as if it were the program.
    const QStringList args = arguments.mid(1);
    try {
        if (args.isEmpty()) {
            // A call without a command is an error, so the usage goes to the error output and the
            // code is BadInput. When help is asked for, the same text is a normal result.
            CliIo::errText(usage);
            return BadInput;
        }
        const QString command = args.first();
        if (command == QLatin1String("-h") || command == QLatin1String("--help") || command == QLatin1String("help")) {
            CliIo::out(usage);
            return Ok;
        }
        if (command == QLatin1String("-v") || command == QLatin1String("--version")) {
            // The macro is joined to the neighbouring literals by the preprocessor and compiler,
            // so QUORLIN_VERSION has to be a string literal.
            CliIo::out(QStringLiteral("quorlin-cli " QUORLIN_VERSION "\n"));
            return Ok;
        }
        if (command == QLatin1String("ask"))
            return ask(args);
        if (command == QLatin1String("notes"))
            return notes(args);
        if (command == QLatin1String("show"))
            return show(args);
        if (command == QLatin1String("export"))
            return exportNote(args);
        if (command == QLatin1String("models"))
            return models(args);
        if (command == QLatin1String("notebooks"))
            return notebooks(args);
        // Thrown inside the try block, so it takes the same way to BadInput as wrong input found
        // by a command.
        throw InputError{QStringLiteral("Unknown command: ") + command};
    } catch (const InputError &e) {
        CliIo::err(e.text);
        return BadInput;
    } catch (const QuorlinError &e) {
        CliIo::err(e.message());
        return Failed;
    } catch (const std::exception &e) {
        CliIo::err(QString::fromUtf8(e.what()));
        return Failed;
    }
}

} // namespace CliCommands
