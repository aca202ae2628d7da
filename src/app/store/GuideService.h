#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "store/CardRecord.h"

namespace qn {

class AppDatabase;
class CardWriter;
class ModelAccess;
class SpellTierStore;

// Guide content: folders of sample cards, the welcome card, the test prompts and the
// root spell's system prompt, seeded once per version (flags in the user defaults).
// Reads and writes folders in the database, cards through the card writer, and the root
// spell in the spell tiers. Lives on the main thread.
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

    // Seeds what a new notebook and each later version get, once (run by the start).
    void seedDemoContent();
    // Inserts one guide card (a single text block holding `body`) and reloads the card
    // list; returns the new id, also when the insert failed.
    QString createDemoCard(const QString& title, const QString& body, const QString& folderID);
    void refreshUserGuideCardBodiesForV03();
    void refreshWelcomeCardBodyForV0_3_8();
    void seedTestPromptsCardIfMissing();
    // The "Keyboard Shortcuts" guide card moves on to the current text when it still holds
    // the text an earlier version wrote (a card the user edited stays as it is).
    void refreshKeyboardShortcutsCardIfUnedited();
    // The guide card `title` of the user guide moves on to `current` when it still holds
    // one of the `earlier` texts exactly, as a single text block (edited cards stay).
    void refreshGuideCardIfUnedited(const QString& title, const QStringList& earlier, const QString& current);

private:
    void ensureGuideFolder(const QString& id, const QString& name, bool reload = true);
    bool insertGuideFolderIfMissing(const QString& id, const QString& name);
    void runGuideVersions();
    void writeRootSystemPromptIfNotEdited();
    void replaceCardBody(const CardRecord& card, const QString& body);

    Needs needs_;
};

}  // namespace qn
