#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <Qt>
#include <memory>
#include <mutex>
#include <optional>

#include "app/store/CardSaveQueue.h"

namespace qn {

// A key typed into a large card's body while it opens (nothing to type into yet), as the
// editor got it.
struct KeptKey {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;

    // Whether the editor keeps this key while the card opens: text, Return, Backspace,
    // Delete and the keys that move the caret (arrows, Home, End, with Ctrl and Shift).
    bool isKept() const;
};

// A caret in a text: where it is and where its selection starts (the same: no selection).
struct TextCaret {
    qsizetype position = 0;
    qsizetype anchor = 0;
    bool operator==(const TextCaret&) const = default;
};

// Plays `keys` on `text` as the card's text view does, from `caret`: text replaces the
// selection, Return is a new line, Backspace and Delete take the selection or the
// character (Ctrl: the word) before or after the caret, Left/Right move by a character
// (Ctrl: a word; without Shift a selection collapses to its edge), Home/End go to the
// line's start or end (Ctrl: the text's), Up and Down to the same column of the line above
// or below, Shift extends the selection. A move past either end stays.
void replayKeys(QString& text, TextCaret& caret, const QList<KeptKey>& keys);

// A line the user changed from `base` to `typed` while `stored` was written elsewhere: the
// part the user changed, in place of the same part of `stored` (a text added at the end
// stays at the end); `typed` when nothing else changed it.
QString mergeTypedLine(const QString& base, const QString& typed, const QString& stored);

// What is typed while one card opens, written as it comes: the keys typed into the card's
// body (nothing to type into yet), and the title as its field has it (the title field is
// the field it always is, so a key does there what it does once the card is open). Each
// keep hands the card's save queue a save (key "<card id>/opening") that plays the keys
// not yet written on the card as stored at the write (the start of its first text block, a
// new one at the end when it has none), keeps where the caret ended, and puts the user's
// change of the title into the title as stored. A newer save replaces one still waiting,
// so the queue holds all of it at any time; how the program ends cannot lose it. The card
// opens once everything kept is written (the editor then reads it and puts its caret where
// the keys left it): the same rule, whether the card opened or was left first.
class KeptKeys {
public:
    KeptKeys(CardSaveQueue& queue, QString cardID);

    // The queue key of these saves.
    QString saveKey() const { return cardID_ + QStringLiteral("/opening"); }
    // Keeps `key`, typed into the body, and hands the queue a save holding everything not
    // written yet.
    void keep(const KeptKey& key);
    // Keeps the title as its field has it after an edit (`before`: what it held before
    // the first such edit), and hands the queue a save holding everything not written yet.
    void keepTitle(const QString& before, const QString& typed);
    // Whether anything is kept: keys, or a title.
    bool isEmpty() const { return kept_ == 0; }
    // How many things are kept (each key and each edit of the title).
    qsizetype size() const { return kept_; }
    // How many of them writes that committed hold.
    qsizetype written() const;
    // A save of saveKey() committed (`serial`), or ended without a write (`dropped`: what
    // it holds counts as done).
    void noteWritten(quint64 serial);
    void noteDropped(quint64 serial);
    // Everything kept is written (or nothing is kept).
    bool allWritten() const { return written() == kept_; }

    // Where the caret is after the written keys, in a text block; none when no key went
    // into the body.
    struct Caret {
        QString blockID;
        TextCaret caret;
    };
    std::optional<Caret> caret() const;
    // Forgets what was kept (the card is open with it).
    void clear();

private:
    struct Replayed {
        qsizetype kept = 0;  // things kept up to this write
        qsizetype keys = 0;  // of them, body keys
        QString blockID;
        TextCaret caret;
        bool started = false;  // some key went into the body
        std::optional<QString> title;  // the title as typed, once written
    };
    struct Held {
        qsizetype kept = 0;
        qsizetype keys = 0;
    };
    // Shared with the saves' merges, which run on the queue's worker: the state of the
    // committed writes, and per save the state its merge would leave.
    // The queue's reports reach it also once the copy that kept the keys is gone.
    struct State {
        mutable std::mutex mutex;
        Replayed committed;
        QMap<qsizetype, Replayed> tentative;
        // Main thread: per save handed to the queue and not ended yet, what it holds; the
        // connections that hear of their end while some are left.
        QMap<quint64, Held> serials;
        QMetaObject::Connection onSaved;
        QMetaObject::Connection onDropped;
        void written(quint64 serial);
        void dropped(quint64 serial);
        std::optional<Held> takeSerial(quint64 serial);
    };
    // Hands the queue a save of everything kept that is not written yet.
    void submit();

    CardSaveQueue& queue_;
    QString cardID_;
    QList<KeptKey> keys_;
    qsizetype kept_ = 0;
    QString titleBefore_;
    std::optional<QString> typedTitle_;
    QString newBlockID_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qn
