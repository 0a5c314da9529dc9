#pragma once
// MarkdownDetailsModel: the disclosure blocks (<details>) a message's document shows, one row
// per summary line, for the view's toggles laid over them: where the line is, its text for
// screen readers and whether the block is expanded.
#include "markdown/markdown_renderer.h"
#include "row_list_model.h"

#include <QtQml/qqmlregistration.h>

class MarkdownDetailsModel : public RowListModel<MarkdownRenderer::DetailsHead> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Roles { OrdinalRole = Qt::UserRole + 1, AreaRole, SummaryRole, ExpandedRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};
