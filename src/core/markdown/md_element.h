#pragma once
// MdElement: one element of the parsed Markdown as the span-tree factories see it: an HTML tag
// name, its attributes and (on request) its text content, whatever parser node stands behind it.
#include <QHash>
#include <QList>
#include <QString>

// An element's attributes: a handful of names, kept in order of insertion.
class MdAttributes {
public:
    MdAttributes() = default;
    MdAttributes(std::initializer_list<std::pair<QString, QString>> list) : m_items(list) {}
    QString value(const QString &name, const QString &fallback = {}) const
    {
        for (const auto &kv : m_items)
            if (kv.first == name)
                return kv.second;
        return fallback;
    }
    bool contains(const QString &name) const
    {
        for (const auto &kv : m_items)
            if (kv.first == name)
                return true;
        return false;
    }
    void insert(const QString &name, const QString &value)
    {
        for (auto &kv : m_items)
            if (kv.first == name) {
                kv.second = value;
                return;
            }
        m_items.append({name, value});
    }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }

private:
    QList<std::pair<QString, QString>> m_items;
};

struct MdElement {
    QString tag;
    MdAttributes attributes;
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
