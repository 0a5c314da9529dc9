#pragma once
// MdElement: one element of the parsed Markdown as the span-tree factories see it: an HTML tag
// name, its attributes and (on request) its text content, whatever parser node stands behind it.
#include <QHash>
#include <QList>
#include <QString>

struct MdElement {
    QString tag;
    QHash<QString, QString> attributes;
    // Child elements as far as a factory needs them (a "pre" element holds its "code" element).
    QList<MdElement> children;

    // The concatenation of the text of all text nodes below the element.
    QString textContent() const
    {
        if (m_textOf)
            return m_textOf(m_handle);
        return m_text;
    }
    QString attribute(const QString &name) const { return attributes.value(name); }

    void setText(const QString &text) { m_text = text; m_textOf = nullptr; }
    void setTextSource(const void *handle, QString (*textOf)(const void *))
    {
        m_handle = handle;
        m_textOf = textOf;
    }

private:
    QString m_text;
    const void *m_handle = nullptr;
    QString (*m_textOf)(const void *) = nullptr;
};
