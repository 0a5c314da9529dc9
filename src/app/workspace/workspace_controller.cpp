/*
 * Runs the workspace behind the window: it opens the notebooks, holds the notes tree and the
 * selection, and keeps chat sessions by note id. start() loads notebooks, notes and models, and
 * the window is revealed once the background service is ready; dispose() ends it all. State
 * reaches the views through refreshTree() and refreshConversation(), which fill the two list
 * models from m_notes, m_folderChildren and the selected session. Sessions report back through
 * updateMessage(), where streamed pieces wait for a timer. setSelectedNote() moves only the
 * selection, so the conversation has to be refreshed after it.
 */
#include "workspace_controller.h"

#include "catalogue/background_service.h"
#include "common/quorlin_error.h"
#include "i18n/translation_service.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "store/database_service.h"

#include <QCoreApplication>
#include <QTimer>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcWorkspace, "quorlin.workspace")

namespace {
const QString kRoot = QStringLiteral("0");
const QString kGeminiDefault = QStringLiteral("Gemini-2.0-exp");

// A QuorlinError hands over its own message; the text of any other exception is read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *q = dynamic_cast<const QuorlinError *>(&e))
        return q->message();
    return QString::fromUtf8(e.what());
}

void debugLine(const QString &line)
{
    qCDebug(lcWorkspace).noquote() << line;
}

// Start-up leaves megabytes of freed heap behind (the rows of a large notebook as they were
// read, the screens' compilation): once the workspace has settled it goes back to the system
// instead of staying resident.
void releaseFreedHeapSoon(QObject *context)
{
#if defined(__GLIBC__)
    // With context as the receiver, the call is dropped if that object is destroyed within the
    // second. malloc_trim() exists only in glibc, hence the guard.
    QTimer::singleShot(1000, context, [] { ::malloc_trim(0); });
#else
    Q_UNUSED(context);
#endif
}
} // namespace

// Uses the default options, the default session factory and the shared background service. The
// other constructor takes all three from its caller and accepts a null service, which is why each
// use of m_background is checked first.
WorkspaceController::WorkspaceController(QObject *parent)
    : WorkspaceController(Options{}, defaultChatSessionFactory(), &BackgroundService::instance(), parent)
{
}

WorkspaceController::WorkspaceController(const Options &options, ChatSessionFactory factory,
                                         BackgroundService *background, QObject *parent)
    : QObject(parent), m_options(options), m_factory(std::move(factory)), m_background(background)
{
    if (m_background) {
        connect(m_background, &BackgroundService::statusMessageChanged, this,
                &WorkspaceController::statusMessageChanged);
        // The loading screen ends the moment the background service is ready, not at the
        // next tick of a poll.
        connect(m_background, &BackgroundService::isInitializedChanged, this, &WorkspaceController::_afterMounted);
    }
    // Single shot: each wait is started by updateMessage() and ends in one flush, so the timer
    // does not run while nothing is streamed.
    m_streamFlush.setSingleShot(true);
    m_streamFlush.setInterval(m_options.streamFlushMs);
    connect(&m_streamFlush, &QTimer::timeout, this, &WorkspaceController::flushStreamedPiece);
    // Other processes write the same notebook: their notes and turns show up here.
    m_watcher.setInterval(m_options.watchIntervalMs);
    connect(&m_watcher, &NotebookWatcher::notesChanged, this, &WorkspaceController::reloadTreeFromStore);
    connect(&m_watcher, &NotebookWatcher::conversationChanged, this,
            &WorkspaceController::reloadConversationFromStore);
    connect(&m_attachments, &AttachmentDraft::failed, this, [this](const QString &message) {
        if (!m_disposed)
            Q_EMIT errorNotification(tr(QStringLiteral("aichatpage.attach.failed")), message);
    });
    connect(TranslationService::instance(), &TranslationService::changed, this, [this]() {
        // only the notification texts are translated here; the views bind to the revision
    });
}

WorkspaceController::~WorkspaceController()
{
    dispose();
}

// Takes a translation key, not a source text, and hides QObject::tr() inside this class.
QString WorkspaceController::tr(const QString &key) const
{
    return TranslationService::instance()->translate(key);
}

QString WorkspaceController::trError(const QString &key, const QString &error) const
{
    return TranslationService::instance()->translateParams(key, {{QStringLiteral("error"), error}});
}

// Late callbacks from sessions can still arrive here after dispose(), and then nothing is shown.
void WorkspaceController::showError(const QString &body)
{
    if (m_disposed)
        return;
    Q_EMIT errorNotification(tr(QStringLiteral("common.status.error")), body);
}

QString WorkspaceController::statusMessage() const
{
    return m_background ? m_background->statusMessage() : QString();
}

QStringList WorkspaceController::notebookIds() const
{
    QStringList ids;
    for (const auto &nb : m_notebooks)
        ids << nb.id;
    return ids;
}

QString WorkspaceController::orderText(qint64 notesOrderBy)
{
    return DatabaseService::orderByForSetting(notesOrderBy);
}

// ---------------------------------------------------------------- start-up

void WorkspaceController::start()
{
    // Notebooks and models are loaded before the service is started, so they are in place if its
    // ready signal arrives during start-up.
    _initializeApp();
    if (m_background)
        m_background->start();
    // Listen to catalogue changes once the first frame is up.
    QTimer::singleShot(0, this, [this]() {
        if (!m_disposed && !m_modelsListener.isActive())
            m_modelsListener = ModelsChangedSubscription([this]() {
                // An exception leaving this callback would pass into the code that announces the
                // change, so it ends here and is only logged.
                try {
                    _loadModels();
                } catch (const std::exception &e) {
                    debugLine(QStringLiteral("Error loading models: ") + errorText(e));
                }
            });
    });
}

void WorkspaceController::dispose()
{
    if (m_disposed)
        return;
    // Set before the clean-up, so that calls made during it already find the controller disposed.
    // It also turns the destructor's dispose() into a no-op after an explicit one.
    m_disposed = true;
    m_modelsListener.reset();
    m_streamFlush.stop();
    m_watcher.watch(QString());
    if (m_background)
        m_background->stop();
    // The window is closing: answers still arriving would be lost with their processes,
    // so each is stored as far as it came.
    for (auto &[noteId, process] : m_chatProcesses)
        if (process && process->isBusy())
            process->storeUnfinished();
}

