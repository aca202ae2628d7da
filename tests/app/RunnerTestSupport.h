#pragma once

// Shared pieces of the agent runner tests: a real database and spell tier directory in a
// temporary folder, record builders and a scripted central state.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "app/runner/RunnerHost.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"

namespace qn::test {

inline QDateTime fixedTime(qint64 ms = 0) { return QDateTime::fromMSecsSinceEpoch(1709294400000 + ms, Qt::UTC); }

inline CardRecord cardRecord(const QString& id, const QString& folderID, const QString& title = QStringLiteral("A card")) {
    return CardRecord{id,           folderID,     title,       QStringLiteral("[]"), QString(), std::nullopt,
                      std::nullopt, fixedTime(),  fixedTime(), false,                false,     std::nullopt};
}

inline FolderRecord folderRecord(const QString& id, const QString& name) {
    return FolderRecord{id, std::nullopt, name, std::nullopt, false, false, std::nullopt, fixedTime(), fixedTime(),
                        std::nullopt};
}

// A central state that answers every model question with one model and records what it
// was asked.
class FakeRunnerHost : public RunnerHost {
public:
    ModelID model{QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-6")};
    QList<std::pair<std::optional<QString>, std::optional<QString>>> asked;

    ModelID resolveModel(const std::optional<QString>& cardID, const std::optional<QString>& folderID) override {
        asked.append({cardID, folderID});
        return model;
    }
    void choose(const ModelID& next) {
        model = next;
        Q_EMIT modelRevisionChanged();
    }
};

// A data directory with a database file and the spell tier directory.
class DataDirFixture {
public:
    DataDirFixture() : db(std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("db.sqlite")))), tiers(dir.path()) {}

    QString path(const QString& relative) const { return dir.filePath(relative); }
    void writeTier(const SpellTier& tier, const QString& toml) const { tiers.writeTOML(tier, toml); }

    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    SpellTierStore tiers;
};

inline QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace qn::test
