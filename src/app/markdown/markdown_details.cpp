/*
 * Maps each role to one field of a disclosure head and names the roles for QML, so a new role
 * needs an entry in both methods; a missing row gives an empty value.
 */
#include "markdown_details.h"

QVariant MarkdownDetailsModel::data(const QModelIndex &index, int role) const
{
    const MarkdownRenderer::DetailsHead *h = rowAt(index);
    if (!h)
        return {};
    switch (role) {
    case OrdinalRole:
        return h->ordinal;
    case AreaRole:
        return h->rect;
    case SummaryRole:
        return h->summary;
    case ExpandedRole:
        return h->expanded;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownDetailsModel::roleNames() const
{
    return {{OrdinalRole, "ordinal"}, {AreaRole, "area"}, {SummaryRole, "summary"}, {ExpandedRole, "expanded"}};
}
