/*
 * Replays keys and title edits, gathered while a card opens, onto whatever the queue holds for
 * that card when a save runs. The first half is plain text work: caret moves, a replay of one key
 * at a time, and a three-way merge of a single line. The second half hands over a save after each
 * key or edit. Its merge skips the keys that committed saves already hold, plays the rest, and
 * files the outcome as tentative. The end of the save then makes that outcome the committed one,
 * which the next merge starts from. A mutex guards the committed and tentative results.
 */
#include "app/editor/KeptKeys.h"

#include <algorithm>
#include <iterator>

#include "blocks/CardTitle.h"
#include "blocks/Ulid.h"

namespace qn {

namespace {

bool isMove(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
    }
}

// Combining marks count, so a letter followed by a separate accent stays inside one word.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isMark(); }

// The position one character before or after `pos` (a surrogate pair is one character).
qsizetype charBefore(const QString& text, qsizetype pos) {
    if (pos <= 0) return 0;
    return pos > 1 && text[pos - 1].isLowSurrogate() && text[pos - 2].isHighSurrogate() ? pos - 2 : pos - 1;
}

qsizetype charAfter(const QString& text, qsizetype pos) {
    if (pos >= text.size()) return text.size();
    return pos + 1 < text.size() && text[pos].isHighSurrogate() && text[pos + 1].isLowSurrogate() ? pos + 2 : pos + 1;
}

// The start of the word before `pos` (spaces and marks before it skipped).
qsizetype wordBefore(const QString& text, qsizetype pos) {
    while (pos > 0 && !isWordChar(text[pos - 1])) --pos;
    while (pos > 0 && isWordChar(text[pos - 1])) --pos;
    return pos;
}

// The start of the next word after `pos` (the rest of this word and the spaces skipped).
qsizetype wordAfter(const QString& text, qsizetype pos) {
    // From "ab, cd" at 0 this stops at 2, because the comma is no space; from 2 it goes on to 4.
    // Starting on a non-word character also crosses line breaks, while the spaces after a word are
    // skipped only up to the line break.
    const qsizetype n = text.size();
    if (pos < n && !isWordChar(text[pos])) {
        while (pos < n && !isWordChar(text[pos])) ++pos;
        return pos;
    }
    while (pos < n && isWordChar(text[pos])) ++pos;
    while (pos < n && text[pos].isSpace() && text[pos] != u'\n') ++pos;
    return pos;
}

// The check for 0 is needed because lastIndexOf reads a start of -1 as the last character and
// would search the whole text.
qsizetype lineStart(const QString& text, qsizetype pos) { return pos <= 0 ? 0 : text.lastIndexOf(u'\n', pos - 1) + 1; }

qsizetype lineEnd(const QString& text, qsizetype pos) {
    const qsizetype at = text.indexOf(u'\n', pos);
    return at < 0 ? text.size() : at;
}

// Where a move key takes the caret from `pos`.
qsizetype moved(const QString& text, qsizetype pos, const KeptKey& k) {
    const bool ctrl = k.modifiers & Qt::ControlModifier;
    switch (k.key) {
    case Qt::Key_Left: return ctrl ? wordBefore(text, pos) : charBefore(text, pos);
    case Qt::Key_Right: return ctrl ? wordAfter(text, pos) : charAfter(text, pos);
    case Qt::Key_Home: return ctrl ? 0 : lineStart(text, pos);
    case Qt::Key_End: return ctrl ? text.size() : lineEnd(text, pos);
    case Qt::Key_Up: {
        const qsizetype start = lineStart(text, pos);
        if (start == 0) return pos;
        const qsizetype above = lineStart(text, start - 1);
        // The column is cut to the length of the line above. In "ab\ncdef" at 6 the column is 3,
        // the line above starts at 0 and its line break is at 2, so the caret goes to 2.
        return std::min(above + (pos - start), start - 1);
    }
    case Qt::Key_Down: {
        const qsizetype end = lineEnd(text, pos);
        if (end == text.size()) return pos;
        // The next line starts just past the line break at end, and a shorter one stops the caret
        // at its own end.
        return std::min(end + 1 + (pos - lineStart(text, pos)), lineEnd(text, end + 1));
    }
    default: return pos;
    }
}

// Expects from to be no greater than to. An empty range removes nothing but still collapses the
// selection there, which play relies on when it inserts text without a selection.
void removeRange(QString& text, TextCaret& caret, qsizetype from, qsizetype to) {
    text.remove(from, to - from);
    caret = {from, from};
}

void play(QString& text, TextCaret& caret, const KeptKey& k) {
    const qsizetype selFrom = std::min(caret.position, caret.anchor);
    const qsizetype selTo = std::max(caret.position, caret.anchor);
    const bool selected = selFrom != selTo;
    const bool ctrl = k.modifiers & Qt::ControlModifier;
    const bool shift = k.modifiers & Qt::ShiftModifier;
    if (isMove(k.key)) {
        if (shift) {
            // The anchor stays put, so the selection grows or shrinks from the end that moves.
            caret.position = moved(text, caret.position, k);
        } else if (selected && (k.key == Qt::Key_Left || k.key == Qt::Key_Right) && !ctrl) {
            // The key is used up by collapsing the selection; the caret does not also step one
            // character on.
            caret.position = caret.anchor = k.key == Qt::Key_Left ? selFrom : selTo;
        } else {
            caret.position = caret.anchor = moved(text, caret.position, k);
        }
        return;
    }
    const qsizetype pos = caret.position;
    switch (k.key) {
    case Qt::Key_Backspace:
        if (selected) removeRange(text, caret, selFrom, selTo);
        else removeRange(text, caret, ctrl ? wordBefore(text, pos) : charBefore(text, pos), pos);
        return;
    case Qt::Key_Delete:
        if (selected) removeRange(text, caret, selFrom, selTo);
        else removeRange(text, caret, pos, ctrl ? wordAfter(text, pos) : charAfter(text, pos));
        return;
    default: break;
    }
    const bool newLine = k.key == Qt::Key_Return || k.key == Qt::Key_Enter;
    const QString typed = newLine ? QStringLiteral("\n") : k.text;
    // Must come before the removal below, or a key without text would delete the selection.
    if (typed.isEmpty()) return;
    removeRange(text, caret, selFrom, selTo);
    text.insert(caret.position, typed);
    caret.position = caret.anchor = caret.position + typed.size();
}

}  // namespace