void WorkspaceController::_initializeApp()
{
    try {
        m_notesOrderBy = AppSetting::getUserIntConfig(SettingsKeys::NotesOrderBy, 0);
        // Running this twice with the shared instance is accepted; a different service already in
        // place is an error, handled below like a failed load.
        if (m_databaseService && m_databaseService != &DatabaseService::instance())
            throw QuorlinError(QStringLiteral("The database service is already set"));
        m_databaseService = &DatabaseService::instance();
        m_databaseService->initialize();
        _loadNotebooks();
        _loadModels();
    } catch (const std::exception &e) {
        // After a failure the loading state ends at once; otherwise it would last until the
        // background service reports ready.
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
        showError(QStringLiteral("error: ") + errorText(e));
        // the window is still maximised or centred once the background service is ready
    }
    // Ready now, or when the background service says so (its change signal calls
    // _afterMounted).
    _afterMounted();
}

void WorkspaceController::_afterMounted()
{
    // This is reached from _initializeApp() and from the service's signal, in either order. The
    // call that finds the service ready goes through, and m_windowDecided keeps the decision from
    // being sent twice.
    if (m_disposed || m_windowDecided)
        return;
    if (m_background && !m_background->isInitialized())
        return;
    if (m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
    m_windowDecided = true;
    Q_EMIT windowDecision(AppSetting::getUserBoolConfig(SettingsKeys::StartMaxWindow, false));
    releaseFreedHeapSoon(this);
}

// ---------------------------------------------------------------- notebooks

void WorkspaceController::_loadNotebooks()
{
    // Cleared first, so a failed load leaves no notebook selected and the methods that need one
    // return early or report it.
    m_currentNotebook.reset();
    QList<Notebook> list;
    try {
        list = m_databaseService->getNotebooks();
        // An empty store gets a default notebook. If creating it fails, the exception lands in the
        // handler below and nothing is selected.
        if (list.isEmpty())
            list.append(_createDefaultNotebook());
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error loading notebooks: ") + errorText(e));
        showError(trError(QStringLiteral("aichatpage.errors.load_notebooks"), errorText(e)));
        return;
    }
    // A notebook whose file cannot be opened is reported and left out; the others stay usable.
    QList<Notebook> usable;
    for (const Notebook &nb : std::as_const(list)) {
        try {
            m_databaseService->initializeNotebookDb(nb.id);
            usable.append(nb);
        } catch (const std::exception &e) {
            debugLine(QStringLiteral("Error loading notebooks: ") + errorText(e));
            showError(trError(QStringLiteral("aichatpage.errors.load_notebooks"), errorText(e)));
        }
    }
    m_notebooks = usable;
    Q_EMIT notebooksChanged();
    if (m_notebooks.isEmpty() || m_currentNotebook)
        return;
    // The fallback value equals the id that _createDefaultNotebook() uses. If the remembered
    // notebook is gone or could not be opened, the first usable one stays chosen.
    const QString last = AppSetting::getUserStringConfig(SettingsKeys::LastNotebookId, QStringLiteral("Default"));
    Notebook chosen = m_notebooks.first();
    if (!last.isEmpty()) {
        for (const auto &nb : std::as_const(m_notebooks))
            if (nb.id == last) {
                chosen = nb;
                break;
            }
    }
    _selectNotebook(chosen);
}

Notebook WorkspaceController::_createDefaultNotebook()
{
    const Notebook nb{QStringLiteral("Default"), QStringLiteral("Default"), QStringLiteral("local")};
    try {
        m_databaseService->createNotebook(nb);
        AppSetting::setUserStringConfig(SettingsKeys::LastNotebookId, nb.id);
        return nb;
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error creating notebook: ") + errorText(e));
        showError(QStringLiteral("Error creating notebook: ") + errorText(e));
        // Passed on so that the caller does not add a notebook that was never stored.
        throw;
    }
}

void WorkspaceController::_selectNotebook(const Notebook &notebook)
{
    try {
        // The store switches first, so if it throws, the current notebook and the remembered id
        // stay as they were. The selection is emptied before _loadNotes(), which then picks a note
        // of the new notebook.
        m_databaseService->selectNotebook(notebook);
        m_currentNotebook = notebook;
        m_watcher.watch(m_databaseService->notebookFilePath(notebook.id));
        setSelectedNote(std::nullopt);
        Q_EMIT notebooksChanged();
        _loadNotes();
        AppSetting::setUserStringConfig(SettingsKeys::LastNotebookId, notebook.id);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error selecting notebook: ") + errorText(e));
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

// ---------------------------------------------------------------- notes tree

void WorkspaceController::_loadNotes()
{
    try {
        // m_notes is about to hold the root rows instead of search results, so loading them also
        // ends a search.
        m_isSearching = false;
        if (!m_currentNotebook)
            throw QuorlinError(QStringLiteral("No notebook selected"));
        m_notes = m_databaseService->getNotes(m_currentNotebook->id, kRoot, orderText(m_notesOrderBy));
        refreshTree();
        if (m_notes.isEmpty())
            return;
        // "-1" stands for no remembered note. The id is looked up among the root rows; without a
        // match the first row is opened.
        const QString last = AppSetting::getUserStringConfig(SettingsKeys::lastNoteIdKey(m_currentNotebook->id),
                                                             QStringLiteral("-1"));
        Note chosen = m_notes.first();
        if (last != QLatin1String("-1")) {
            for (const Note &n : std::as_const(m_notes))
                if (n.id == last) {
                    chosen = n;
                    break;
                }
        }
        _selectNote(chosen);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error loading chats: ") + errorText(e));
        showError(trError(QStringLiteral("aichatpage.errors.load_chats"), errorText(e)));
        refreshTree();
    }
}

void WorkspaceController::_loadFolderChildren(const Note &folder)
{
    if (!folder.id || !m_currentNotebook)
        return;
    try {
        // The tree model shows children only for folders with an entry here, so the list is stored
        // before the tree is rebuilt. Any earlier list of the same folder is replaced whole.
        m_folderChildren.insert(*folder.id,
                                m_databaseService->getNotes(m_currentNotebook->id, *folder.id, orderText(m_notesOrderBy)));
        refreshTree();
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error loading folder children: ") + errorText(e));
        showError(trError(QStringLiteral("aichatpage.errors.load_folder_children"), errorText(e)));
    }
}

void WorkspaceController::toggleFolder(const QString &id)
{
    const auto note = findRow(id);
    if (!note || !note->isFolderRow())
        return;
    // Closing a folder keeps its children in the cache. Opening first shows what the cache holds,
    // then reads the children again, since a closed folder is not kept up to date.
    if (m_expandedFolders.contains(id)) {
        m_expandedFolders.remove(id);
        refreshTree();
    } else {
        m_expandedFolders.insert(id);
        refreshTree();
        _loadFolderChildren(*note);
    }
}

// Reads again the list that contains the note: the root rows, or the children of its parent
// folder. With clearSelection the note is taken to be gone and must not stay selected.
void WorkspaceController::_reloadNote(const Note &note, bool clearSelection)
{
    if (note.parentId == kRoot) {
        _loadNotes();
    } else {
        try {
            if (!m_currentNotebook)
                throw QuorlinError(QStringLiteral("No notebook selected"));
            // A closed parent needs no reading, because toggleFolder() does that on opening. If
            // the parent cannot be read, the root rows are loaded instead.
            const Note parent = m_databaseService->getNote(m_currentNotebook->id, note.parentId);
            if (m_expandedFolders.contains(parent.idOrEmpty()))
                _loadFolderChildren(parent);
        } catch (const std::exception &) {
            _loadNotes();
        }
    }
    // When a selected root note is deleted, _loadNotes() has usually moved the selection to the
    // first remaining row, so this test fails. If no row remained, it returned early and the
    // deleted note is cleared here.
    if (m_selectedNote && m_selectedNote->id == note.id) {
        if (clearSelection)
            setSelectedNote(std::nullopt);
        refreshTree();
        refreshConversation();
    }
}

void WorkspaceController::selectNoteById(const QString &id)
{
    if (const auto note = findRow(id))
        _selectNote(*note);
}

void WorkspaceController::_selectNote(const Note &note)
{
    if (!note.id) {
        debugLine(QStringLiteral("Cannot select note: note ID is null"));
        return;
    }
    // Thanks to this return, _loadNotes() can run repeatedly without reopening the chat on screen.
    // It also means that a changed record with the same id is not taken over here.
    if (m_selectedNote && m_selectedNote->id == note.id)
        return;
    try {
        if (m_currentNotebook)
            AppSetting::setUserStringConfig(SettingsKeys::lastNoteIdKey(m_currentNotebook->id), *note.id);
        if (!m_currentNotebook && note.notebookId) {
            auto it = std::find_if(m_notebooks.begin(), m_notebooks.end(),
                                   [&](const Notebook &nb) { return nb.id == *note.notebookId; });
            if (it == m_notebooks.end())
                throw QuorlinError(QStringLiteral("Notebook not found: ") + *note.notebookId);
            _selectNotebook(*it);
        }
        // No session is created for a folder, so refreshConversation() finds none and empties the
        // message view.
        if (note.isFolderRow()) {
            setSelectedNote(note);
            refreshConversation();
            return;
        }
        // The chat being left gives up its session when idle. A busy one stays in the map so that
        // its answer can go on, and updateMessage() drops it when that answer ends.
        if (m_selectedNote && m_selectedNote->id) {
            auto it = m_chatProcesses.find(*m_selectedNote->id);
            if (it != m_chatProcesses.end() && !it->second->isBusy()) {
                // dropped after the current event: it may be the caller further up the stack
                std::shared_ptr<ChatSession> doomed(std::move(it->second));
                m_chatProcesses.erase(it);
                QTimer::singleShot(0, [doomed]() {});
            }
        }
        // The selection has to be set first, because _loadConversation() and refreshConversation()
        // both work on the selected note.
        setSelectedNote(note);
        _loadConversation();
        refreshConversation();
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error selecting chat: ") + errorText(e));
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

void WorkspaceController::setAllMessagesSelected(bool all)
{
    // With no messages there is nothing to select, so the flag cannot be switched on for an empty
    // chat.
    all = all && m_messagesModel.rowCount() > 0;
    if (all == m_allMessagesSelected)
        return;
    m_allMessagesSelected = all;
    Q_EMIT allMessagesSelectedChanged();
}

QString WorkspaceController::allMessagesText() const
{
    QStringList out;
    for (int i = 0; i < m_messagesModel.rowCount(); ++i)
        out << m_messagesModel.contentAt(i);
    return out.join(QStringLiteral("\n\n"));
}

// The message view keeps its old rows until refreshConversation() runs, so callers that change
// chats must call that next. Passing nullopt clears the selection.
void WorkspaceController::setSelectedNote(const std::optional<Note> &note)
{
    setAllMessagesSelected(false); // another chat
    m_selectedNote = note;
    m_notesModel.setSelectedId(selectedNoteId());
    Q_EMIT selectionChanged();
}

// The note's own notebook goes before the current one. An empty result means that neither is
// known, and callers then refuse to open or ask a chat.
QString WorkspaceController::notebookIdFor(const Note &note) const
{
    if (note.notebookId && !note.notebookId->isEmpty())
        return *note.notebookId;
    return m_currentNotebook ? m_currentNotebook->id : QString();
}

// Returns the note's session, creating it on first use. The map keeps ownership, so the pointer is
// valid only until the entry is erased, which happens when an idle chat is left or an unseen one
// finishes.
ChatSession *WorkspaceController::ensureProcess(const Note &note)
{
    const QString id = note.idOrEmpty();
    auto it = m_chatProcesses.find(id);
    if (it != m_chatProcesses.end())
        return it->second.get();
    // A session can outlive the controller, for instance while it waits in a timer to be
    // destroyed; the guarded pointer then turns its callbacks into no-ops.
    QPointer<WorkspaceController> self(this);
    auto onUpdate = [self](const QString &noteId, bool finished, const QString &modelId) {
        if (self)
            self->updateMessage(noteId, finished, modelId);
    };
    // An update sent while the factory is still running is ignored, because updateMessage() looks
    // the session up in the map and it is entered only afterwards.
    auto process = m_factory(id, notebookIdFor(note), onUpdate);
    // A turn that cannot be stored (the note deleted elsewhere, a damaged row, a full disk)
    // is said, not lost silently.
    process->setStoreFailureHandler([self](const QString &failure) {
        if (self)
            self->showError(QStringLiteral("error: ") + failure);
    });
    ChatSession *raw = process.get();
    m_chatProcesses[id] = std::move(process);
    return raw;
}

ChatSession *WorkspaceController::chatProcess(const QString &noteId) const
{
    auto it = m_chatProcesses.find(noteId);
    return it == m_chatProcesses.end() ? nullptr : it->second.get();
}

void WorkspaceController::_loadConversation()
{
    // a folder has no conversation
    if (!m_selectedNote || m_selectedNote->isFolderRow())
        return;
    if (!m_selectedNote->id) {
        debugLine(QStringLiteral("ChatProcess: Cannot load conversation for note with null ID"));
        return;
    }
    if (notebookIdFor(*m_selectedNote).isEmpty()) {
        debugLine(QStringLiteral("ChatProcess: Cannot load conversation without a valid notebook ID"));
        return;
    }
    // A session that already exists goes through updateMessage(), which may only queue the refresh
    // while an answer is streaming. Both callers therefore run refreshConversation() afterwards.
    if (!chatProcess(*m_selectedNote->id)) {
        ensureProcess(*m_selectedNote);
        refreshConversation();
        // a chat opens on its last message, as after every update
        Q_EMIT conversationOpened();
    } else {
        updateMessage(*m_selectedNote->id, false, selectedModelId());
    }
}

// Looks in the root or search rows, then the cached folders, then the selection, and asks the
// store last, so a note in a folder never opened is found too. The result is a copy and stays
// valid when the lists are reloaded. A failed store read counts as not found.
std::optional<Note> WorkspaceController::findRow(const QString &id) const
{
    for (const Note &n : m_notes)
        if (n.id == id)
            return n;
    for (auto it = m_folderChildren.begin(); it != m_folderChildren.end(); ++it)
        for (const Note &n : it.value())
            if (n.id == id)
                return n;
    if (m_selectedNote && m_selectedNote->id == id)
        return m_selectedNote;
    if (m_currentNotebook && m_databaseService) {
        try {
            return m_databaseService->getNote(m_currentNotebook->id, id);
        } catch (const std::exception &) {
        }
    }
    return std::nullopt;
}

// Another process changed the notes: the shown lists are read again; open folders, the
// selection and the search stay as they are.
void WorkspaceController::reloadTreeFromStore()
{
    if (m_disposed || !m_currentNotebook || !m_databaseService)
        return;
    try {
        const QString order = orderText(m_notesOrderBy);
        if (!m_isSearching)
            m_notes = m_databaseService->getNotes(m_currentNotebook->id, kRoot, order);
        // Closed folders are skipped: toggleFolder() reads their children again when they are
        // opened.
        for (auto it = m_folderChildren.begin(); it != m_folderChildren.end(); ++it)
            if (m_expandedFolders.contains(it.key()))
                it.value() = m_databaseService->getNotes(m_currentNotebook->id, it.key(), order);
        if (m_selectedNote && m_selectedNote->id) {
            // A QuorlinError is taken to mean that the note is gone, and the selection is cleared.
            // Any other exception goes to the outer handler, which logs it and leaves the
            // selection alone.
            try {
                const Note fresh = m_databaseService->getNote(m_currentNotebook->id, *m_selectedNote->id);
                // Only the title and the parent are taken over. Skipping unchanged notes matters
                // because setSelectedNote() also drops the "all messages" selection.
                if (fresh.title != m_selectedNote->title || fresh.parentId != m_selectedNote->parentId) {
                    Note updated = *m_selectedNote;
                    updated.title = fresh.title;
                    updated.parentId = fresh.parentId;
                    setSelectedNote(updated);
                }
            } catch (const QuorlinError &) {
                // deleted elsewhere
                setSelectedNote(std::nullopt);
                refreshConversation();
            }
        }
        refreshTree();
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error loading chats: ") + errorText(e));
    }
}

// Another process changed a stored conversation: an open chat that is not streaming shows
// it, without moving the view.
void WorkspaceController::reloadConversationFromStore(const QString &noteId)
{
    ChatSession *process = chatProcess(noteId);
    if (m_disposed || !process || process->isBusy())
        return;
    // refreshFromStore() stands first so that it runs for chats that are not shown as well; only
    // the selected one goes on to refresh the view.
    if (process->refreshFromStore() && m_selectedNote && m_selectedNote->id == noteId)
        refreshConversation();
}

void WorkspaceController::refreshTree()
{
    m_notesModel.rebuild(m_notes, m_expandedFolders, m_folderChildren, selectedNoteId());
    Q_EMIT notesChanged();
}

QString WorkspaceController::fallbackModelName() const
{
    return m_selectedModel ? m_selectedModel->productName() : QString();
}

// Brings the message model in line with the selected chat's session, or empties it when there is
// none. Passing the note id to sync() makes the rows reset when the chat has changed.
void WorkspaceController::refreshConversation()
{
    // a full refresh carries any streamed piece still waiting
    m_streamPending = false;
    m_streamFlush.stop();
    ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr;
    if (!p) {
        m_lastUpdateText = QStringLiteral(" ");
        m_messagesModel.clear();
    } else {
        if (const auto t = p->updatedAt())
            m_lastUpdateText = _formatDateTime(*t);
        m_messagesModel.sync(p->messages(), p->isBusy(), fallbackModelName(), selectedNoteId());
    }
    Q_EMIT conversationChanged();
}

void WorkspaceController::flushStreamedPiece()
{
    if (!m_streamPending)
        return;
    m_streamPending = false;
    ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr;
    if (!p)
        return;
    const QList<ChatMessage> messages = p->messages();
    // updateLast() fits only when both lists are equally long. With 3 rows shown and 4 messages in
    // the session, it would write the fourth message over the third row, so a full refresh is made
    // instead.
    if (!p->isBusy() || messages.isEmpty() || messages.size() != m_messagesModel.rowCount()) {
        refreshConversation();
    } else {
        m_messagesModel.updateLast(messages.last());
        if (const auto t = p->updatedAt()) {
            const QString text = _formatDateTime(*t);
            // The text shows no seconds, so pieces arriving within the same minute leave it
            // unchanged and the signal is spared.
            if (text != m_lastUpdateText) {
                m_lastUpdateText = text;
                Q_EMIT conversationChanged();
            }
        }
    }
    Q_EMIT scrollToEndRequested();
}

bool WorkspaceController::busy() const
{
    ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr;
    return p && p->isBusy();
}

int WorkspaceController::messageCount() const
{
    return m_messagesModel.rowCount();
}

// ---------------------------------------------------------------- models

void WorkspaceController::_loadModels()
{
    m_models = ModelCatalogue::getAllEnabledModels();
    Q_EMIT modelsChanged();
    _loadModel();
}

void WorkspaceController::_loadModel()
{
    // The model comes before the conversation, since its product name is handed to the message
    // model as the fallback author.
    _loadDefaultModel();
    _loadConversation();
    refreshConversation();
}

void WorkspaceController::_loadDefaultModel()
{
    // The model the user picked last wins while it is enabled.
    updateModelWithId(ModelCatalogue::preferredModelId(m_models.value_or(QList<AIModel>())));
}

// Takes the wanted id if it is enabled, else kGeminiDefault, else the first model. The list is
// known to be non-empty at that point, so a model is always found.
void WorkspaceController::updateModelWithId(const QString &modelId)
{
    if (!m_models || m_models->isEmpty()) {
        debugLine(QStringLiteral("Cannot update model: models list is empty or null"));
        return;
    }
    const AIModel *chosen = nullptr;
    for (const AIModel &m : *m_models)
        if (m.id() == modelId) {
            chosen = &m;
            break;
        }
    if (!chosen)
        for (const AIModel &m : *m_models)
            if (m.id() == kGeminiDefault) {
                chosen = &m;
                break;
            }
    if (!chosen)
        chosen = &m_models->first();
    updateModel(*chosen);
}

void WorkspaceController::updateModel(const AIModel &model)
{
    if (model.id().isEmpty()) {
        debugLine(QStringLiteral("Cannot update model: model ID is null or empty"));
        return;
    }
    // The same id may come back edited (another address, key or limit): the chats must use
    // the record as it is now.
    if (m_selectedModel && m_selectedModel->id() == model.id() && *m_selectedModel == model)
        return;
    m_selectedModel = model;
    Q_EMIT modelsChanged();
    // Answers without a model name of their own show the selected model's, so the rows are
    // refreshed when the model changes.
    refreshConversation();
    AppSetting::setUserStringConfig(SettingsKeys::SelectedModelId, model.id());
}

QVariantList WorkspaceController::modelsList() const
{
    QVariantList list;
    if (m_models)
        for (const AIModel &m : *m_models)
            list.append(QVariantMap{{QStringLiteral("id"), m.id()}, {QStringLiteral("name"), m.productName()}});
    return list;
}

QString WorkspaceController::pickerValue() const
{
    if (!m_models || m_models->isEmpty())
        return QString();
    // The selected model may have left the enabled list. The first entry is then reported, so the
    // picker has a value that exists in its list.
    if (m_selectedModel)
        for (const AIModel &m : *m_models)
            if (m.id() == m_selectedModel->id())
                return m.id();
    return m_models->first().id();
}

// Returns true when the entry opened the model settings instead of choosing a model. An unknown id
// selects the first model, and with no models nothing happens.
bool WorkspaceController::pickModel(const QString &id)
{
    if (id == QLatin1String("custom_model")) {
        Q_EMIT openModelSettingsRequested();
        return true;
    }
    if (!m_models || m_models->isEmpty())
        return false;
    const AIModel *chosen = &m_models->first();
    for (const AIModel &m : *m_models)
        if (m.id() == id) {
            chosen = &m;
            break;
        }
    // A pick is remembered: the next start selects it while it stays enabled.
    updateModel(*chosen);
    // updateModel() returns before storing anything if the model is already the selected one, so
    // the pick is written here as well.
    AppSetting::setUserStringConfig(SettingsKeys::SelectedModelId, chosen->id());
    return false;
}

// ---------------------------------------------------------------- progress of the chats

void WorkspaceController::updateMessage(const QString &noteId, bool finished, const QString &modelId)
{
    auto it = m_chatProcesses.find(noteId);
    if (it == m_chatProcesses.end())
        return;
    ChatSession *process = it->second.get();
    if (m_selectedNote && m_selectedNote->id == noteId) {
        // Two messages mean that the first question has just been answered, and its text becomes
        // the note's title. After a second exchange there are four, so the title stays.
        if (finished) {
            const QList<ChatMessage> messages = process->messages();
            if (messages.size() == 2)
                renameNoteTitle(*m_selectedNote, messages.first().content());
        }
        // The short path needs a message model that already shows this answer: both sides busy and
        // equally many rows. The first update after sending may fail this test, and the full
        // refresh below then brings the model up to date.
        if (!finished && modelId == selectedModelId() && process->isBusy() && m_messagesModel.isBusy()
            && m_messagesModel.rowCount() == process->messages().size()) {
            // A piece of the answer on screen: only its row changes, and the view takes it
            // at most once a frame however fast the pieces come.
            m_streamPending = true;
            // A running timer is not started again. Restarting it with every piece would put the
            // flush off for as long as pieces keep coming.
            if (!m_streamFlush.isActive())
                m_streamFlush.start();
            return;
        }
        // The update may name another model than the selected one; the selection then follows it,
        // with the fallbacks of updateModelWithId().
        if (modelId != selectedModelId())
            updateModelWithId(modelId);
        refreshConversation();
        Q_EMIT scrollToEndRequested();
    } else if (finished) {
        // A chat that is not shown is dropped when its answer ends; later, after the call
        // that reported the end has returned.
        std::shared_ptr<ChatSession> doomed(std::move(it->second));
        // The session is moved out before its entry is erased, so erasing does not destroy it. The
        // shared pointer makes the lambda copyable, and the session ends with the last copy.
        m_chatProcesses.erase(it);
        QTimer::singleShot(0, [doomed]() {});
    }
}

void WorkspaceController::renameNoteTitle(const Note &note, const QString &title)
{
    // renameNote() trims its input, so a title of blanks arrives empty and changes nothing.
    if (title.isEmpty() || title == note.title)
        return;
    try {
        if (m_currentNotebook)
            m_databaseService->updateNoteTitle(m_currentNotebook->id, note.idOrEmpty(), title);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error renaming note: ") + errorText(e));
    }
    const Note copy = note.copyWith({.title = title, .updatedAt = LocalTime::now()});
    setSelectedNote(copy);
    _reloadNote(copy, false);
}

QString WorkspaceController::_formatDateTime(const LocalTime &time, const LocalTime &now)
{
    const qint64 days = (now.wallClockMicros() - time.wallClockMicros()) / 86400000000LL;
    const QDateTime dt = time.toDateTime();
    const QString hm = dt.toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QStringLiteral("Today ") + hm;
    if (days == 1)
        return QStringLiteral("Yesterday ") + hm;
    // Month and day are padded to two digits, so month 3 and day 5 are written 03 and 05. A
    // difference of two days falls through to the weekday name.
    if (days >= 3)
        return QStringLiteral("%1-%2-%3")
            .arg(dt.date().year())
            .arg(dt.date().month(), 2, 10, QLatin1Char('0'))
            .arg(dt.date().day(), 2, 10, QLatin1Char('0'));
    static const char *names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // dayOfWeek() counts from 1 for Monday to 7 for Sunday, so 1 is subtracted to index the table.
    return QLatin1String(names[dt.date().dayOfWeek() - 1]) + QLatin1Char(' ') + hm;
}

// ---------------------------------------------------------------- sidebar operations

void WorkspaceController::createNewNote()
{
    if (!m_currentNotebook)
        return;
    try {
        const bool intoFolder = m_selectedNote && m_selectedNote->isFolderRow();
        // A selected folder receives the new chat. With a chat selected, even one inside a folder,
        // the new one goes to the root.
        const QString parent = intoFolder ? m_selectedNote->idOrEmpty() : kRoot;
        Note n;
        n.title = tr(QStringLiteral("aichatpage.new_chat"));
        n.content = QString();
        n.parentId = parent;
        n.isFolder = 0;
        n.notebookId = m_currentNotebook->id;
        n.createdAt = n.updatedAt = LocalTime::now();
        const QString newId = m_databaseService->insertNote(m_currentNotebook->id, n);
        std::optional<Note> created;
        if (parent == kRoot) {
            // The list is read again instead of appending the row, so the new chat stands where
            // the sort order puts it and carries the values as stored.
            m_notes = m_databaseService->getNotes(m_currentNotebook->id, kRoot, orderText(m_notesOrderBy));
            refreshTree();
            for (const Note &r : std::as_const(m_notes))
                if (r.id == newId)
                    created = r;
            if (!created)
                throw QuorlinError(QStringLiteral("Created note not found"));
        } else {
            // Works on a copy of the selected folder. _loadFolderChildren() reports its own errors
            // and does not throw, so a failed read shows up below as the new id not being found.
            const Note folder = *m_selectedNote;
            _loadFolderChildren(folder);
            if (!m_expandedFolders.contains(parent)) {
                m_expandedFolders.insert(parent);
                refreshTree();
            }
            for (const Note &r : m_folderChildren.value(parent))
                if (r.id == newId)
                    created = r;
            if (!created)
                throw QuorlinError(QStringLiteral("Created note not found"));
        }
        _selectNote(*created);
    } catch (const std::exception &e) {
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

// The root always comes first. A selected folder is added, or the folder around a selected chat;
// for a chat at the root, the root is the only choice.
QVariantList WorkspaceController::newFolderParents() const
{
    QVariantList list{QVariantMap{{QStringLiteral("id"), kRoot},
                                  {QStringLiteral("title"), tr(QStringLiteral("aichatpage.root_folder"))}}};
    if (!m_selectedNote || !m_currentNotebook)
        return list;
    if (m_selectedNote->isFolderRow()) {
        list.append(QVariantMap{{QStringLiteral("id"), m_selectedNote->idOrEmpty()},
                                {QStringLiteral("title"), m_selectedNote->title}});
    } else if (m_selectedNote->parentId != kRoot) {
        try {
            const Note parent = m_databaseService->getNote(m_currentNotebook->id, m_selectedNote->parentId);
            list.append(QVariantMap{{QStringLiteral("id"), parent.idOrEmpty()}, {QStringLiteral("title"), parent.title}});
        } catch (const std::exception &) {
            // the root stays the only choice
        }
    }
    return list;
}

void WorkspaceController::createFolder(const QString &name, const QString &parentId)
{
    if (!m_currentNotebook)
        return;
    try {
        Note n;
        // A name made only of blanks is replaced by the translated default.
        n.title = name.trimmed().isEmpty() ? tr(QStringLiteral("aichatpage.new_folder")) : name.trimmed();
        n.content = QString();
        n.parentId = parentId.isEmpty() ? kRoot : parentId;
        n.isFolder = 1;
        n.notebookId = m_currentNotebook->id;
        n.createdAt = n.updatedAt = LocalTime::now();
        const QString id = m_databaseService->insertNote(m_currentNotebook->id, n);
        // At the root the whole list is loaded again. Elsewhere the parent's children are read
        // only if that folder is open; the id is added to the copy because n was built before the
        // store assigned one.
        if (n.parentId == kRoot)
            _loadNotes();
        else
            _reloadNote(n.copyWith({.id = id}), false);
    } catch (const std::exception &e) {
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

void WorkspaceController::renameNote(const QString &id, const QString &title)
{
    if (const auto note = findRow(id))
        renameNoteTitle(*note, title.trimmed());
}

void WorkspaceController::duplicateNote(const QString &id)
{
    const auto note = findRow(id);
    if (!note || !m_currentNotebook)
        return;
    try {
        // The duplicate goes to the same parent as the original, so reloading the original's list
        // brings it into view.
        m_databaseService->duplicateNote(m_currentNotebook->id, id, note->parentId);
        _reloadNote(*note, false);
    } catch (const std::exception &e) {
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

void WorkspaceController::deleteNote(const QString &id)
{
    const auto note = findRow(id);
    if (!note || !m_currentNotebook || m_disposed)
        return;
    try {
        m_databaseService->deleteNote(m_currentNotebook->id, id);
        _reloadNote(*note, true);
    } catch (const std::exception &) {
        // logged by the store; not reported to the user
    }
}

// Walks down depth first and adds each row before its own contents. Store errors are not caught
// here but end the whole collection in folderTargets().
void WorkspaceController::_loadAllFolderContents(const Note &folder, QList<Note> &into)
{
    const QList<Note> children =
        m_databaseService->getNotes(m_currentNotebook->id, folder.idOrEmpty(), orderText(m_notesOrderBy));
    for (const Note &child : children) {
        into.append(child);
        if (child.isFolderRow())
            _loadAllFolderContents(child, into);
    }
}

// Removes all descendants of folderId, one level after another. With B inside A and C inside B,
// starting from A removes B and queues it, then removes C. The folder itself is not touched.
void WorkspaceController::_removeSubfolders(QList<Note> &folders, const QString &folderId)
{
    QStringList pending{folderId};
    while (!pending.isEmpty()) {
        const QString id = pending.takeFirst();
        // Runs backwards, because removeAt() shifts the later entries down and a forward loop
        // would skip one.
        for (qsizetype i = folders.size() - 1; i >= 0; --i)
            if (folders.at(i).parentId == id) {
                pending.append(folders.at(i).idOrEmpty());
                folders.removeAt(i);
            }
    }
}

// Drops the failure text: to this caller an error looks like an empty list.
QVariantList WorkspaceController::folderTargets(const QString &id)
{
    QString failure;
    return folderTargets(id, failure);
}

QVariantList WorkspaceController::folderTargets(const QString &id, QString &failure)
{
    QVariantList result;
    if (!m_currentNotebook)
        return result;
    const auto row = findRow(id);
    if (!row)
        return result;
    try {
        QList<Note> all = m_databaseService->getNotes(m_currentNotebook->id, kRoot, orderText(m_notesOrderBy));
        // all grows during the loop below, so the walk goes over a separate copy of the root rows.
        const QList<Note> roots = all;
        for (const Note &n : roots)
            if (n.isFolderRow())
                _loadAllFolderContents(n, all);
        QList<Note> folders;
        for (const Note &n : std::as_const(all))
            if (n.isFolderRow() && n.id != id)
                folders.append(n);
        // The folder itself is already left out. Its descendants go too, since a folder moved
        // below itself could no longer be reached from the root.
        if (row->isFolderRow())
            _removeSubfolders(folders, id);
        // depth of each folder for the dialog's tree
        QHash<QString, QString> parentOf;
        for (const Note &f : std::as_const(folders))
            parentOf.insert(f.idOrEmpty(), f.parentId);
        for (const Note &f : std::as_const(folders)) {
            int level = 0;
            QString p = f.parentId;
            // Counts the steps up through the listed folders: a folder at the root has level 0,
            // one inside it 1. The cap of 64 ends the climb if damaged parents form a loop.
            while (parentOf.contains(p) && level < 64) {
                ++level;
                p = parentOf.value(p);
            }
            // Only the offered folders are considered, so a folder whose single subfolder is the
            // one being moved has no children here.
            bool hasChildren = false;
            for (const Note &g : std::as_const(folders))
                if (g.parentId == f.id) {
                    hasChildren = true;
                    break;
                }
            result.append(QVariantMap{{QStringLiteral("id"), f.idOrEmpty()},
                                      {QStringLiteral("title"), f.title},
                                      {QStringLiteral("parentId"), f.parentId},
                                      {QStringLiteral("level"), level},
                                      {QStringLiteral("hasChildren"), hasChildren}});
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
        // Targets gathered before the failure are discarded, so the caller gets either the full
        // list or none.
        return {};
    }
    return result;
}

bool WorkspaceController::prepareFolderPicker(const QString &id)
{
    if (!m_currentNotebook || !findRow(id))
        return false;
    QString failure;
    const QVariantList targets = folderTargets(id, failure);
    if (!failure.isEmpty()) {
        // an empty list would read "No folders available": say what went wrong instead
        debugLine(QStringLiteral("Error collecting folders: ") + failure);
        showError(QStringLiteral("error: ") + failure);
        return false;
    }
    m_folderPicker.setFolders(targets);
    return true;
}

namespace {
// "root", or an id too short to be a row's, places the row at the root.
QString parentIdOfTarget(const QString &targetId)
{
    // The root's own id "0" has one character and so comes out as kRoot too.
    return (targetId == QLatin1String("root") || targetId.size() < 8) ? kRoot : targetId;
}
} // namespace

bool WorkspaceController::moveNote(const QString &id, const QString &targetId)
{
    const auto row = findRow(id);
    if (!row || !m_currentNotebook)
        return false;
    // A row already under the target counts as moved, and the store is left untouched.
    if (targetId == row->parentId)
        return true;
    try {
        const QString newParent = parentIdOfTarget(targetId);
        // row keeps the old parent and copy has the new one; reloading with both refreshes the
        // list the row left and the one it joined.
        Note copy = row->copyWith({.parentId = newParent, .updatedAt = LocalTime::now()});
        m_databaseService->moveNoteToParent(m_currentNotebook->id, id, newParent);
        if (m_selectedNote && m_selectedNote->id == row->id)
            m_selectedNote->parentId = newParent;
        _reloadNote(*row, false);
        _reloadNote(copy, false);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool WorkspaceController::copyNote(const QString &id, const QString &targetId)
{
    const auto row = findRow(id);
    if (!row || !m_currentNotebook)
        return false;
    try {
        const QString newParent = parentIdOfTarget(targetId);
        Note copy = row->copyWith({.parentId = newParent, .updatedAt = LocalTime::now()});
        // The source stays where it is, so only the target's list has to be reloaded; copy serves
        // to name that parent.
        m_databaseService->copyNoteToParent(m_currentNotebook->id, *row, newParent);
        _reloadNote(copy, false);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void WorkspaceController::performSearch(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A blank search text brings the root rows back, as endSearch() does.
    if (trimmed.isEmpty()) {
        _loadNotes();
        return;
    }
    if (!m_currentNotebook)
        return;
    try {
        _handleSearchResults(m_databaseService->searchNotes(m_currentNotebook->id, trimmed));
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("Error searching chats: ") + errorText(e));
        showError(QStringLiteral("error: ") + errorText(e));
    }
}

void WorkspaceController::_handleSearchResults(const QList<Note> &results)
{
    // While this is set, reloadTreeFromStore() leaves m_notes alone, so a change by another
    // process does not replace the results with the root rows.
    m_isSearching = true;
    m_notes = results;
    // With no match the selection goes as well, so the conversation does not keep showing a chat
    // that is missing from the list.
    if (results.isEmpty()) {
        setSelectedNote(std::nullopt);
        refreshTree();
        refreshConversation();
        return;
    }
    refreshTree();
    if (!(m_selectedNote && m_selectedNote->id == results.first().id))
        _selectNote(results.first());
}

void WorkspaceController::endSearch()
{
    _loadNotes();
}

// ---------------------------------------------------------------- conversation actions

void WorkspaceController::clickOnSend(const QString &text)
{
    // During an answer the same action stops it; the text is not sent and the input field is not
    // cleared.
    if (busy()) {
        if (ChatSession *p = chatProcess(selectedNoteId()))
            p->cancel();
        refreshConversation();
        return;
    }
    sendMessage(text);
}

void WorkspaceController::sendMessage(const QString &text)
{
    // Taken before the draft is cleared further down. Files alone are enough to send, without any
    // text.
    const AttachmentList files = m_attachments.attachments();
    if (text.trimmed().isEmpty() && files.isEmpty())
        return;
    // the files still being prepared go with the question only once they are ready
    if (m_attachments.preparing())
        return;
    // A session returned here also means that m_selectedModel is set, which the lines below rely
    // on when they dereference it.
    ChatSession *process = readyToAsk();
    if (!process)
        return;
    // a model that takes no pictures is named before anything is sent; input and files stay
    if (Attachments::hasImages(files) && !Attachments::acceptsImages(*m_selectedModel)) {
        Q_EMIT errorNotification(tr(QStringLiteral("aichatpage.attach.failed")),
                                 TranslationService::instance()->translateParams(
                                     QStringLiteral("aichatpage.attach.no_pictures"),
                                     {{QStringLiteral("model"), m_selectedModel->productName()}}));
        return;
    }
    // Reached only when every check has passed, so a refused question keeps its text and files.
    Q_EMIT clearInputRequested();
    m_attachments.clear();
    if (files.isEmpty())
        process->sendMessage(text, *m_selectedModel);
    else
        process->sendWithAttachments(text, *m_selectedModel, files);
    refreshConversation();
}

// The chat of the selected note with a model to ask, or null (logged) when one is missing.
ChatSession *WorkspaceController::readyToAsk()
{
    if (!m_selectedNote || !m_selectedNote->id) {
        debugLine(QStringLiteral("Cannot send message: No valid note selected"));
        return nullptr;
    }
    if (!m_selectedModel) {
        debugLine(QStringLiteral("Cannot send message: No model selected"));
        // Tries the preferred model first. If none is selected after that, the first enabled one
        // is taken directly, and only an empty list makes the call fail.
        _loadDefaultModel();
        if (!m_selectedModel && m_models && !m_models->isEmpty()) {
            m_selectedModel = m_models->first();
            Q_EMIT modelsChanged();
        }
        if (!m_selectedModel)
            return nullptr;
    }
    if (notebookIdFor(*m_selectedNote).isEmpty()) {
        debugLine(QStringLiteral("Cannot send message: No valid notebook ID"));
        return nullptr;
    }
    return ensureProcess(*m_selectedNote);
}

int WorkspaceController::lastAnswerRow() const
{
    ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr;
    if (!p)
        return -1;
    const QList<ChatMessage> messages = p->messages();
    const int last = int(messages.size()) - 1;
    // Requiring last to be at least 1 keeps the look at the row before it in range. A question
    // with its answer gives 1; a chat ending in an unanswered question gives -1, which
    // regenerate() ignores.
    return last >= 1 && messages.at(last).role() == QLatin1String("assistant")
            && messages.at(last - 1).role() == QLatin1String("user")
        ? last
        : -1;
}

void WorkspaceController::regenerate(int index)
{
    if (busy() || index < 0)
        return;
    if (ChatSession *process = readyToAsk()) {
        process->regenerate(index, *m_selectedModel);
        refreshConversation();
    }
}

void WorkspaceController::regenerateLast()
{
    regenerate(lastAnswerRow());
}

void WorkspaceController::editQuestion(int index, const QString &text)
{
    if (busy() || text.trimmed().isEmpty())
        return;
    if (ChatSession *process = readyToAsk()) {
        process->editQuestion(index, text, *m_selectedModel);
        refreshConversation();
    }
}

void WorkspaceController::switchAlternative(int index, int delta)
{
    ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr;
    if (!p || p->isBusy())
        return;
    const QModelIndex row = m_messagesModel.index(index);
    // The target is the alternative now shown plus the step: from 1, a delta of -1 asks for 0. The
    // view is refreshed only if the session reports success.
    const int target = m_messagesModel.data(row, MessagesModel::AlternativeRole).toInt() + delta;
    if (p->showAlternative(index, target))
        refreshConversation();
}

void WorkspaceController::deleteMessagePair(int index)
{
    if (ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr) {
        p->deleteMessage(index);
        refreshConversation();
    }
}

void WorkspaceController::clearAllMessages()
{
    if (ChatSession *p = hasChat() ? chatProcess(selectedNoteId()) : nullptr) {
        p->clearMessages();
        refreshConversation();
    }
}

// ---------------------------------------------------------------- layout

void WorkspaceController::setDividerDragging(bool dragging)
{
    // The drag state shares its signal with the width, so an unchanged state is filtered out here.
    if (m_isDraggingDivider == dragging)
        return;
    m_isDraggingDivider = dragging;
    Q_EMIT sidebarWidthChanged();
}

void WorkspaceController::dragDivider(qreal dx, qreal windowWidth)
{
    // In a window 1200 wide the workspace is 1154 and the sidebar may take up to 554. From a width
    // of 500, a drag of 100 gives 600 and is cut to 554, while a drag of -300 gives 200 and is
    // raised to 280.
    const qreal workspace = windowWidth - 46;
    qreal w = m_sidebarWidth + dx;
    if (w < 280)
        w = 280;
    else if (w > workspace - 600)
        w = workspace - 600;
    m_sidebarWidth = w;
    Q_EMIT sidebarWidthChanged();
}

void WorkspaceController::clampSidebar(qreal windowWidth)
{
    // Only ever narrows the sidebar. At a window width of 1000 the limit is 354, so 400 becomes
    // 354 while 300 stays; widening the window later does not restore the old width.
    const qreal limit = windowWidth - 46 - 600;
    if (m_sidebarWidth > limit) {
        m_sidebarWidth = limit;
        Q_EMIT sidebarWidthChanged();
    }
}
