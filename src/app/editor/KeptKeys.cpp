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
    const qsizetype n = text.size();
    if (pos < n && !isWordChar(text[pos])) {
        while (pos < n && !isWordChar(text[pos])) ++pos;
        return pos;
    }
    while (pos < n && isWordChar(text[pos])) ++pos;
    while (pos < n && text[pos].isSpace() && text[pos] != u'\n') ++pos;
    return pos;
}

qsizetype lineStart(const QString& text, qsizetype pos) { return pos <= 0 ? 0 : text.lastIndexOf(u'\n', pos - 1) + 1; }

qsizetype lineEnd(const QString& text, qsizetype pos) {
    const qsizetype at = text.indexOf(u'\n', pos);
    return at < 0 ? text.size() : at;
}

// Where a move key takes the caret from `pos`.
qsizetype moved(const QString& text, qsizetype pos, const KeptKey& k, bool singleLine) {
    const bool ctrl = k.modifiers & Qt::ControlModifier;
    switch (k.key) {
    case Qt::Key_Left: return ctrl ? wordBefore(text, pos) : charBefore(text, pos);
    case Qt::Key_Right: return ctrl ? wordAfter(text, pos) : charAfter(text, pos);
    case Qt::Key_Home: return ctrl || singleLine ? 0 : lineStart(text, pos);
    case Qt::Key_End: return ctrl || singleLine ? text.size() : lineEnd(text, pos);
    case Qt::Key_Up: {
        const qsizetype start = lineStart(text, pos);
        if (singleLine || start == 0) return pos;
        const qsizetype above = lineStart(text, start - 1);
        return std::min(above + (pos - start), start - 1);
    }
    case Qt::Key_Down: {
        const qsizetype end = lineEnd(text, pos);
        if (singleLine || end == text.size()) return pos;
        return std::min(end + 1 + (pos - lineStart(text, pos)), lineEnd(text, end + 1));
    }
    default: return pos;
    }
}

void removeRange(QString& text, TextCaret& caret, qsizetype from, qsizetype to) {
    text.remove(from, to - from);
    caret = {from, from};
}

