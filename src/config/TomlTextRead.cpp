#include "config/TomlTextRead.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/Files.h"

namespace qn::tomltext {

namespace {

// Finds where a document nests tables and values deeper than kMaxTomlDepth, before
// toml++ (which follows the nesting by calling itself) sees it. Each segment of a dotted
// key is a table, in a table header (where a segment may also pass through an array of
// tables, so it counts twice) and in a key/value line; each array and inline table is a
// level more. Strings and comments are passed over; whether the text is valid TOML is
// left to toml++.
class DepthScan {
public:
    explicit DepthScan(std::string_view text) : text_(text) {}

    // The offset of the first place deeper than the bound; nothing when there is none.
    std::optional<size_t> tooDeep() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++at_;
            } else if (c == '\n') {
                ++at_;
                if (open_.empty()) expect_ = Expect::lineStart;
            } else if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else {
                const size_t start = at_;
                if (!step(c)) return start;
            }
        }
        return std::nullopt;
    }

private:
    enum class Expect { lineStart, key, value, afterValue };
    struct Open {
        char closer;  // ']' for an array, '}' for an inline table
        int depth;    // the depth of what it holds
    };

    // Reads one token at `at_`; false when it goes deeper than the bound.
    bool step(char c) {
        switch (expect_) {
            case Expect::lineStart:
            case Expect::key: {
                if (expect_ == Expect::lineStart && c == '[') return header();
                if (expect_ == Expect::key && c == '}') return close();  // an empty inline table
                const int depth = (open_.empty() ? base_ : open_.back().depth) + keySegments('=');
                if (depth > kMaxTomlDepth) return false;
                valueDepth_ = depth;
                expect_ = Expect::value;
                return true;
            }
            case Expect::value:
                if (c == '[' || c == '{') {
                    if (valueDepth_ + 1 > kMaxTomlDepth) return false;
                    open_.push_back({c == '[' ? ']' : '}', valueDepth_ + 1});
                    ++valueDepth_;
                    ++at_;
                    expect_ = c == '[' ? Expect::value : Expect::key;
                    return true;
                }
                if (c == ']' || c == '}') return close();
                skipScalar();
                expect_ = Expect::afterValue;
                return true;
            case Expect::afterValue:
                if (c == ']' || c == '}') return close();
                ++at_;
                if (c == ',' && !open_.empty()) {
                    valueDepth_ = open_.back().depth;
                    expect_ = open_.back().closer == ']' ? Expect::value : Expect::key;
                }
                return true;
        }
        return true;
    }

    bool header() {
        ++at_;
        if (at_ < text_.size() && text_[at_] == '[') ++at_;
        const int segments = keySegments(']');
        if (segments > kMaxTomlDepth / 2) return false;
        base_ = 2 * segments;
        while (at_ < text_.size() && text_[at_] == ']') ++at_;
        expect_ = Expect::afterValue;
        return true;
    }

    bool close() {
        ++at_;
        if (!open_.empty()) open_.pop_back();
        expect_ = Expect::afterValue;
        return true;
    }

    // Counts the segments of a key up to `end` or the line's end; past an "=", left at
    // anything else.
    int keySegments(char end) {
        int segments = 1;
        while (at_ < text_.size() && text_[at_] != end && text_[at_] != '\n') {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skipString();
            } else {
                if (c == '.' && segments <= kMaxTomlDepth) ++segments;
                ++at_;
            }
        }
        if (end == '=' && at_ < text_.size() && text_[at_] == end) ++at_;
        return segments;
    }

    // A value that opens nothing: a string, or a number, date or word up to its end.
    void skipScalar() {
        if (text_[at_] == '"' || text_[at_] == '\'') {
            skipString();
            return;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '#' || c == '\n' ||
                c == '"' || c == '\'')
                return;
            ++at_;
        }
    }

    // A basic or literal string, on one line or on several, from its opening quote.
    void skipString() {
        const char quote = text_[at_];
        const std::string_view three = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
        const bool escapes = quote == '"';
        if (text_.substr(at_, 3) == three) {
            at_ += 3;
            while (at_ < text_.size()) {
                if (escapes && text_[at_] == '\\') {
                    at_ += 2;
                } else if (text_.substr(at_, 3) == three) {
                    at_ += 3;
                    // Up to two more quotes belong to the text.
                    for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] == quote; ++i) ++at_;
                    return;
                } else {
                    ++at_;
                }
            }
            return;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != '\n') {
            const char c = text_[at_];
            if (escapes && c == '\\') {
                at_ += 2;
                continue;
            }
            ++at_;
            if (c == quote) return;
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    Expect expect_ = Expect::lineStart;
    int base_ = 0;        // the depth of the table the last header opened
    int valueDepth_ = 0;  // the depth of the value being read
    std::vector<Open> open_;
};

}  // namespace

std::optional<QByteArray> readFileBytes(const QString& path) {
    try {
        // A symbolic link is not followed: it reads as no file.
        return readRegularFile(path, kMaxTomlFileBytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readConfigFileBytes(const QString& path, QString& why) {
    try {
        return readSettingsFile(path, kMaxTomlFileBytes, why);
    } catch (const std::exception& e) {
        why = errorText(e);
        return std::nullopt;
    }
}

void warnOnce(const QString& message) {
    // A few files at most are named in a run; past this many, what is named is no longer
    // remembered, so that the memory it takes stays bounded.
    constexpr qsizetype kMaxRemembered = 1024;
    static QMutex mutex;
    static QSet<QString> given;
    {
        const QMutexLocker lock(&mutex);
        if (given.contains(message)) return;
        if (given.size() < kMaxRemembered) given.insert(message);
    }
    qWarning("%s", qUtf8Printable(message));
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

std::optional<toml::table> parse(const QByteArray& bytes, QString* error) {
    try {
        if (!isValidUtf8(bytes)) {
            if (error) *error = QStringLiteral("the text is not valid UTF-8");
            return std::nullopt;
        }
        const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (const std::optional<size_t> at = DepthScan(text).tooDeep()) {
            if (error) {
                const std::string_view before = text.substr(0, *at);
                const size_t lineStart = before.rfind('\n');
                const auto line = std::count(before.begin(), before.end(), '\n') + 1;
                const size_t column = *at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
                *error =
                    QStringLiteral("tables and values nest more than %1 levels deep (line %2, column %3)")
                        .arg(kMaxTomlDepth)
                        .arg(line)
                        .arg(column);
            }
            return std::nullopt;
        }
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (error) {
            const auto& where = e.source().begin;
            *error = QStringLiteral("%1 (line %2, column %3)")
                         .arg(QString::fromUtf8(e.description().data(), qsizetype(e.description().size())))
                         .arg(where.line)
                         .arg(where.column);
        }
        return std::nullopt;
    } catch (...) {
        if (error) *error = QStringLiteral("the text could not be read as TOML");
        return std::nullopt;
    }
}

std::optional<QString> stringValue(const toml::node* node) {
    if (!node) return std::nullopt;
    const auto* s = node->as_string();
    if (!s) return std::nullopt;
    const std::string& v = s->get();
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

std::optional<QStringList> stringElements(const toml::node* node) {
    if (!node) return std::nullopt;
    const auto* array = node->as_array();
    if (!array) return std::nullopt;
    QStringList out;
    for (const toml::node& element : *array) {
        if (auto text = stringValue(&element)) out << *text;
    }
    return out;
}

}  // namespace qn::tomltext