bool KeptKey::isKept() const {
    if (isMove(key) || key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Return ||
        key == Qt::Key_Enter)
        return !(modifiers & (Qt::AltModifier | Qt::MetaModifier));
    // Return and Backspace carry control characters that are not printable, which is why they are
    // named above instead of being let in here.
    return !text.isEmpty() && text.at(0).isPrint() && !(modifiers & Qt::ControlModifier);
}

void replayKeys(QString& text, TextCaret& caret, const QList<KeptKey>& keys) {
    // The caret may come from an earlier write, and the text can have become shorter since then;
    // the moves and edits below index the text with it.
    caret.position = std::clamp<qsizetype>(caret.position, 0, text.size());
    caret.anchor = std::clamp<qsizetype>(caret.anchor, 0, text.size());
    for (const KeptKey& k : keys) play(text, caret, k);
}

QString mergeTypedLine(const QString& base, const QString& typed, const QString& stored) {
    if (stored == base) return typed;
    if (typed == base) return stored;
    // The start and end two texts share (together no longer than the shorter one).
    const auto shared = [](const QString& a, const QString& b) {
        const qsizetype shorter = std::min(a.size(), b.size());
        qsizetype head = 0;
        while (head < shorter && a[head] == b[head]) ++head;
        // Capping the tail keeps the two parts from overlapping: "aa" against "aaa" gives head 2
        // and tail 0, so the added letter counts as added at the end.
        qsizetype tail = 0;
        while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
        return std::pair(head, tail);
    };
    // The part of `base` the user replaced...
    const auto [head, tail] = shared(base, typed);
    // ...and where it is in `stored`: a position in the start or the end the other writer
    // left as it was moves with it, one in what it changed goes to the end of its change.
    const auto [keptHead, keptTail] = shared(base, stored);
    // Positions past the shared start are measured from the end. With base "abc", typed "abXc" and
    // stored "zabc", the edit sits at 2; nothing is shared at the start, so it maps to 4 - 1 = 3
    // and the result is "zabXc".
    const auto place = [&, keptHead = keptHead, keptTail = keptTail](qsizetype at) {
        if (at <= keptHead) return at;
        return stored.size() - std::min(base.size() - at, keptTail);
    };
    const qsizetype from = place(head);
    const qsizetype to = std::max(from, place(base.size() - tail));
    return stored.left(from) + typed.mid(head, typed.size() - tail - head) + stored.mid(to);
}

KeptKeys::KeptKeys(CardSaveQueue& queue, QString cardID) : queue_(queue), cardID_(std::move(cardID)) {}

qsizetype KeptKeys::written() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->committed.kept;
}

void KeptKeys::keep(const KeptKey& key) {
    // One ID serves all saves of this run of keys, since each of them carries the earlier keys too
    // and may be the one that has to add the block.
    if (keys_.isEmpty()) newBlockID_ = ULID::generate();
    keys_.append(key);
    ++kept_;
    submit();
}

void KeptKeys::keepTitle(const QString& before, const QString& typed) {
    // Only the first edit sets the base. The typed title is always the whole field, so until a
    // write commits it has to be compared with the text from before all the edits.
    if (!typedTitle_) titleBefore_ = before;
    typedTitle_ = typed;
    ++kept_;
    submit();
}

