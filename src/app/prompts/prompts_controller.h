#pragma once
// PromptsController: the state of one prompt screen - the editor in the settings dialog or
// the picker in the chat's sheet. It loads the prompt list once, when the screen starts;
// the editor part keeps the selected prompt and the two fields and writes the files.
#include "prompts/prompt_store.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

class PromptsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList prompts READ prompts NOTIFY promptsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    // true for the picker (its own failure line), false for the editor
    Q_PROPERTY(bool picker MEMBER m_picker NOTIFY pickerChanged)
public:
    explicit PromptsController(QObject *parent = nullptr);

    // Tests point the controller at another folder.
    void setDirectory(const QString &dir) { m_store = PromptStore(dir); }
    QString directory() const { return m_store.dir(); }

    QVariantList prompts() const;
    const QList<PromptRecord> &records() const { return m_prompts; }
    bool isLoading() const { return m_loading; }
    int selectedIndex() const { return m_selected; }
    QString title() const { return m_title; }
    QString content() const { return m_content; }
    void setTitle(const QString &t);
    void setContent(const QString &c);

    // The built-in prompts in the current language.
    static QList<PromptRecord> builtInPrompts();

    Q_INVOKABLE void load();
    Q_INVOKABLE void selectPrompt(int index);
    Q_INVOKABLE void createNewPrompt();
    // Saves the fields as the selected prompt (or a new one); false when a field is empty.
    Q_INVOKABLE bool savePrompt();
    // Built-in prompts are refused (snack); other prompts ask deleteRequested first.
    Q_INVOKABLE void deletePrompt(int index);
    // The deletion itself, after the confirmation.
    Q_INVOKABLE void confirmDelete(int index);
    // The confirmation text of a prompt.
    Q_INVOKABLE QString deleteMessage(int index) const;

Q_SIGNALS:
    void promptsChanged();
    void isLoadingChanged();
    void selectionChanged();
    void titleChanged();
    void contentChanged();
    void pickerChanged();
    // A short confirmation bar (translated text).
    void snack(const QString &text);
    void deleteRequested(int index);

private:
    void setSelected(int index);

    PromptStore m_store;
    QList<PromptRecord> m_prompts;
    QList<PromptRecord> m_defaults;
    bool m_loading = true;
    bool m_picker = false;
    int m_selected = -1;
    QString m_title;
    QString m_content;
};
