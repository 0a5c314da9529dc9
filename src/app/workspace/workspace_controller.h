#pragma once
// WorkspaceController: the state and behaviour of the chat workspace — notebooks, the notes
// sidebar, the selected chat and its messages, the model choice and the input area's
// actions. The QML views bind to its properties and call its invokables; it runs and is
// tested without a window.
#include "attachment_draft.h"
#include "catalogue/ai_model.h"
#include "catalogue/model_catalogue.h"
#include "chat_session.h"
#include "folder_picker_model.h"
#include "messages_model.h"
#include "notes_tree_model.h"
#include "store/note.h"
#include "store/notebook_watcher.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <map>
#include <memory>
#include <optional>

class BackgroundService;
class DatabaseService;

Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)

class WorkspaceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Every message of the open chat selected (Ctrl+A in the message list); copying then gives
    // all of them.
    Q_PROPERTY(bool allMessagesSelected READ allMessagesSelected WRITE setAllMessagesSelected NOTIFY allMessagesSelectedChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY notesChanged)
    Q_PROPERTY(QString currentNotebookId READ currentNotebookId NOTIFY notebooksChanged)
    Q_PROPERTY(QStringList notebooks READ notebookIds NOTIFY notebooksChanged)
    Q_PROPERTY(NotesTreeModel *notesModel READ notesModel CONSTANT)
    Q_PROPERTY(MessagesModel *messagesModel READ messagesModel CONSTANT)
    Q_PROPERTY(FolderPickerModel *folderPicker READ folderPicker CONSTANT)
    Q_PROPERTY(AttachmentDraft *attachments READ attachmentDraft CONSTANT)
    Q_PROPERTY(QString selectedNoteId READ selectedNoteId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool selectedIsFolder READ selectedIsFolder NOTIFY selectionChanged)
    Q_PROPERTY(bool hasChat READ hasChat NOTIFY selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY conversationChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY conversationChanged)
    Q_PROPERTY(QString lastUpdateText READ lastUpdateText NOTIFY conversationChanged)
    Q_PROPERTY(QVariantList models READ modelsList NOTIFY modelsChanged)
    Q_PROPERTY(QString pickerValue READ pickerValue NOTIFY modelsChanged)
    Q_PROPERTY(QString selectedModelId READ selectedModelId NOTIFY modelsChanged)
    Q_PROPERTY(qreal sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
    Q_PROPERTY(bool isDraggingDivider READ isDraggingDivider NOTIFY sidebarWidthChanged)

public:
    struct Options {
        int mountPollMs = 100;
        // Pieces of a streaming answer reach the view at most once per this interval (a frame).
        int streamFlushMs = 16;
        int menuDelayMs = 100;   // duplicate, move and delete start after the menu closes
        int watchIntervalMs = 500; // how often the notebook file is checked for outside changes
    };

    explicit WorkspaceController(QObject *parent = nullptr);
    WorkspaceController(const Options &options, ChatSessionFactory factory, BackgroundService *background,
                        QObject *parent = nullptr);
    ~WorkspaceController() override;

    // Start-up: opens the store, restores notebook, note and model, waits for the
    // background service (started here too) and then leaves the loading screen.
    Q_INVOKABLE void start();
    // Tear-down: stops listening to the catalogue and stops the background service's timers.
    Q_INVOKABLE void dispose();

    // --- state read by the views
    bool isLoading() const { return m_isLoading; }
    QString statusMessage() const;
    bool isSearching() const { return m_isSearching; }
    QString currentNotebookId() const { return m_currentNotebook ? m_currentNotebook->id : QString(); }
    QStringList notebookIds() const;
    NotesTreeModel *notesModel() { return &m_notesModel; }
    MessagesModel *messagesModel() { return &m_messagesModel; }
    FolderPickerModel *folderPicker() { return &m_folderPicker; }
    AttachmentDraft *attachmentDraft() { return &m_attachments; }
    QString selectedNoteId() const { return m_selectedNote ? m_selectedNote->idOrEmpty() : QString(); }
    QString selectedTitle() const { return m_selectedNote ? m_selectedNote->title : QString(); }
    bool selectedIsFolder() const { return m_selectedNote && m_selectedNote->isFolderRow(); }
    bool hasChat() const { return m_selectedNote && !m_selectedNote->isFolderRow(); }
    bool busy() const;
    int messageCount() const;
    QString lastUpdateText() const { return m_lastUpdateText; }
    QVariantList modelsList() const;
    QString pickerValue() const;
    QString selectedModelId() const { return m_selectedModel ? m_selectedModel->id() : QString(); }
    qreal sidebarWidth() const { return m_sidebarWidth; }
    bool isDraggingDivider() const { return m_isDraggingDivider; }

    const QList<Note> &notes() const { return m_notes; }
    const std::optional<Note> &selectedNote() const { return m_selectedNote; }
    const std::optional<AIModel> &selectedModel() const { return m_selectedModel; }
    const std::optional<QList<AIModel>> &models() const { return m_models; }
    const QSet<QString> &expandedFolders() const { return m_expandedFolders; }
    const QHash<QString, QList<Note>> &folderChildren() const { return m_folderChildren; }
    ChatSession *chatProcess(const QString &noteId) const;
    int chatProcessCount() const { return int(m_chatProcesses.size()); }
    static QString orderText(qint64 notesOrderBy);

    // --- sidebar (notes tree)
    Q_INVOKABLE void selectNoteById(const QString &id);
    Q_INVOKABLE void toggleFolder(const QString &id);
    Q_INVOKABLE void createNewNote();
    // Parent choices of the new-folder dialog: [{id, title}], the root first.
    Q_INVOKABLE QVariantList newFolderParents() const;
    Q_INVOKABLE void createFolder(const QString &name, const QString &parentId);
    Q_INVOKABLE void renameNote(const QString &id, const QString &title);
    Q_INVOKABLE void duplicateNote(const QString &id);
    Q_INVOKABLE void deleteNote(const QString &id);
    // Targets of the move and copy dialogs: [{id, title, parentId, level}] without the root
    // entry; never the row itself or a folder below it. Empty list and ok=false on failure.
    Q_INVOKABLE QVariantList folderTargets(const QString &id);
    // Fills folderPicker with the targets for `id`; false when they cannot be collected (that
    // failure is reported as an error notification).
    Q_INVOKABLE bool prepareFolderPicker(const QString &id);
    Q_INVOKABLE bool moveNote(const QString &id, const QString &targetId);
    Q_INVOKABLE bool copyNote(const QString &id, const QString &targetId);
    Q_INVOKABLE void performSearch(const QString &text);
    Q_INVOKABLE void endSearch();

    // --- conversation and input
    Q_INVOKABLE void clickOnSend(const QString &text);
    Q_INVOKABLE void sendMessage(const QString &text);
    Q_INVOKABLE void sendPrompt(const QString &text) { sendMessage(text); }
    Q_INVOKABLE void deleteMessagePair(int index);
    // Alternatives: ask the question of the answer at `index` again (the last answer for
    // regenerateLast, Ctrl+R), send an edited question as a new alternative, and step
    // through the alternatives of the message at `index` by `delta`.
    Q_INVOKABLE void regenerate(int index);
    Q_INVOKABLE void regenerateLast();
    Q_INVOKABLE void editQuestion(int index, const QString &text);
    Q_INVOKABLE void switchAlternative(int index, int delta);
    // The row of the last answer (a question answered last), -1 when there is none.
    Q_INVOKABLE int lastAnswerRow() const;
    Q_INVOKABLE void clearAllMessages();
    Q_INVOKABLE QString messageContent(int index) const { return m_messagesModel.contentAt(index); }
    bool allMessagesSelected() const { return m_allMessagesSelected; }
    void setAllMessagesSelected(bool all);
    // The Markdown of every message of the open chat, in order, a blank line between them.
    Q_INVOKABLE QString allMessagesText() const;
    // Picker: a model id, or "custom_model" (answers true: open the models settings).
    Q_INVOKABLE bool pickModel(const QString &id);
    Q_INVOKABLE void setDividerDragging(bool dragging);
    Q_INVOKABLE void dragDivider(qreal dx, qreal windowWidth);
    Q_INVOKABLE void clampSidebar(qreal windowWidth);

    // --- operations named after the workspace's steps
    void updateModelWithId(const QString &modelId);
    void updateModel(const AIModel &model);
    void updateMessage(const QString &noteId, bool finished, const QString &modelId);
    void renameNoteTitle(const Note &note, const QString &title);
    static QString _formatDateTime(const LocalTime &time, const LocalTime &now = LocalTime::now());

Q_SIGNALS:
    void isLoadingChanged();
    void statusMessageChanged();
    void notebooksChanged();
    void notesChanged();
    void selectionChanged();
    void allMessagesSelectedChanged();
    void conversationChanged();
    void modelsChanged();
    void sidebarWidthChanged();
    // An error notification: title key common.status.error, body already translated.
    void errorNotification(const QString &title, const QString &body);
    void scrollToEndRequested();
    // A chat was opened (at start-up or by a pick): its view shows the last message.
    void conversationOpened();
    // The window decision at the end of start-up.
    void windowDecision(bool maximize);
    void openModelSettingsRequested();
    void clearInputRequested();

private:
    void _initializeApp();
    void _afterMounted();
    void _loadNotebooks();
    Notebook _createDefaultNotebook();
    void _selectNotebook(const Notebook &notebook);
    void _loadNotes();
    void _loadFolderChildren(const Note &folder);
    void _reloadNote(const Note &note, bool clearSelection);
    void _selectNote(const Note &note);
    void _loadConversation();
    void _loadModels();
    void _loadModel();
    void _loadDefaultModel();
    void _handleSearchResults(const QList<Note> &results);
    void _loadAllFolderContents(const Note &folder, QList<Note> &into);
    QVariantList folderTargets(const QString &id, QString &failure);
    static void _removeSubfolders(QList<Note> &folders, const QString &folderId);
    std::optional<Note> findRow(const QString &id) const;
    QString notebookIdFor(const Note &note) const;
    ChatSession *ensureProcess(const Note &note);
    ChatSession *readyToAsk();
    void showError(const QString &body);
    QString tr(const QString &key) const;
    QString trError(const QString &key, const QString &error) const;
    void refreshTree();
    void refreshConversation();
    void flushStreamedPiece();
    void setSelectedNote(const std::optional<Note> &note);
    void reloadTreeFromStore();
    void reloadConversationFromStore(const QString &noteId);
    QString fallbackModelName() const;

    Options m_options;
    ChatSessionFactory m_factory;
    QPointer<BackgroundService> m_background;
    DatabaseService *m_databaseService = nullptr;
    qint64 m_notesOrderBy = 0;
    bool m_isLoading = true;
    bool m_isSearching = false;
    bool m_disposed = false;
    bool m_windowDecided = false;
    QList<Notebook> m_notebooks;
    std::optional<Notebook> m_currentNotebook;
    QList<Note> m_notes;
    std::optional<Note> m_selectedNote;
    QString m_lastUpdateText;
    QSet<QString> m_expandedFolders;
    QHash<QString, QList<Note>> m_folderChildren;
    std::optional<QList<AIModel>> m_models;
    std::optional<AIModel> m_selectedModel;
    std::map<QString, std::unique_ptr<ChatSession>> m_chatProcesses;
    qreal m_sidebarWidth = 280.0;
    bool m_isDraggingDivider = false;
    ModelsChangedSubscription m_modelsListener;
    QTimer m_streamFlush;     // the pending update of the streaming answer's row
    bool m_streamPending = false;
    NotesTreeModel m_notesModel;
    MessagesModel m_messagesModel;
    FolderPickerModel m_folderPicker;
    AttachmentDraft m_attachments; // files waiting to go with the next question
    NotebookWatcher m_watcher;
    bool m_allMessagesSelected = false;
};
