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

// A key typed while a large card opens (nothing to type into yet), as the editor got it.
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

// Plays `keys` on `text` as a text field does, from `caret`: text replaces the selection,
// Backspace and Delete take the selection or the character (Ctrl: the word) before or
// after the caret, Left/Right move by a character (Ctrl: a word; without Shift a selection
// collapses to its edge), Home/End go to the line's start or end (Ctrl: the text's), Up
// and Down to the same column of the line above or below, Shift extends the selection.
// `singleLine` (the title): Return, Up and Down do nothing. A move past either end stays.
void replayKeys(QString& text, TextCaret& caret, const QList<KeptKey>& keys, bool singleLine);

// The keys typed while one card opens, written as they come: each key hands the card's
// save queue a save (key "<card id>/opening") that plays the keys not yet written on the
// card as stored at the write (the title's end, or the start of its first text block, a
// new one at the end when it has none), and keeps where the caret ended. A newer save
// replaces one still waiting, so the queue holds all keys at any time; how the program
// ends cannot lose them. The card opens once every key is written (the editor then reads
// it and puts its caret where the keys left it): the same rule, whether the card opened or
// was left first.
class KeptKeys {
public:
    KeptKeys(CardSaveQueue& queue, QString cardID);

    // The queue key of these saves.
    QString saveKey() const { return cardID_ + QStringLiteral("/opening"); }
    // Keeps `key` (`inTitle`: typed in the title field; the first key decides for all) and
    // hands the queue a save holding every key not written yet.
    void keep(const KeptKey& key, bool inTitle);
    bool isEmpty() const { return keys_.isEmpty(); }
    qsizetype size() const { return keys_.size(); }
    // How many keys writes that committed hold.
    qsizetype written() const;
    // A save of saveKey() committed (`serial`), or ended without a write (`dropped`: its
    // keys count as done).
    void noteWritten(quint64 serial);
    void noteDropped(quint64 serial);
    // Every kept key is written (or there is none).
    bool allWritten() const { return written() == keys_.size(); }

    // Where the caret is after the written keys: in the title, or in a text block.
    struct Caret {
        bool inTitle = false;
        QString blockID;
        TextCaret caret;
    };
    std::optional<Caret> caret() const;
    // Forgets the keys (the card is open with them).
    void clear();

private:
    struct Replayed {
        qsizetype keys = 0;
        QString blockID;
        TextCaret caret;
        bool started = false;
    };
    // Shared with the saves' merges, which run on the queue's worker: the state of the
    // committed writes, and per save the state its merge would leave.
    // The queue's reports reach it also once the copy that kept the keys is gone.
    struct State {
        mutable std::mutex mutex;
        Replayed committed;
        QMap<quint64, Replayed> tentative;
        // Main thread: per save handed to the queue and not ended yet, how many keys it
        // holds; the connections that hear of their end while some are left.
        QMap<quint64, qsizetype> serials;
        QMetaObject::Connection onSaved;
        QMetaObject::Connection onDropped;
        void written(quint64 serial);
        void dropped(quint64 serial);
        std::optional<qsizetype> takeSerial(quint64 serial);
    };
    CardSaveQueue& queue_;
    QString cardID_;
    QList<KeptKey> keys_;
    bool inTitle_ = false;
    QString newBlockID_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qn
