/*
 * Checks JSON objects byte by byte as they arrive, without building a tree. begin() starts after
 * an opening brace, and take() is then fed pieces that may be cut anywhere, since state_ and the
 * bracket stack live in the object. Inside strings, numbers and literals take() handles the bytes
 * itself, with number() for the digits; other bytes go to structural(), which uses startValue(),
 * push() and pop(). On the way the members of the outermost object are watched, so that
 * responseID() can tell whose response this is. After a tooDeep verdict, passLimit() lets the
 * check go on while only counting brackets.
 */
#include "mcp/JsonObjectCheck.h"

#include "mcp/JsonRpc.h"

namespace qn {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The opening brace counts as read: it is already on the stack, at offset `at`, and the bytes for
// take() start right after it.
void JsonObjectCheck::begin(qint64 at) {
    state_ = State::objectOpen;
    brackets_.resize(0);  // keeps its room
    brackets_.append('{');
    openObjects_.clear();
    openObjects_.push_back(at);
    tracksMembers_ = true;
    inTopKey_ = false;
    member_ = Member::other;
    inID_ = false;
    id_.reset();
    hasMethod_ = false;
    hasOutcome_ = false;
    inVersion_ = false;
    isVersion2_ = false;
}

// The count starts at 0, so the next take() must begin with the very bracket that was refused. For
// [[1]] it then runs 1, 2, 1, 0, and at 0 normal checking resumes behind the value.
void JsonObjectCheck::passLimit() {
    state_ = State::pastLimit;
    pastLimit_ = 0;
    pastLimitString_ = false;
    pastLimitEscape_ = false;
}

// Makes the open object number `index`, counted from the outermost as 0, the new outermost one and
// forgets the levels around it. With brackets {[{ and index 1, two levels go and one { stays.
// state_ is kept, so checking continues in mid-value. The index must be that of an open object, or
// no bracket would be left.
void JsonObjectCheck::rebase(qsizetype index) {
    qsizetype level = 0;
    for (qsizetype seen = 0; level < brackets_.size(); ++level) {
        if (brackets_[level] == '{' && seen++ == index) break;
    }
    brackets_.remove(0, level);
    openObjects_.erase(openObjects_.begin(), openObjects_.begin() + index);
    // The members this object has already passed were not watched while it was nested, so
    // responseID() gives nothing from here on.
    tracksMembers_ = false;
    inTopKey_ = false;
    inID_ = false;
    inVersion_ = false;
}

// A method marks a request or notification, so it rules out a response. The flags are gathered as
// members pass, so their order in the object does not matter.
std::optional<qint64> JsonObjectCheck::responseID() const {
    if (!tracksMembers_ || hasMethod_ || !hasOutcome_ || !isVersion2_) return std::nullopt;
    return id_;
}

// A name can arrive in several runs, such as "js" and "onrpc", and is joined here. Once it passes
// seven bytes it can match none of the names looked for, and the rest is not stored.
void JsonObjectCheck::keyBytes(const char* bytes, qsizetype count) {
    constexpr qsizetype kLongestName = 7;  // "jsonrpc"
    if (keyOther_) return;
    if (key_.size() + count > kLongestName) {
        keyOther_ = true;
        return;
    }
    key_.append(bytes, count);
}

// member_ keeps the name's meaning until memberValue() sees the first byte of its value.
void JsonObjectCheck::keyEnded() {
    inTopKey_ = false;
    member_ = Member::other;
    if (keyOther_) return;
    if (key_ == "id") member_ = Member::id;
    if (key_ == "method") member_ = Member::method;
    if (key_ == "result") member_ = Member::result;
    if (key_ == "error") member_ = Member::error;
    if (key_ == "jsonrpc") member_ = Member::version;
}

// Gets the first byte of a value in the outermost object. For a repeated "id" or "jsonrpc" the
// last one counts, since the earlier finding is dropped; a method or an outcome once seen stays.
void JsonObjectCheck::memberValue(char c) {
    if (member_ == Member::method) hasMethod_ = true;
    // A log line's "error" is text; a response's is an object with a code and a message.
    if (member_ == Member::result || (member_ == Member::error && c == '{')) hasOutcome_ = true;
    if (member_ == Member::version) {
        isVersion2_ = false;
        inVersion_ = c == '"';
        versionText_.resize(0);
    }
    if (member_ == Member::id) {
        id_.reset();
        // Only a number can become an id: "id":"7" and "id":null leave id_ empty.
        inID_ = c == '-' || c == '.' || isDigit(c);
        idText_.resize(0);
        if (inID_) idText_.append(c);
    }
    member_ = Member::other;
}

void JsonObjectCheck::idByte(char c) {
    constexpr qsizetype kLongestID = 32;  // longer numbers are no id a request was sent with
    if (idText_.size() < kLongestID) {
        idText_.append(c);
    } else {
        // A number given up here is still checked as JSON; only id_ stays empty.
        inID_ = false;
    }
}

void JsonObjectCheck::versionBytes(const char* bytes, qsizetype count) {
    constexpr qsizetype kVersionLength = 3;  // "2.0"
    if (versionText_.size() + count > kVersionLength) {
        inVersion_ = false;  // longer than the one version taken
        return;
    }
    versionText_.append(bytes, count);
}

// Runs when the byte after the number arrives, because until then more digits could follow.
void JsonObjectCheck::idEnded() {
    inID_ = false;
    bool ok = false;
    const double number = idText_.toDouble(&ok);
    if (ok) id_ = jsonRpcIntegerID(number);
}

// `at` is the offset of the first byte of this piece, and the returned index counts within the
// piece: the offending byte for refused and tooDeep, one past the closing brace for closed, the
// full size for open.
JsonObjectCheck::Result JsonObjectCheck::take(QByteArrayView bytes, qint64 at) {
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::string: {
                // Most bytes of a reply are inside strings: skip to the next quote or backslash.
                const qsizetype from = i;
                while (i < size && data[i] != '"' && data[i] != '\\') ++i;
                // The run is handed on before the end test, as the piece may stop inside the name:
                // {"i and then d":7 deliver "i" and "d".
                if (inTopKey_) keyBytes(data + from, i - from);
                if (inVersion_) versionBytes(data + from, i - from);
                if (i == size) return {Verdict::open, size};
                if (data[i] == '\\') {
                    state_ = State::escape;
                    if (inTopKey_) keyOther_ = true;  // an escaped name is none of those looked for
                    inVersion_ = false;               // nor is an escaped version the one taken
                } else if (stringIsKey_) {
                    state_ = State::colon;
                    if (inTopKey_) keyEnded();
                } else {
                    state_ = State::afterValue;
                    if (inVersion_) {
                        inVersion_ = false;
                        isVersion2_ = versionText_ == "2.0";
                    }
                }
                continue;
            }
            case State::pastLimit: {
                // Only where these levels close matters: strings and brackets are followed.
                for (; i < size; ++i) {
                    const char b = data[i];
                    if (pastLimitString_) {
                        // The byte after a backslash is skipped, so an escaped quote does not end
                        // the string and the brackets in it stay uncounted.
                        if (pastLimitEscape_) {
                            pastLimitEscape_ = false;
                        } else if (b == '\\') {
                            pastLimitEscape_ = true;
                        } else if (b == '"') {
                            pastLimitString_ = false;
                        }
                    } else if (b == '"') {
                        pastLimitString_ = true;
                    } else if (b == '[' || b == '{') {
                        ++pastLimit_;
                    } else if ((b == ']' || b == '}') && --pastLimit_ == 0) {
                        break;
                    }
                }
                if (i == size) return {Verdict::open, size};
                state_ = State::afterValue;  // the value at the deepest level checked has closed
                continue;
            }
        case State::escape:
            if (c == 'u') {
                hexLeft_ = 4;
                state_ = State::unicode;
            } else {
                state_ = State::string;
            }
            continue;
        case State::unicode:
            if (!isHex(c)) return {Verdict::refused, i};
            if (--hexLeft_ == 0) state_ = State::string;
            continue;
        case State::literal:
            // literal_ points at the next letter expected, so for true the "t" was taken by
            // startValue() and "rue" is compared here, even across pieces.
            if (c != *literal_) return {Verdict::refused, i};
            if (*++literal_ == '\0') state_ = State::afterValue;
            continue;
        case State::numMinus:
        case State::numZero:
        case State::numInt:
        case State::numLeadDot:
        case State::numFrac:
        case State::numExp:
        case State::numExpSign:
        case State::numExpDigits: {
            const State before = state_;
            // A number has no closing byte: it ends at the first byte that cannot continue it. In
            // 7} the brace ends the 7 and must still close the object, so it goes on to
            // structural() instead of being skipped.
            if (number(c)) {
                if (inID_) idByte(c);
                continue;
            }
            // A number may stop only where it is whole; "-", ".", "1e" and "1e+" are refused.
            const bool complete = before == State::numZero || before == State::numInt || before == State::numFrac ||
                                  before == State::numExpDigits;
            if (!complete) return {Verdict::refused, i};
            if (inID_) idEnded();
            state_ = State::afterValue;  // the byte after the number is structure
            break;
        }
        default:
            break;
        }
        if (isSpace(c)) continue;
        bool tooDeep = false;
        if (!structural(c, at + i, tooDeep)) return {tooDeep ? Verdict::tooDeep : Verdict::refused, i};
        // The stack empties only when the outermost brace closes. Bytes after it are left to the
        // caller, and begin() must come before the next object.
        if (brackets_.isEmpty()) return {Verdict::closed, i + 1};
    }
    return {Verdict::open, size};
}

