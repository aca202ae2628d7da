/*
 * Picks a font whose characters line up in columns by measuring glyph widths instead of relying on
 * font flags. A request goes through a per-family-list cache; on a miss the font's own family is
 * measured first, then the installed fallbacks in order.
 */
#include "ui/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

namespace qn::ui {

QString chooseMonospaceFamily(const QString& desktopFamily, const QStringList& fallbacks, const MonospaceProbe& probe) {
    if (probe.fixedPitch(desktopFamily)) return desktopFamily;
    for (const QString& family : fallbacks) {
        // Installed is asked first: Qt substitutes another font for a missing family, and the
        // substitute's widths could pass under the wrong name.
        if (probe.installed(family) && probe.fixedPitch(family)) return family;
    }
    return desktopFamily;
}

const QStringList& monospaceFallbacks() {
    static const QStringList families{
        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
        QStringLiteral("Noto Mono"),        QStringLiteral("Hack"),            QStringLiteral("Source Code Pro"),
        QStringLiteral("Ubuntu Mono"),      QStringLiteral("FreeMono"),        QStringLiteral("Nimbus Mono PS"),
    };
    return families;
}

bool hasEqualAdvances(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
    // Without a positive width for M there is nothing to compare against, so the font counts as
    // not fixed-pitch.
    if (width <= 0) return false;
    // Mixes narrow and wide characters: in a proportional font "i" is already narrower than "M",
    // so the first comparison fails.
    for (const QChar c : QStringLiteral("il1.W0m _|")) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(c), width)) return false;
    }
    return true;
}

namespace {

bool familyIsFixedPitch(const QString& family) {
    QFont f(family);
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    return hasEqualAdvances(f);
}

MonospaceProbe machineFonts() {
    return {[](const QString& family) { return QFontDatabase::families().contains(family, Qt::CaseInsensitive); },
            familyIsFixedPitch};
}

}  // namespace

QFont withFixedPitchFamily(QFont font) {
    // Measured once per family list: the answer depends only on the installed fonts.
    static QHash<QStringList, QString> chosen;
    // Never empty, which the constFirst() calls below rely on.
    const QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
    auto it = chosen.constFind(families);
    if (it == chosen.constEnd()) {
        QFont probeFont = font;
        probeFont.setPixelSize(16);
        const QString desktop = families.constFirst();
        MonospaceProbe probe = machineFonts();
        // The desktop family is measured through the caller's font, with its weight and style;
        // fallbacks are measured plain.
        probe.fixedPitch = [&](const QString& family) {
            return family == desktop ? hasEqualAdvances(probeFont) : familyIsFixedPitch(family);
        };
        it = chosen.insert(families, chooseMonospaceFamily(desktop, monospaceFallbacks(), probe));
    }
    // When the first family stays chosen, the font keeps its whole family list.
    if (*it != families.constFirst()) font.setFamilies({*it});
    return font;
}

QFont fixedPitchFont() { return withFixedPitchFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont)); }

}  // namespace qn::ui
