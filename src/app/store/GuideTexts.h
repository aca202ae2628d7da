#pragma once

#include <QByteArray>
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
// The four user-guide titles, in creation order.
QStringList userGuideTitles();

// The welcome card of the "user-guide-intro" folder.
Card welcomeCard();
// The card of test prompts of the "user-guide-intro" folder.
Card testPromptsCard();

// A guide card whose text a later version corrected. A card of `title` in `folderID` that
// still holds, as its only text block, a body an earlier version seeded (known by the
// SHA-256 of its UTF-8 bytes, in hex) moves on to `current`; a card the user wrote into
// holds none of them and stays as it is.
struct RevisedCard {
    QString folderID;
    QString title;
    QString current;
    QList<QByteArray> earlierDigests;
};
QList<RevisedCard> revisedCards();

// A line of 32 box-drawing dashes that separates sections.
QString divider();

}  // namespace qn::guide