void KeptKeys::submit() {
    // The lambdas below get copies, because more keys may be kept before they run.
    const QList<KeptKey> keys = keys_;
    const std::optional<QString> typed = typedTitle_;
    const Held held{kept_, keys_.size()};
    const std::shared_ptr<State> state = state_;
    // Called when the save runs, not when it is submitted, so a save that waited sees what was
    // committed in the meantime.
    const auto committed = [state]() {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->committed;
    };
    CardSaveQueue::Request request;
    request.key = saveKey();
    request.cardID = cardID_;
    if (typed) {
        // The user's change since the title last written (or since it was taken), into
        // the title as stored.
        request.retitle = [committed, typed = *typed, before = titleBefore_](const QString& stored) {
            // Once a title is written, that one is the base. With "Plan" first, "Plan 1" written
            // and "Plan 12" typed, keeping "Plan" as the base would merge into "Plan 12 1".
            const QString base = committed().title.value_or(before);
            return cardTitle(mergeTypedLine(base, typed, stored), titleRoom(stored));
        };
    }
    request.merge = [committed, state, keys, typed, held, newID = newBlockID_](QList<Block>& stored) {
        Replayed done = committed();
        // With five keys held and three committed, only the last two are played. A save for a
        // title edit alone may leave nothing here, and the blocks then stay untouched.
        const QList<KeptKey> rest = keys.mid(done.keys);
        if (!rest.isEmpty()) {
            const auto isText = [](const Block& b) { return b.type == BlockType::Text; };
            auto it = std::find_if(stored.begin(), stored.end(),
                                   [&](const Block& b) { return isText(b) && done.started && b.id == done.blockID; });
            if (it == stored.end()) {
                // The block the earlier keys went into is gone or no longer text, or no key was
                // played yet: the old caret means nothing in another block, so play starts at 0.
                done.caret = {};
                it = std::find_if(stored.begin(), stored.end(), isText);
            }
            if (it == stored.end()) {
                stored.append(Block{.id = newID, .type = BlockType::Text, .data = BlockData::text(QString())});
                it = stored.end() - 1;
            }
            QString text = it->data.textValue();
            replayKeys(text, done.caret, rest);
            it->data = BlockData::text(text);
            done.blockID = it->id;
            done.started = true;
        }
        done.kept = held.kept;
        done.keys = held.keys;
        if (typed) done.title = typed;
        const std::lock_guard<std::mutex> lock(state->mutex);
        // Kept apart from the committed state, as the write can still fail after the merge. The
        // count of things held is the key under which written() finds it.
        state->tentative.insert(held.kept, done);
    };
    state_->serials.insert(queue_.submit(std::move(request)), held);
    // A handle tests false once takeSerial has disconnected it, so this connects again after a
    // quiet spell and never twice at a time.
    if (!state_->onSaved) {
        // The writes are followed for as long as some are under way, whoever kept them.
        const QString saveKey = this->saveKey();
        // The queue is the context and the lambda holds the shared state rather than this object,
        // so a report still arrives after this object is destroyed.
        state_->onSaved = QObject::connect(&queue_, &CardSaveQueue::saved, &queue_,
                                           [state, saveKey](const CardSaveQueue::Written& written) {
                                               if (written.key == saveKey) state->written(written.serial);
                                           });
        state_->onDropped =
            QObject::connect(&queue_, &CardSaveQueue::dropped, &queue_, [state, saveKey](const QString& ended, quint64 serial, bool) {
                if (ended == saveKey) state->dropped(serial);
            });
    }
}

std::optional<KeptKeys::Held> KeptKeys::State::takeSerial(quint64 serial) {
    const auto it = serials.constFind(serial);
    if (it == serials.constEnd()) return std::nullopt;
    const Held held = *it;
    // Earlier serials go too, because a later save holds everything they held: with 4, 5 and 6
    // waiting, a report for 5 leaves 6. A second report for the same serial finds nothing and
    // changes nothing.
    serials.erase(serials.begin(), std::next(it));
    if (serials.isEmpty()) {
        QObject::disconnect(onSaved);
        QObject::disconnect(onDropped);
    }
    return held;
}

void KeptKeys::State::written(quint64 serial) {
    const std::optional<Held> held = takeSerial(serial);
    if (!held) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto done = tentative.constFind(held->kept); done != tentative.constEnd()) committed = *done;
    // Results for fewer things are outdated now; those of later saves stay until their own
    // reports.
    tentative.erase(tentative.begin(), tentative.upperBound(held->kept));
}

void KeptKeys::State::dropped(quint64 serial) {
    const std::optional<Held> held = takeSerial(serial);
    if (!held) return;
    // Nothing to write into (the card is gone, or cannot be read): what it held is over.
    const std::lock_guard<std::mutex> lock(mutex);
    // Raising the counts lets allWritten() come true and keeps later merges from playing these
    // keys. The block and caret stay those of the last real write.
    committed.kept = std::max(committed.kept, held->kept);
    committed.keys = std::max(committed.keys, held->keys);
}

void KeptKeys::noteWritten(quint64 serial) { state_->written(serial); }

void KeptKeys::noteDropped(quint64 serial) { state_->dropped(serial); }

std::optional<KeptKeys::Caret> KeptKeys::caret() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->committed.started) return std::nullopt;
    return Caret{state_->committed.blockID, state_->committed.caret};
}

void KeptKeys::clear() {
    keys_.clear();
    // The count restarts at 0 and so needs the fresh state below: the old committed key count
    // would make the next merges skip new keys.
    kept_ = 0;
    typedTitle_.reset();
    titleBefore_.clear();
    // Saves still running keep the state they were made with.
    state_ = std::make_shared<State>();
}

}  // namespace qn
