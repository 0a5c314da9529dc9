// quorlin-cli models add|remove|enable|disable|discover|refresh: the models page of the app
// on the command line, with its rules and its store (keys in the secret store, else in the
// enciphered list), and the configuration pass the app runs at start.
#include "cli_commands.h"
#include "cli_io.h"

#include "catalogue/background_service.h"
#include "catalogue/custom_model_form.h"
#include "catalogue/model_catalogue.h"
#include "catalogue/model_discovery.h"
#include "common/quorlin_error.h"
#include "i18n/locale_files.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <optional>

namespace CliCommands {
namespace {

using Json = nlohmann::ordered_json;

// Per download of the configuration pass run before a command: long enough for a slow
// network, short enough that an offline machine is not kept waiting.
constexpr int PassTimeoutMs = 5000;
// The whole pass (configuration, then the model list, each with its backup address).
constexpr int PassDeadlineMs = 4 * PassTimeoutMs + 2000;

// The English text of a translation key (the key itself when none is found).
QString english(const QString &key)
{
    // Loaded on the first call and kept. When loading fails the table stays empty, so value(key,
    // key) returns the key itself and an error message can still be printed.
    static const QHash<QString, QString> table = [] {
        try {
            return LocaleFiles::loadTable(QStringLiteral("en_US"));
        } catch (const QuorlinError &) {
            return QHash<QString, QString>();
        }
    }();
    return table.value(key, key);
}

// A configuration pass; every status line is handed to `status`. False when the pass did
// not end before the deadline.
bool runConfigurationPass(const std::function<void(const QString &)> &status)
{
    BackgroundService::Options options;
    options.requestTimeoutMs = PassTimeoutMs;
    BackgroundService service(options);
    QEventLoop loop;
    bool ended = false;
    // An empty function means that nobody wants the status lines. Calling it would throw
    // std::bad_function_call, so the signal is not connected at all.
    if (status)
        QObject::connect(&service, &BackgroundService::statusMessageChanged, &loop, [&](const QString &s) { status(s); });
    QObject::connect(&service, &BackgroundService::passFinished, &loop, [&]() {
        ended = true;
        loop.quit();
    });
    // Limits the whole pass: 4 * 5000 + 2000 gives 22000 ms. The loop is the timer's context, so a
    // pass that ends sooner leaves no timer that could fire into a destroyed loop.
    QTimer::singleShot(PassDeadlineMs, &loop, &QEventLoop::quit);
    service.start();
    // If passFinished arrives while start() is still running, quit() acts on a loop that is not
    // running yet and is lost. Without this test exec() would then wait for the full deadline.
    if (!ended)
        loop.exec();
    // Reached both after a finished pass and after the deadline, while the locals that the lambdas
    // refer to still exist.
    service.stop();
    return ended;
}

// The key from standard input: the first line (a terminal does not echo it), or, piped,
// everything without the final line break. Never taken from an argument.
QString readKey()
{
    QString key;
    if (CliIo::stdinIsTerminal()) {
        // The prompt goes to standard error, so that standard output carries results only, even
        // when it is redirected.
        std::fputs("API key: ", stderr);
        std::fflush(stderr);
        termios old{};
        // When the settings cannot be read, echo is left alone and nothing is put back later,
        // since `old` would not hold the terminal's real state.
        const bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
        if (restore) {
            termios quiet = old;
            // Only ECHO is cleared. Line input stays as it was, so the user can still correct the
            // key with backspace before pressing Enter.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
        std::string line;
        for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
            line.push_back(char(c));
        if (restore)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The Enter that ended the input was not echoed, so the cursor is moved to a new line
        // here.
        std::fputs("\n", stderr);
        key = QString::fromStdString(line);
    } else {
        key = CliIo::readAllStdin();
    }
    // Removes all trailing line breaks, whichever system wrote them: "abc\r\n" becomes "abc". A
    // break that is left after this lies inside the text, as in "abc\ndef", and is refused below.
    // Empty input gives an empty key, which is for the caller to judge.
    while (key.endsWith(QLatin1Char('\n')) || key.endsWith(QLatin1Char('\r')))
        key.chop(1);
    if (key.contains(QLatin1Char('\n')) || key.contains(QLatin1Char('\r')))
        throw InputError{QStringLiteral("The API key must be one line")};
    return key;
}

// The one model named by `name`: its id, else its display name.
int findModel(const QList<AIModel> &models, const QString &name)
{
    // The whole list is searched for an id before any display name is looked at, so an id wins
    // even if an earlier model bears the same text as its name. The result is a row in the list
    // passed in, or -1 when nothing matches.
    for (qsizetype i = 0; i < models.size(); ++i)
        if (models.at(i).id() == name)
            return int(i);
    int found = -1;
    for (qsizetype i = 0; i < models.size(); ++i) {
        if (models.at(i).productName() != name)
            continue;
        // A second model with the same name makes the choice ambiguous. Throwing keeps remove()
        // and setEnabled() from acting on whichever happens to come first.
        if (found >= 0)
            throw InputError{QStringLiteral("Several models are named %1: give the id").arg(name)};
        found = int(i);
    }
    return found;
}

// A model with no stored setting counts as enabled, because the fallback is true. With three
// models, one of them stored as false, the result is 2. remove() and setEnabled() use it to keep
// the last enabled model.
int enabledCount(const QList<AIModel> &all)
{
    int n = 0;
    for (const AIModel &m : all)
        n += AppSetting::getUserBoolConfig(m.id(), true) ? 1 : 0;
    return n;
}

// The one positional argument of a subcommand (the parser takes the subcommand's name as
// the program's).
QString oneArgument(const QCommandLineParser &parser, const QStringList &arguments, const QString &what)
{
    // For {"remove", "x"} the parser treats "remove" as the program name and returns {"x"}. With
    // no argument or two, value(0) supplies the subcommand for the message: "models remove takes
    // one model name".
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 1)
        throw InputError{QStringLiteral("models %1 takes one %2").arg(arguments.value(0), what)};
    return pos.first();
}

// Checks go from cheap to costly: the options, the fields without the key, the name, and only then
// the key. Storing starts after all of them have passed, so an InputError leaves the model list
// unchanged.
int add(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The name shown in the model list."), QStringLiteral("name"));
    const QCommandLineOption provider(QStringLiteral("provider"),
                                      QStringLiteral("openai, claude, gemini, deepseek, openrouter or qwen."),
                                      QStringLiteral("kind"));
    const QCommandLineOption baseUrl(QStringLiteral("base-url"), QStringLiteral("The address of the provider's API."), QStringLiteral("url"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("The model's identifier at the provider."), QStringLiteral("id"));
    const QCommandLineOption keyStdin(QStringLiteral("key-stdin"),
                                      QStringLiteral("Read the API key from standard input (a local server needs none)."));
    const QCommandLineOption temperature(QStringLiteral("temperature"), QStringLiteral("0 to 1 (default 0.7)."), QStringLiteral("t"),
                                         QStringLiteral("0.7"));
    const QCommandLineOption maxTokens(QStringLiteral("max-tokens"), QStringLiteral("Token limit (default 409600)."), QStringLiteral("n"),
                                       QStringLiteral("409600"));
    const QCommandLineOption thinkingBudget(QStringLiteral("thinking-budget"),
                                            QStringLiteral("Claude only: tokens it may think before answering "
                                                           "(at least 1024, below --max-tokens; default none)."),
                                            QStringLiteral("n"));
    parser.addOptions({name, provider, baseUrl, model, keyStdin, temperature, maxTokens, thinkingBudget});
    if (!parse(parser, arguments,
               QStringLiteral("Usage: quorlin-cli models add --name NAME --provider KIND --base-url URL --model MODEL "
                              "[--key-stdin] [--temperature T] [--max-tokens N] [--thinking-budget N]"),
               QStringLiteral("Adds a custom model, enabled, as the models page does, and prints its id. The API key "
                              "is read from standard input, never from an argument.")))
        return Ok;
    if (!parser.positionalArguments().isEmpty())
        throw InputError{QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first()};

    // Options that were not given arrive as empty strings, except temperature and maxTokens, which
    // have defaults in the parser. The values stay text here; validate() judges them and build()
    // turns them into a model.
    CustomModelForm::Fields fields{{"productName", parser.value(name)},      {"modelId", parser.value(model)},
                                   {"baseUrl", parser.value(baseUrl)},       {"apiKey", QString()},
                                   {"temperature", parser.value(temperature)}, {"maxTokens", parser.value(maxTokens)},
                                   {"type", parser.value(provider)},         {"thinkingBudget", parser.value(thinkingBudget)}};
    if (parser.isSet(thinkingBudget) && CustomModelForm::kindNamed(parser.value(provider)) != ModelType::claude)
        throw InputError{QStringLiteral("--thinking-budget: only a claude model thinks with a budget")};
    // the key is read only once the rest holds, so a mistake does not cost typing it
    CustomModelForm::Errors errors = CustomModelForm::validate(fields, CustomModelForm::commandLineKinds());
    // The key has not been read yet, so a complaint about it would come too early. The second
    // validate() judges it, including whether this provider and address may go without one when
    // --key-stdin is absent.
    errors.remove(QStringLiteral("apiKey"));
    const QMap<QString, QString> optionOf{{"productName", "--name"},   {"modelId", "--model"},
                                          {"baseUrl", "--base-url"},   {"apiKey", "--key-stdin"},
                                          {"temperature", "--temperature"}, {"maxTokens", "--max-tokens"},
                                          {"type", "--provider"},      {"thinkingBudget", "--thinking-budget"}};
    // Gathers all errors into one line, each under the option the user typed instead of the form's
    // field name. It always throws, so the code after a call runs only when there were no errors.
    const auto report = [&](const CustomModelForm::Errors &errs) {
        QStringList lines;
        for (auto it = errs.cbegin(); it != errs.cend(); ++it)
            lines.append(optionOf.value(it.key()) + QStringLiteral(": ") + english(it.value()));
        throw InputError{lines.join(QStringLiteral("; "))};
    };
    if (!errors.isEmpty())
        report(errors);
    const QList<AIModel> customs = ModelCatalogue::getCustomModels();
    const QList<AIModel> all = ModelCatalogue::getDefaultModels() + customs;
    // Default and custom models are both compared, by exact text. Since findModel() refuses
    // ambiguous names, a duplicate could afterwards be addressed only by its id.
    for (const AIModel &m : all)
        if (m.productName() == fields.value(QStringLiteral("productName")))
            throw InputError{QStringLiteral("A model named %1 exists already").arg(m.productName())};
    if (parser.isSet(keyStdin))
        fields["apiKey"] = readKey();
    errors = CustomModelForm::validate(fields, CustomModelForm::commandLineKinds());
    if (!errors.isEmpty())
        report(errors);

    // The callback answers true for an id that a default or custom model already uses. The enabled
    // setting is stored under the id, so two models with the same id would share one switch.
    const QString id = CustomModelForm::newId(QDateTime::currentMSecsSinceEpoch(), [&](const QString &candidate) {
        for (const AIModel &m : all)
            if (m.id() == candidate)
                return true;
        return false;
    });
    // The store takes the whole custom list, not a single entry. The new model is therefore added
    // to a copy of `customs`; using `all` would save the default models as custom ones.
    QList<AIModel> updated = customs;
    updated.append(CustomModelForm::build(id, fields));
    if (!ModelCatalogue::storeCustomModels(updated))
        throw QuorlinError(QStringLiteral("The model could not be stored"));
    // Written after the list is stored, so that a failed store leaves no setting behind for a
    // model that does not exist.
    AppSetting::setUserBoolConfig(id, true);
    ModelCatalogue::notifyModelsChanged();
    // The bare id is the only result on standard output, so a script can capture it and hand it to
    // enable, disable or remove.
    CliIo::out(id + QLatin1Char('\n'));
    return Ok;
}

int remove(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The model's id or name."));
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli models remove NAME"),
               QStringLiteral("Deletes a custom model (by id or name). As on the models page, the last enabled "
                              "model stays.")))
        return Ok;
    const QString name = oneArgument(parser, arguments, QStringLiteral("model name"));
    QList<AIModel> customs = ModelCatalogue::getCustomModels();
    // Only custom models can be removed, so `row` is an index into `customs`. The default models
    // are searched afterwards just to choose the more helpful message.
    const int row = findModel(customs, name);
    if (row < 0) {
        if (findModel(ModelCatalogue::getDefaultModels(), name) >= 0)
            throw InputError{QStringLiteral("%1 is a default model: it can be disabled, not removed").arg(name)};
        throw InputError{QStringLiteral("Unknown model: ") + name};
    }
    if (enabledCount(ModelCatalogue::getAllModels()) <= 1)
        throw InputError{QStringLiteral("At least one model stays enabled: enable another one first")};
    customs.removeAt(row);
    if (!ModelCatalogue::storeCustomModels(customs))
        throw QuorlinError(QStringLiteral("The model list could not be stored"));
    ModelCatalogue::notifyModelsChanged();
    return Ok;
}

int setEnabled(const QStringList &arguments, bool on)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The model's id or name."));
    const QString verb = on ? QStringLiteral("enable") : QStringLiteral("disable");
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli models %1 NAME").arg(verb),
               on ? QStringLiteral("Offers a model (by id or name) in the app and to ask.")
                  : QStringLiteral("Stops offering a model (by id or name); the last enabled model stays.")))
        return Ok;
    const QString name = oneArgument(parser, arguments, QStringLiteral("model name"));
    const QList<AIModel> all = ModelCatalogue::getAllModels();
    const int row = findModel(all, name);
    if (row < 0)
        throw InputError{QStringLiteral("Unknown model: ") + name};
    const QString id = all.at(row).id();
    // Only switching off a model that is now enabled can lower the count. With two enabled models
    // the first disable passes and the second is refused, while disabling one that is already off
    // is let through.
    if (!on && AppSetting::getUserBoolConfig(id, true) && enabledCount(all) <= 1)
        throw InputError{QStringLiteral("At least one model stays enabled: enable another one first")};
    if (!AppSetting::setUserBoolConfig(id, on))
        throw QuorlinError(QStringLiteral("The setting could not be stored"));
    ModelCatalogue::notifyModelsChanged();
    return Ok;
}

