#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "store/CardRecord.h"

namespace qn {

class AppDatabase;
class CardWriter;
class ModelAccess;
class SpellTierStore;

// Guide content: folders of sample cards, the welcome card, the test prompts and the
// root spell's system prompt, seeded once per step. Which steps a notebook received is
// marked in the notebook itself (AppDatabase's guide marks), so opening it under other
// settings adds nothing twice. Reads and writes folders and marks in the database, cards
// through the card writer, and the root spell in the spell tiers. Lives on the main thread.
class GuideService : public QObject {
    Q_OBJECT
public:
    struct Needs {
        std::shared_ptr<AppDatabase> db;
        CardWriter& writer;
        SpellTierStore& spellTiers;
        ModelAccess& models;
        // Reads the folder list again (after folders were added or removed).
        std::function<void()> reloadFolders;
    };
    explicit GuideService(Needs needs, QObject* parent = nullptr);

    // Seeds what a new notebook and each later version get, once (run by the start): the
    // notebook's part in one write, so that programs starting together seed it once.
    void seedDemoContent();
    // Inserts one guide card (a single text block holding `body`) and reloads the card
    // list; returns the new id, also when the insert failed.
    QString createDemoCard(const QString& title, const QString& body, const QString& folderID);
    void refreshUserGuideCardBodiesForV03();
    void refreshWelcomeCardBodyForV0_3_8();
    void seedTestPromptsCardIfMissing();
    // Guide cards whose text was corrected (guide::revisedCards()) move on to it where they
    // still hold, unedited, a text an earlier version seeded; a card the user edited stays.
    void refreshUneditedGuideCards();

private:
    // The notebook's part of seedDemoContent, inside one write.
    void seedNotebook();
    void ensureGuideFolder(const QString& id, const QString& name, bool reload = true);
    bool insertGuideFolderIfMissing(const QString& id, const QString& name);
    // The steps this notebook received; nothing when they cannot be read or recorded.
    std::optional<QSet<int>> notebookMarks(bool notebookEmpty);
    // Marks `versions` as received; false when the mark could not be written.
    bool mark(const QList<int>& versions);
    bool holdsGuideFolders() const;
    void runGuideVersions(QSet<int> marks);
    void refreshGuideCardIfUnedited(const QString& folderID, const QString& title,
                                    const QList<QByteArray>& earlierDigests, const QString& current);
    void writeRootSystemPromptIfNotEdited();
    void replaceCardBody(const CardRecord& card, const QString& body);

    Needs needs_;
};

}  // namespace qn
