/*
 * Keeps a prompt list, the selected row and two edited fields in step, and signals QML as they
 * change. load() fills the list from the store; selecting copies a row into the fields, and saving
 * copies the fields into a row and writes its file. Deletion takes two calls: deletePrompt() only
 * asks through a signal, and confirmDelete() takes the row out.
 */
#include "prompts_controller.h"

#include "common/quorlin_error.h"
#include "i18n/translation_service.h"

namespace {
QString tr_(const char *key)
{
    return TranslationService::instance()->translate(QString::fromLatin1(key));
}
} // namespace

// The defaults are translated once here, so load() uses the language that was current when the
// controller was made.
PromptsController::PromptsController(QObject *parent)
    : QObject(parent), m_defaults(builtInPrompts())
{
}

QList<PromptRecord> PromptsController::builtInPrompts()
{
    return {{tr_("settings.prompts.default_prompts.translator"),
             tr_("settings.prompts.default_prompts.translator_content"), true, {}},
            {tr_("settings.prompts.default_prompts.writer"),
             tr_("settings.prompts.default_prompts.writer_content"), true, {}}};
}

QVariantList PromptsController::prompts() const
{
    QVariantList out;
    for (const auto &p : m_prompts)
        out << p.toMap();
    return out;
}

void PromptsController::setTitle(const QString &t)
{
    if (t == m_title)
        return;
    m_title = t;
    Q_EMIT titleChanged();
}

void PromptsController::setContent(const QString &c)
{
    if (c == m_content)
        return;
    m_content = c;
    Q_EMIT contentChanged();
}

void PromptsController::setSelected(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    Q_EMIT selectionChanged();
}

void PromptsController::load()
{
    m_loading = true;
    Q_EMIT isLoadingChanged();
    // m_picker is read only here, so it has to be set before load() to affect the failure line.
    m_prompts = m_store.load(m_defaults, m_picker ? QStringLiteral("Error loading prompts: ")
                                                  : QStringLiteral("Error initializing prompts: "));
    Q_EMIT promptsChanged();
    m_loading = false;
    Q_EMIT isLoadingChanged();
}

void PromptsController::selectPrompt(int index)
{
    if (index < 0 || index >= m_prompts.size())
        return;
    // Selecting the same row again sends no selectionChanged, but still puts the stored title and
    // content back over unsaved edits.
    setSelected(index);
    setTitle(m_prompts[index].title);
    setContent(m_prompts[index].content);
}

void PromptsController::createNewPrompt()
{
    // Index -1 matches no row, which makes the next savePrompt() append instead of overwrite.
    setSelected(-1);
    setTitle(QString());
    setContent(QString());
}

bool PromptsController::savePrompt()
{
    if (m_title.isEmpty() || m_content.isEmpty()) {
        Q_EMIT snack(tr_("settings.prompts.empty_fields_error"));
        return false;
    }
    int index = m_selected;
    if (index < 0 || index >= m_prompts.size()) {
        m_prompts.append({m_title, m_content, false, {}});
        index = int(m_prompts.size()) - 1;
    } else {
        m_prompts[index].title = m_title;
        m_prompts[index].content = m_content;
    }
    // The reference is taken after the append, which may move the list's storage.
    PromptRecord &record = m_prompts[index];
    // When the write throws, the row stays in the list with the path it had before, which is empty
    // for a new row.
    try {
        record.filePath = m_store.save(record.title, record.content);
    } catch (const std::exception &e) {
        qCDebug(lcPrompts).noquote()
            << QStringLiteral("Error saving prompt to file: ") + QString::fromUtf8(e.what());
        Q_EMIT snack(tr_("settings.prompts.save_file_error"));
    }
    Q_EMIT promptsChanged();
    // Selected only after promptsChanged, so that views already have an appended row.
    setSelected(index);
    return true;
}

QString PromptsController::deleteMessage(int index) const
{
    if (index < 0 || index >= m_prompts.size())
        return {};
    QString text = tr_("settings.prompts.delete_confirm_message");
    // Only the first {0} is replaced, so a title that itself contains {0} is shown unchanged.
    const int at = text.indexOf(QLatin1String("{0}"));
    if (at >= 0)
        text.replace(at, 3, m_prompts[index].title);
    return text;
}

void PromptsController::deletePrompt(int index)
{
    if (index < 0 || index >= m_prompts.size())
        return;
    if (m_prompts[index].isDefault) {
        Q_EMIT snack(tr_("settings.prompts.default_error"));
        return;
    }
    Q_EMIT deleteRequested(index);
}

void PromptsController::confirmDelete(int index)
{
    // Checked again because the list may have changed while the question was open.
    if (index < 0 || index >= m_prompts.size() || m_prompts[index].isDefault)
        return;
    const PromptRecord record = m_prompts.takeAt(index);
    if (!record.filePath.isEmpty()) {
        try {
            m_store.remove(record.filePath);
        } catch (const std::exception &e) {
            qCDebug(lcPrompts).noquote()
                << QStringLiteral("Error deleting prompt file: ") + QString::fromUtf8(e.what());
        }
    }
    Q_EMIT promptsChanged();
    // The selection follows its prompt: with row 3 selected, deleting row 1 moves it to 2 and
    // leaves the edited fields alone. Deleting the selected row empties the editor.
    if (index == m_selected) {
        createNewPrompt();
    } else if (index < m_selected) {
        setSelected(m_selected - 1);
    }
    Q_EMIT snack(tr_("settings.prompts.deleted_success"));
}