// Handles a byte between tokens. The states just after an opening bracket also accept its closing
// one, while those after a comma do not: {} and [] pass, {"a":1,} and [1,] are refused.
bool JsonObjectCheck::structural(char c, qint64 at, bool& tooDeep) {
    switch (state_) {
    case State::objectOpen:
        if (c == '}') return pop('{');
        [[fallthrough]];
    case State::key:
        if (c != '"') return false;
        stringIsKey_ = true;
        state_ = State::string;
        // At depth 1 the key belongs to the outermost object; an "id" deeper down is ignored.
        if (tracksMembers_ && brackets_.size() == 1) {
            inTopKey_ = true;
            keyOther_ = false;
            key_.resize(0);
        }
        return true;
    case State::colon:
        if (c != ':') return false;
        state_ = State::value;
        return true;
    case State::arrayOpen:
        if (c == ']') return pop('[');
        [[fallthrough]];
    case State::value:
        return startValue(c, at, tooDeep);
    case State::afterValue:
        if (c == ',') {
            // The innermost open bracket decides what a comma leads to: a key in an object, a
            // value in an array.
            state_ = brackets_.back() == '{' ? State::key : State::value;
            return true;
        }
        if (c == '}') return pop('{');
        if (c == ']') return pop('[');
        return false;
    default:
        return false;
    }
}

