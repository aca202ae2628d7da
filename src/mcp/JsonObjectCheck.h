#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace qn {

// Follows the bytes of one JSON object, from its "{", and tells at which byte it closes
// or at which byte no JSON text could go on. The grammar is JSON's, as lenient as Qt's
// reader where that differs (any byte after a backslash but "u", which needs four hex
// digits; control bytes and any other byte inside strings; "1." and ".5" as numbers);
// whitespace is space, tab, line feed and carriage return. Nesting deeper than
// kMaxDepth (well past the 1024 levels Qt's reader accepts) is refused as its own
// verdict; after passLimit() the object is followed on to its end all the same, the
// levels past the limit by their strings and brackets alone, so that memory stays
// bounded however deep a text goes. Bytes are looked at once each, however the text is
// split.
class JsonObjectCheck {
public:
    static constexpr int kMaxDepth = 4096;

    enum class Verdict {
        open,     // every byte fits; the object has not closed yet
        closed,   // the object's closing "}" was the last byte used
        refused,  // the byte at `used` can continue no JSON object
        tooDeep,  // the byte at `used` opens a level past kMaxDepth
    };
    struct Result {
        Verdict verdict;
        qsizetype used;  // bytes taken: all of them (open), through the "}" (closed), or
                         // up to the byte refused (refused, tooDeep)
    };

    // Starts over at an object's "{" found at stream offset `at`.
    void begin(qint64 at);

    // Takes the next bytes; the first of them is at stream offset `at`. After a verdict
    // other than `open`, begin() again before taking more (or, after `tooDeep`,
    // passLimit()).
    Result take(QByteArrayView bytes, qint64 at);

    // After `tooDeep`: the next take() goes on from the byte that was too deep, following
    // the levels it opens only as far as needed to find where they close (strings, their
    // escapes and brackets; the rest is not checked). Once they have closed, the object
    // is checked as before, and `closed` or `refused` may follow.
    void passLimit();

    // Stream offsets of the "{" of the objects still open, outermost first (the one
    // begin() was given included).
    const std::vector<qint64>& openObjects() const { return openObjects_; }

    // Goes on following the object that openObjects()[index] names as if begin() had
    // been given its "{": the levels outside it are forgotten. The bytes taken so far
    // are not looked at again (inside them that object was followed all along).
    void rebase(qsizetype index);

    // The "id" of the object begun, when it is a JSON-RPC response so far: its top-level
    // members read hold "jsonrpc": "2.0", an integer "id", a "result" or an object
    // "error", and no "method" (a log line's "id" names no request). Nothing after
    // rebase().
    std::optional<qint64> responseID() const;

private:
    enum class State : quint8 {
        objectOpen,  // after "{": a key or "}"
        key,         // after "," in an object
        colon,       // after a key
        value,       // after ":" or "," in an array
        arrayOpen,   // after "[": a value or "]"
        afterValue,  // "," or the closing bracket
        string,
        escape,
        unicode,
        literal,
        numMinus,      // "-": a digit or "."
        numZero,       // "0"
        numInt,        // digits not starting with "0"
        numLeadDot,    // "." with no digit before it: a digit
        numFrac,       // digits after "."
        numExp,        // "e": a sign or a digit
        numExpSign,    // a digit
        numExpDigits,  // digits after "e"
        pastLimit,     // inside the levels past kMaxDepth
    };

    // The top-level members of the object begun: which member a key names, the text of
    // an "id" that is a number and of a "jsonrpc" that is a string.
    enum class Member : quint8 { other, id, method, result, error, version };
    void keyBytes(const char* bytes, qsizetype count);
    void keyEnded();
    void memberValue(char c);
    void idByte(char c);
    void idEnded();
    void versionBytes(const char* bytes, qsizetype count);

    bool push(char bracket, qint64 at);
    bool pop(char bracket);
    // A byte where structure is expected (whitespace already skipped); false: refused.
    bool structural(char c, qint64 at, bool& tooDeep);
    bool startValue(char c, qint64 at, bool& tooDeep);
    // A byte in a number; false: it ends the number (it is then taken as structure).
    bool number(char c);

    State state_ = State::objectOpen;
    bool stringIsKey_ = false;
    int hexLeft_ = 0;
    const char* literal_ = nullptr;  // the rest of true, false or null still expected
    qint64 pastLimit_ = 0;           // levels open past kMaxDepth
    bool pastLimitString_ = false;   // inside a string there
    bool pastLimitEscape_ = false;   // after a backslash in that string
    QByteArray brackets_;            // "{" and "[" of every open level
    std::vector<qint64> openObjects_;

    bool tracksMembers_ = true;  // false after rebase()
    bool inTopKey_ = false;      // reading a key of the object begun
    QByteArray key_;             // its bytes, as long as they can still name a member
    bool keyOther_ = false;      // it names no member looked for
    Member member_ = Member::other;
    bool inID_ = false;  // reading the number of an "id" member
    QByteArray idText_;
    std::optional<qint64> id_;
    bool hasMethod_ = false;
    bool hasOutcome_ = false;  // a "result" or an object "error" member
    bool inVersion_ = false;   // reading the string of a "jsonrpc" member
    QByteArray versionText_;
    bool isVersion2_ = false;  // the last "jsonrpc" member was "2.0"
};

}  // namespace qn
