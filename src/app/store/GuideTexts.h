#pragma once

#include <QList>
#include <QString>

namespace qn::guide {

// The guide content that the notebook seeds on first runs and upgrades: the root spell's
// system prompt, the guide folders and the Markdown bodies of the guide cards.

// The system prompt written into the root spell tier.
QString rootSystemPrompt();

struct Folder {
    QString id;
    QString name;
};

struct Card {
    QString title;
    QString folderID;
    QString body;
};

// The folder of a fixed id ("content-creator-intro", ...); the name is empty for an id
// that is not a guide folder.
Folder folder(const QString& id);

// The cards a seeding version creates, in creation order. Versions 10, 13 and 14 create
// no list of their own (14's card comes from testPromptsCard()).
QList<Card> cardsOfVersion(int version);

// The current body of one of the four user-guide cards ("How Orvex Razi Works", "The AI
// Dialog", "Files & Audio", "Keyboard Shortcuts"); empty for any other title.
QString userGuideBody(const QString& title);
// The "Keyboard Shortcuts" body as versions 9 and 13 wrote it, before its card section
// said what the card rows really offer.
QString earlierKeyboardShortcutsBody();
// The "Keyboard Shortcuts" body as version 15 wrote it, when it offered renaming a card
// by a double click on its row.
QString doubleClickKeyboardShortcutsBody();
// The four user-guide titles, in creation order.
QStringList userGuideTitles();

// The welcome card of the "user-guide-intro" folder.
Card welcomeCard();
// The welcome body as versions 11 to 14 wrote it, when it said a speech model ships with
// the application.
QString earlierWelcomeBody();
// The card of test prompts of the "user-guide-intro" folder.
Card testPromptsCard();

// A line of 32 box-drawing dashes that separates sections.
QString divider();

}  // namespace qn::guide