int discover(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption keyStdin(QStringLiteral("key-stdin"), QStringLiteral("Read an API key for the server from standard input."));
    parser.addOptions({json, keyStdin});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The server's base URL."));
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli models discover URL [--key-stdin] [--json]"),
               QStringLiteral("Lists the models a server offers (OpenAI-compatible servers such as llama.cpp, LM "
                              "Studio, vLLM or LocalAI, and Ollama), one a line. The base URL to add them with "
                              "goes to standard error.")))
        return Ok;
    const QString url = oneArgument(parser, arguments, QStringLiteral("URL"));
    // Read after the URL has been checked, so a missing argument is reported before the user types
    // a key. Without --key-stdin the server is asked with an empty key.
    const QString key = parser.isSet(keyStdin) ? readKey() : QString();
    ModelDiscovery discovery;
    DiscoveryResult result;
    QEventLoop loop;
    QObject::connect(&discovery, &ModelDiscovery::finished, &loop, [&](const DiscoveryResult &r) {
        result = r;
        loop.quit();
    });
    discovery.discover(url, key);
    // Waits for finished, which has to arrive after discover() has returned, since a quit() before
    // exec() has no effect.
    loop.exec();
    // A bad URL is a mistake in the input and becomes an InputError, status 2. Other failures mean
    // that the work itself failed and are thrown as QuorlinError.
    if (result.failure == DiscoveryResult::Failure::BadUrl)
        throw InputError{result.message()};
    if (!result.ok())
        throw QuorlinError(result.message());
    if (parser.isSet(json)) {
        Json j = Json::object();
        j["baseUrl"] = result.chatBaseUrl.toStdString();
        j["server"] = result.serverKind.toStdString();
        // Set before the loop so that a server without models still yields "models": [] and not a
        // missing member. The ordered JSON type prints the members in the order they are added
        // here.
        j["models"] = Json::array();
        for (const QString &m : std::as_const(result.models))
            j["models"].push_back(m.toStdString());
        CliIo::out(QString::fromStdString(j.dump(2)) + QLatin1Char('\n'));
    } else {
        // Kept off standard output, so that a pipe reading it gets model names and nothing else.
        CliIo::err(QStringLiteral("Base URL: ") + result.chatBaseUrl);
        // The names come from the server, so they go through outPiece(), which drops control
        // sequences when the output is a terminal.
        for (const QString &m : std::as_const(result.models))
            CliIo::outPiece(m + QLatin1Char('\n'));
    }
    return Ok;
}

