#include "config/TomlTextRead.h"

#include "core/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <string_view>

namespace qn::tomltext {

std::optional<QByteArray> readFileBytes(const QString& path) {
    try {
        // A symbolic link is not followed: it reads as no file.
        return readRegularFile(path, kMaxTomlFileBytes);
    } catch (...) {
        return std::nullopt;
    }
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
        return toml::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
