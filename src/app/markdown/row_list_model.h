#pragma once
// RowListModel: a list model over a list of plain rows that a view keeps up to date by handing
// it the whole list again. Each update signals only the rows that changed, were added or went
// away, so a view keeps the items it has instead of building all of them again.
#include <QAbstractListModel>
#include <QList>

template <typename Row>
class RowListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    const QList<Row> &rows() const { return m_rows; }
    void update(const QList<Row> &rows)
    {
        const int kept = int(std::min(rows.size(), m_rows.size()));
        // changed rows among those kept, signalled as runs
        for (int i = 0; i < kept;) {
            if (rows[i] == m_rows[i]) {
                ++i;
                continue;
            }
            const int from = i;
            for (; i < kept && !(rows[i] == m_rows[i]); ++i)
                m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(from), index(i - 1));
        }
        if (rows.size() > m_rows.size()) {
            beginInsertRows({}, kept, int(rows.size()) - 1);
            m_rows.append(rows.mid(kept));
            endInsertRows();
        } else if (rows.size() < m_rows.size()) {
            beginRemoveRows({}, kept, int(m_rows.size()) - 1);
            m_rows.resize(kept);
            endRemoveRows();
        }
    }

protected:
    // The row of a valid index of this list, or null.
    const Row *rowAt(const QModelIndex &index) const
    {
        return checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
                   ? &m_rows.at(index.row())
                   : nullptr;
    }

private:
    QList<Row> m_rows;
};