int refresh(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (!parse(parser, arguments, QStringLiteral("Usage: quorlin-cli models refresh"),
               QStringLiteral("Runs a configuration pass as the app does at start: downloads the configuration and, "
                              "when a newer one is announced, the default model list. Prints its status lines.")))
        return Ok;
    if (!parser.positionalArguments().isEmpty())
        throw InputError{QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first()};
    const bool ended = runConfigurationPass([](const QString &line) { CliIo::out(line + QLatin1Char('\n')); });
    if (!ended)
        throw QuorlinError(QStringLiteral("The configuration pass did not end in time"));
    // A pass that ended may still have brought no list, so the stored setting decides. A list kept
    // from an earlier pass satisfies this test too.
    if (!AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels)) {
        CliIo::err(QStringLiteral("No model list could be downloaded: the built-in list is used"));
        // Returned and not thrown, because the failure line has just been written.
        return Failed;
    }
    return Ok;
}

} // namespace

void ensureModelList()
{
    static bool done = false;
    if (done)
        return;
    // Set before the pass runs, so a pass that fails is not tried again and an offline user waits
    // at most once per process.
    done = true;
    if (AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels))
        return;
    // The empty function keeps status lines out of the command's output. The return value is not
    // needed, as the test below shows whether a list arrived, even for a pass cut off by the
    // deadline.
    runConfigurationPass({});
    if (!AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels))
        CliIo::err(QStringLiteral("No model list could be downloaded (offline?): going on with the built-in list"));
}

int models(const QStringList &arguments)
{
    // The first element is "models" itself. For {"models", "add", "--name", "X"} `sub` is "add"
    // and `rest` is {"add", "--name", "X"}, which gives each subcommand its own name in front, as
    // parse() needs. When nothing follows "models", value(1) is empty and no comparison matches.
    const QString sub = arguments.value(1);
    const QStringList rest = arguments.mid(1);
    if (sub == QLatin1String("add"))
        return add(rest);
    if (sub == QLatin1String("remove"))
        return remove(rest);
    if (sub == QLatin1String("enable"))
        return setEnabled(rest, true);
    if (sub == QLatin1String("disable"))
        return setEnabled(rest, false);
    if (sub == QLatin1String("discover"))
        return discover(rest);
    if (sub == QLatin1String("refresh"))
        return refresh(rest);
    if (sub == QLatin1String("list"))
        return listModels(rest);
    // Reached for plain "models", for options that belong to the listing and for words not known
    // here. The full arguments are passed on, since `rest` would make the first option look like
    // the subcommand's name.
    return listModels(arguments);
}

} // namespace CliCommands
