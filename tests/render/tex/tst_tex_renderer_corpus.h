/*
 * Locates the formula corpus on disk and joins its two JSON files into one list. corpusDir picks
 * the folder, and loadCorpus reads the formulas from one file and the measured boxes from the
 * other, matching them by id. The result follows the order of corpus.json. A missing folder or
 * unreadable file yields an empty list rather than an error, so a caller has to check for that
 * itself.
 */
#pragma once
// The formula corpus with its MathJax reference metrics, shared by the tests and the sheet tool.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

struct CorpusFormula {
    QString id, tex, category;
    bool display = false;
    bool expectError = false;
    // MathJax's box in em (when it rendered the formula)
    bool hasRef = false;
    // Meaningful only when hasRef is true; otherwise they stay 0, which must not be read as a
    // measured size.
    double width = 0, height = 0, depth = 0;
    int baselineY = 0;
};

inline QString corpusDir()
{
    // The shared data folder sits beside the checkout (or one level further up for a worktree).
    const QString base = QStringLiteral(QUORLIN_SHARED_DATA_DIR);
    // Order is priority: the environment variable, read at run time, counts only when neither path
    // built from the compiled-in folder has the corpus.
    const QStringList candidates = {QDir::cleanPath(base + QStringLiteral("/tex")),
                                    QDir::cleanPath(base + QStringLiteral("/../../../shared/data/tex")),
                                    qEnvironmentVariable("QUORLIN_SHARED_DATA_DIR") + QStringLiteral("/tex")};
    for (const QString &c : candidates)
        if (QFile::exists(c + QStringLiteral("/corpus.json")))
            return QDir(c).canonicalPath();
    return {};
}

inline QList<CorpusFormula> loadCorpus()
{
    QList<CorpusFormula> out;
    const QString dir = corpusDir();
    if (dir.isEmpty())
        return out;
    QFile cf(dir + QStringLiteral("/corpus.json"));
    QFile mf(dir + QStringLiteral("/mathjax.json"));
    if (!cf.open(QIODevice::ReadOnly) || !mf.open(QIODevice::ReadOnly))
        return out;
    const QJsonArray corpus = QJsonDocument::fromJson(cf.readAll()).array();
    const QJsonArray results = QJsonDocument::fromJson(mf.readAll()).object().value(QStringLiteral("results")).toArray();
    QHash<QString, QJsonObject> byId;
    // Inserting an id a second time replaces the earlier result, so the last duplicate wins.
    for (const auto &r : results)
        byId.insert(r.toObject().value(QStringLiteral("id")).toString(), r.toObject());
    for (const auto &v : corpus) {
        const QJsonObject o = v.toObject();
        CorpusFormula f;
        f.id = o.value(QStringLiteral("id")).toString();
        f.tex = o.value(QStringLiteral("tex")).toString();
        f.category = o.value(QStringLiteral("category")).toString();
        f.display = o.value(QStringLiteral("display")).toBool();
        f.expectError = o.value(QStringLiteral("expect_error")).toBool();
        // An id without a result gives an empty object, so the formula is still listed, with
        // hasRef false.
        const QJsonObject r = byId.value(f.id);
        if (r.contains(QStringLiteral("width_em"))) {
            f.hasRef = true;
            f.width = r.value(QStringLiteral("width_em")).toDouble();
            f.height = r.value(QStringLiteral("height_em")).toDouble();
            f.depth = r.value(QStringLiteral("depth_em")).toDouble();
            f.baselineY = r.value(QStringLiteral("baseline_y")).toInt();
        }
        out.append(f);
    }
    return out;
}
