/*
 * Loads the text a tier editor shows and turns the editor's text back into file text. loadTierText
 * begins with the seed and replaces it only once the path, file kind, size, read and encoding
 * checks have passed, so its early returns carry the seed, with an error where there is one. The
 * `crlf` flag it sets is the one fileTextFromEditor takes to restore line breaks.
 */
#include "ui/spells/SpellTierText.h"

#include <QFile>
#include <QFileInfo>

#include "config/TomlTextRead.h"
#include "core/Error.h"
#include "core/Files.h"
#include "spells/Spell.h"
#include "spells/SpellTierStore.h"

namespace qn::ui {

namespace {

// Why the file at `path`, which exists, cannot be shown; nothing when it can.
std::optional<QString> unreadableReason(const QString& path, const QFileInfo& info) {
    // The link test comes first because isDir, isFile and size look at a link's target: a link to
    // a folder would otherwise be reported as a folder.
    if (info.isSymLink()) return QStringLiteral("it is a symbolic link");
    if (info.isDir()) return QStringLiteral("it is a folder");
    if (!info.isFile()) return QStringLiteral("it is not a regular file");
    if (info.size() > tomltext::kMaxTomlFileBytes) return QStringLiteral("it is too large");
    // Opened only to get the system's own wording for a failure; the content is read later by
    // readFileBytes.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) return probe.errorString();
    return std::nullopt;
}

}  // namespace

TierTextLoad loadTierText(const SpellTierStore& store, const SpellTier& tier) {
    TierTextLoad load;
    load.text = store.seedTOML(tier, Spell::defaultModel);
    load.seeded = true;
    try {
        load.path = store.filePath(tier);
    } catch (const Error& e) {
        load.error = e.message();
        return load;
    }
    const QFileInfo info(load.path);
    // exists() follows links and is false for a link whose target is gone. The second test sends
    // such a link to the error path instead of treating it as a missing file.
    if (!info.exists() && !info.isSymLink()) return load;  // no file yet: the seed
    const auto fail = [&](const QString& why) {
        load.error = QStringLiteral("could not read %1: %2").arg(load.path, why);
        return load;
    };
    if (auto why = unreadableReason(load.path, info)) return fail(*why);
    const std::optional<QByteArray> bytes = tomltext::readFileBytes(load.path);
    if (!bytes) return fail(QStringLiteral("it cannot be read"));
    // fromUtf8 would silently put replacement characters in place of bad bytes, and a later save
    // would write those to the file.
    if (!tomltext::isValidUtf8(*bytes)) return fail(QStringLiteral("it is not UTF-8 text"));
    load.text = QString::fromUtf8(*bytes);
    load.seeded = false;
    load.crlf = load.text.contains(QLatin1String("\r\n"));
    return load;
}

QString fileTextFromEditor(const QString& raw, bool crlf) {
    QString text = raw;
    // The order matters: "a", U+2029, "b" first becomes "a\nb" and then, for a CRLF file,
    // "a\r\nb". Swapped, the new "\n" would miss its "\r".
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (crlf) text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

}  // namespace qn::ui
