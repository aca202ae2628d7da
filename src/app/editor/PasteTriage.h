#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace qn {

// One large paste into a text block waiting for the user's choice. It names its block by
// id (the position is what the block had when the paste came) and remembers where in the
// block's text the paste landed, so a choice acts on the pasted text only.
struct PendingDedup {
    QUuid id;
    QString blockID;
    int blockIndex = 0;
    QString rawContent;   // the clipboard text exactly as it came
    qsizetype pasteStart = 0;  // where the pasted text begins in the block's text (UTF-16)
    QString pastedText;   // the pasted text as the block holds it (line ends as the editor stores them)

    // Lone line feeds of rawContent (a CR LF pair is one character, not a line feed) plus one.
    qsizetype lineCount() const;
};

// The rules of the large-paste triage, as plain code.
namespace pastetriage {

inline constexpr qsizetype kMinCharacters = 7000;
inline constexpr qsizetype kMinLineFeeds = 20;
inline constexpr qsizetype kLogBlockLines = 50;

// User-perceived characters (grapheme clusters).
qsizetype graphemeCount(QStringView text);
// Line feeds not directly after a carriage return.
qsizetype loneLineFeeds(QStringView text);
// At least 7000 characters and at least 20 lone line feeds.
bool isLargePaste(QStringView text);

// Where the pasted text `pasted`, put at `start`, is in `text` now: at `start` when it is
// still there, else where it is found once (text typed before it moved it); none when it
// is gone (undone, edited, replaced) or found more than once.
std::optional<qsizetype> findPaste(QStringView text, qsizetype start, QStringView pasted);

// "Large paste: N lines"
QString dialogTitle(qsizetype lineCount);
QString dialogMessage(qsizetype lineCount);
// "Open as Log Block" is offered from 50 lines on.
bool offersLogBlock(qsizetype lineCount);

QString openAsLogButton();
QString normalizedButton();
QString exactButton();
QString keepButton();

QString openedAsLogToast();
QString blockGoneToast();
QString pasteChangedToast();
// A block changed (or went) while its duplicates were being removed on a worker.
QString blockChangedToast();

}  // namespace pastetriage

}  // namespace qn