bool JsonObjectCheck::startValue(char c, qint64 at, bool& tooDeep) {
    // Must run before push(), which would raise the depth to 2 and hide a value that opens with a
    // bracket, such as an error object.
    if (tracksMembers_ && brackets_.size() == 1) memberValue(c);
    switch (c) {
    case '{':
    case '[':
        if (!push(c, at)) {
            tooDeep = true;
            return false;
        }
        state_ = c == '{' ? State::objectOpen : State::arrayOpen;
        return true;
    case '"':
        stringIsKey_ = false;
        state_ = State::string;
        return true;
    case '-':
        state_ = State::numMinus;
        return true;
    case '0':
        // A leading zero takes no further digits, so in 01 the 1 ends the number and is then
        // refused as structure.
        state_ = State::numZero;
        return true;
    case '.':
        state_ = State::numLeadDot;
        return true;
    case 't':
        literal_ = "rue";
        state_ = State::literal;
        return true;
    case 'f':
        literal_ = "alse";
        state_ = State::literal;
        return true;
    case 'n':
        literal_ = "ull";
        state_ = State::literal;
        return true;
    default:
        if (!isDigit(c)) return false;
        state_ = State::numInt;
        return true;
    }
}

// Moves along the number's states and returns false, with state_ unchanged, when c cannot continue
// it. -1.5e+3 passes through numMinus, numInt, numFrac, numExp, numExpSign and numExpDigits.
bool JsonObjectCheck::number(char c) {
    const bool digit = isDigit(c);
    const bool exponent = c == 'e' || c == 'E';
    switch (state_) {
    case State::numMinus:
        if (c == '0') {
            state_ = State::numZero;
        } else if (digit) {
            state_ = State::numInt;
        } else if (c == '.') {
            state_ = State::numLeadDot;
        } else {
            return false;
        }
        return true;
    case State::numInt:
        if (digit) return true;
        [[fallthrough]];
    case State::numZero:
        if (c == '.') {
            state_ = State::numFrac;
        } else if (exponent) {
            state_ = State::numExp;
        } else {
            return false;
        }
        return true;
    case State::numLeadDot:
        if (!digit) return false;
        state_ = State::numFrac;
        return true;
    case State::numFrac:
        if (digit) return true;
        if (!exponent) return false;
        state_ = State::numExp;
        return true;
    case State::numExp:
        if (c == '+' || c == '-') {
            state_ = State::numExpSign;
            return true;
        }
        [[fallthrough]];
    case State::numExpSign:
        if (!digit) return false;
        state_ = State::numExpDigits;
        return true;
    case State::numExpDigits:
        return digit;
    default:
        return false;
    }
}

bool JsonObjectCheck::push(char bracket, qint64 at) {
    // At the limit nothing is changed, so the levels already open stay valid for passLimit() or
    // rebase().
    if (brackets_.size() >= kMaxDepth) return false;
    brackets_.append(bracket);
    // openObjects_ has one offset for each { in brackets_, in the same order; pop() and rebase()
    // keep the two in step.
    if (bracket == '{') openObjects_.push_back(at);
    return true;
}

bool JsonObjectCheck::pop(char bracket) {
    // A bracket of the wrong kind is refused, as in [1}.
    if (brackets_.back() != bracket) return false;
    brackets_.chop(1);
    if (bracket == '{') openObjects_.pop_back();
    // The closed object or array is itself a finished value of the level around it.
    state_ = State::afterValue;
    return true;
}

}  // namespace qn
