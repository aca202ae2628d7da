/*
 * Builds the filter lists of the open panels from the MIME database, so the patterns offered
 * depend on the types it knows. photo() and audio() collect type names by prefix, while
 * documents() names its types and one ancestor. All three send these through patterns(), which
 * turns them into globs, and then through make(), which formats the two filters.
 */
#include "ui/editor/ImportFilters.h"

#include <QMimeDatabase>
#include <QSet>

namespace qn::ui::importfilters {

namespace {

// Gives for example "Images (*.jpg *.png)", the form a file dialog parses: a label, then the globs
// in parentheses with spaces between them.
QStringList make(const QString& label, const QStringList& globs) {
    return {label + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'), QStringLiteral("All Files (*)")};
}

}  // namespace

QStringList patterns(const QStringList& names, const QStringList& ancestors) {
    QMimeDatabase db;
    QStringList out;
    // The set answers the duplicate test and the list keeps the order, which a QSet does not.
    QSet<QString> seen;
    auto take = [&](const QMimeType& type) {
        for (const QString& glob : type.globPatterns()) {
            if (!seen.contains(glob)) {
                seen.insert(glob);
                out.append(glob);
            }
        }
    };
    for (const QString& name : names) {
        const QMimeType type = db.mimeTypeForName(name);
        if (type.isValid()) take(type);
    }
    if (!ancestors.isEmpty()) {
        for (const QMimeType& type : db.allMimeTypes()) {
            for (const QString& ancestor : ancestors) {
                // inherits() is also true for a type's own name, so the name test leaves the
                // ancestor itself to `names`; indirect descendants match too.
                if (type.name() != ancestor && type.inherits(ancestor)) {
                    take(type);
                    break;
                }
            }
        }
    }
    return out;
}

QStringList photo() {
    QMimeDatabase db;
    QStringList images;
    for (const QMimeType& type : db.allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("image/"))) images.append(type.name());
    }
    // The preferred types lead the list; when they turn up again in `images`, patterns() skips
    // their globs as already seen.
    return make(QStringLiteral("Images"),
                patterns(QStringList{QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/heic")} +
                             images,
                         {}));
}

QStringList documents() {
    // text/plain stands in both lists because as a name it gives its own globs, as an ancestor
    // only those of the types below it.
    return make(QStringLiteral("Documents"),
                patterns({QStringLiteral("application/pdf"), QStringLiteral("text/plain"), QStringLiteral("text/rtf"),
                          QStringLiteral("application/rtf"), QStringLiteral("text/html"),
                          QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
                          QStringLiteral("application/msword"), QStringLiteral("application/vnd.oasis.opendocument.text"),
                          QStringLiteral("text/csv"), QStringLiteral("text/markdown")},
                         {QStringLiteral("text/plain")}));
}

QStringList audio() {
    QMimeDatabase db;
    QStringList sounds;
    for (const QMimeType& type : db.allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/"))) sounds.append(type.name());
    }
    return make(QStringLiteral("Audio"),
                patterns(QStringList{QStringLiteral("audio/x-wav"), QStringLiteral("audio/mp4"), QStringLiteral("audio/mpeg"),
                                     QStringLiteral("audio/x-aiff")} +
                             sounds,
                         {}));
}

}  // namespace qn::ui::importfilters