void play(QString& text, TextCaret& caret, const KeptKey& k, bool singleLine) {
    const qsizetype selFrom = std::min(caret.position, caret.anchor);
    const qsizetype selTo = std::max(caret.position, caret.anchor);
    const bool selected = selFrom != selTo;
    const bool ctrl = k.modifiers & Qt::ControlModifier;
    const bool shift = k.modifiers & Qt::ShiftModifier;
    if (isMove(k.key)) {
        if (shift) {
            caret.position = moved(text, caret.position, k, singleLine);
        } else if (selected && (k.key == Qt::Key_Left || k.key == Qt::Key_Right) && !ctrl) {
            caret.position = caret.anchor = k.key == Qt::Key_Left ? selFrom : selTo;
        } else if (!singleLine || (k.key != Qt::Key_Up && k.key != Qt::Key_Down)) {
            caret.position = caret.anchor = moved(text, caret.position, k, singleLine);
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
    if (newLine && singleLine) return;
    const QString typed = newLine ? QStringLiteral("\n") : k.text;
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
    return !text.isEmpty() && text.at(0).isPrint() && !(modifiers & Qt::ControlModifier);
}

void replayKeys(QString& text, TextCaret& caret, const QList<KeptKey>& keys, bool singleLine) {
    caret.position = std::clamp<qsizetype>(caret.position, 0, text.size());
    caret.anchor = std::clamp<qsizetype>(caret.anchor, 0, text.size());
    for (const KeptKey& k : keys) play(text, caret, k, singleLine);
}

KeptKeys::KeptKeys(CardSaveQueue& queue, QString cardID) : queue_(queue), cardID_(std::move(cardID)) {}

qsizetype KeptKeys::written() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->committed.keys;
}

void KeptKeys::keep(const KeptKey& key, bool inTitle) {
    if (keys_.isEmpty()) {
        inTitle_ = inTitle;
        newBlockID_ = ULID::generate();
    }
    keys_.append(key);
    const QList<KeptKey> keys = keys_;
    const qsizetype upTo = keys_.size();
    const std::shared_ptr<State> state = state_;
    // What the committed writes left, and the keys after them.
    const auto start = [state, keys]() {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return std::pair(state->committed, keys.mid(state->committed.keys));
    };
    const auto record = [state, upTo](Replayed done) {
        done.keys = upTo;
        done.started = true;
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->tentative.insert(upTo, done);
    };
    CardSaveQueue::Request request;
    request.key = saveKey();
    request.cardID = cardID_;
    if (inTitle_) {
        request.merge = [](QList<Block>&) {};
        request.retitle = [start, record](const QString& stored) {
            auto [done, rest] = start();
            if (!done.started) done.caret = {stored.size(), stored.size()};
            QString title = stored;
            replayKeys(title, done.caret, rest, true);
            title = cardTitle(title, titleRoom(stored));
            done.caret.position = std::min(done.caret.position, title.size());
            done.caret.anchor = std::min(done.caret.anchor, title.size());
            record(done);
            return title;
        };
    } else {
        request.merge = [start, record, newID = newBlockID_](QList<Block>& stored) {
            auto [done, rest] = start();
            const auto isText = [](const Block& b) { return b.type == BlockType::Text; };
            auto it = std::find_if(stored.begin(), stored.end(),
                                   [&](const Block& b) { return isText(b) && done.started && b.id == done.blockID; });
            if (it == stored.end()) {
                done.caret = {};
                it = std::find_if(stored.begin(), stored.end(), isText);
            }
            if (it == stored.end()) {
                stored.append(Block{.id = newID, .type = BlockType::Text, .data = BlockData::text(QString())});
                it = stored.end() - 1;
            }
            QString text = it->data.textValue();
            replayKeys(text, done.caret, rest, false);
            it->data = BlockData::text(text);
            done.blockID = it->id;
            record(done);
        };
    }
    state_->serials.insert(queue_.submit(std::move(request)), upTo);
    if (!state_->onSaved) {
        // The writes are followed for as long as some are under way, whoever kept them.
        const QString saveKey = this->saveKey();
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

std::optional<qsizetype> KeptKeys::State::takeSerial(quint64 serial) {
    const auto it = serials.constFind(serial);
    if (it == serials.constEnd()) return std::nullopt;
    const qsizetype upTo = *it;
    serials.erase(serials.begin(), std::next(it));
    if (serials.isEmpty()) {
        QObject::disconnect(onSaved);
        QObject::disconnect(onDropped);
    }
    return upTo;
}

void KeptKeys::State::written(quint64 serial) {
    const std::optional<qsizetype> upTo = takeSerial(serial);
    if (!upTo) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto done = tentative.constFind(*upTo); done != tentative.constEnd()) committed = *done;
    tentative.erase(tentative.begin(), tentative.upperBound(*upTo));
}

void KeptKeys::State::dropped(quint64 serial) {
    const std::optional<qsizetype> upTo = takeSerial(serial);
    if (!upTo) return;
    // Nothing to write into (the card is gone, or cannot be read): these keys are over.
    const std::lock_guard<std::mutex> lock(mutex);
    committed.keys = std::max(committed.keys, *upTo);
}

void KeptKeys::noteWritten(quint64 serial) { state_->written(serial); }

void KeptKeys::noteDropped(quint64 serial) { state_->dropped(serial); }

std::optional<KeptKeys::Caret> KeptKeys::caret() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->committed.started) return std::nullopt;
    return Caret{inTitle_, state_->committed.blockID, state_->committed.caret};
}

void KeptKeys::clear() {
    keys_.clear();
    // Saves still running keep the state they were made with.
    state_ = std::make_shared<State>();
}

}  // namespace qn
