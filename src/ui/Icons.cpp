/*
 * Turns a Symbol into a QIcon or a QPixmap by way of one constant table that gives its name, its
 * desktop theme icon and its own SVG resource. icon() prefers the theme's icon and otherwise wraps
 * the symbol in an engine that draws the SVG on demand. That engine calls the free pixmap() with a
 * tint taken from the application's palette, and a tinted pixmap() recolours the SVG and keeps the
 * result in QPixmapCache. An untinted pixmap() goes the other way, through icon(), so the tint is
 * what ends the circle between the two.
 */
#include "ui/Icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <algorithm>
#include <array>

namespace qn::ui {

namespace {

// Each row holds the symbol, its dotted name, the theme icon's name and the SVG's resource path.
// An empty theme name means that icon() draws the SVG whatever the desktop theme offers. Several
// symbols may share a theme name: folder and folderFill both use "folder-symbolic", so under a
// theme that has it their untinted icons look the same, while tinted ones still differ. Lookups
// compare the symbol or name and take the first match, so the order of rows is free, except that
// the first row also serves entryOf() when nothing matches.
constexpr std::array kTable{
    SymbolEntry{Symbol::arrowDownCircleFill, "arrow.down.circle.fill", "software-update-available-symbolic",
                ":/qn/icons/arrow-down-circle-fill.svg"},
    SymbolEntry{Symbol::xmark, "xmark", "window-close-symbolic", ":/qn/icons/xmark.svg"},
    SymbolEntry{Symbol::wandAndStars, "wand.and.stars", "", ":/qn/icons/wand-and-stars.svg"},
    SymbolEntry{Symbol::folderFill, "folder.fill", "folder-symbolic", ":/qn/icons/folder-fill.svg"},
    SymbolEntry{Symbol::docText, "doc.text", "text-x-generic-symbolic", ":/qn/icons/doc-text.svg"},
    SymbolEntry{Symbol::micBadgePlus, "mic.badge.plus", "audio-input-microphone-symbolic",
                ":/qn/icons/mic-badge-plus.svg"},
    SymbolEntry{Symbol::exclamationmarkTriangle, "exclamationmark.triangle", "dialog-warning-symbolic",
                ":/qn/icons/exclamationmark-triangle.svg"},
    SymbolEntry{Symbol::arrowUpCircleFill, "arrow.up.circle.fill", "", ":/qn/icons/arrow-up-circle-fill.svg"},
    SymbolEntry{Symbol::stopCircleFill, "stop.circle.fill", "media-playback-stop-symbolic", ":/qn/icons/stop-circle-fill.svg"},
    SymbolEntry{Symbol::tree, "tree", "", ":/qn/icons/tree.svg"},
    SymbolEntry{Symbol::folder, "folder", "folder-symbolic", ":/qn/icons/folder.svg"},
    SymbolEntry{Symbol::pencil, "pencil", "document-edit-symbolic", ":/qn/icons/pencil.svg"},
    SymbolEntry{Symbol::infoCircle, "info.circle", "dialog-information-symbolic", ":/qn/icons/info-circle.svg"},
    SymbolEntry{Symbol::trayAndArrowUp, "tray.and.arrow.up", "", ":/qn/icons/tray-and-arrow-up.svg"},
    SymbolEntry{Symbol::brain, "brain", "", ":/qn/icons/brain.svg"},
    SymbolEntry{Symbol::chevronUpChevronDown, "chevron.up.chevron.down", "", ":/qn/icons/chevron-up-chevron-down.svg"},
    SymbolEntry{Symbol::checkmark, "checkmark", "object-select-symbolic", ":/qn/icons/checkmark.svg"},
    SymbolEntry{Symbol::exclamationmarkTriangleFill, "exclamationmark.triangle.fill", "dialog-warning-symbolic", ":/qn/icons/exclamationmark-triangle-fill.svg"},
    SymbolEntry{Symbol::waveform, "waveform", "audio-x-generic-symbolic", ":/qn/icons/waveform.svg"},
    SymbolEntry{Symbol::playFill, "play.fill", "media-playback-start-symbolic", ":/qn/icons/play-fill.svg"},
    SymbolEntry{Symbol::stopFill, "stop.fill", "media-playback-stop-symbolic", ":/qn/icons/stop-fill.svg"},
    SymbolEntry{Symbol::characterBubble, "character.bubble", "", ":/qn/icons/character-bubble.svg"},
    SymbolEntry{Symbol::characterBubbleFill, "character.bubble.fill", "", ":/qn/icons/character-bubble-fill.svg"},
    SymbolEntry{Symbol::waveformAndMic, "waveform.and.mic", "", ":/qn/icons/waveform-and-mic.svg"},
    SymbolEntry{Symbol::textQuote, "text.quote", "", ":/qn/icons/text-quote.svg"},
    SymbolEntry{Symbol::sparkles, "sparkles", "", ":/qn/icons/sparkles.svg"},
    SymbolEntry{Symbol::chevronUp, "chevron.up", "go-up-symbolic", ":/qn/icons/chevron-up.svg"},
    SymbolEntry{Symbol::chevronDown, "chevron.down", "go-down-symbolic", ":/qn/icons/chevron-down.svg"},
    SymbolEntry{Symbol::docRichtext, "doc.richtext", "", ":/qn/icons/doc-richtext.svg"},
    SymbolEntry{Symbol::doc, "doc", "text-x-generic-symbolic", ":/qn/icons/doc.svg"},
    SymbolEntry{Symbol::tablecells, "tablecells", "x-office-spreadsheet-symbolic", ":/qn/icons/tablecells.svg"},
    SymbolEntry{Symbol::docPlaintext, "doc.plaintext", "", ":/qn/icons/doc-plaintext.svg"},
    SymbolEntry{Symbol::globe, "globe", "web-browser-symbolic", ":/qn/icons/globe.svg"},
    SymbolEntry{Symbol::photo, "photo", "image-x-generic-symbolic", ":/qn/icons/photo.svg"},
    SymbolEntry{Symbol::pencilTip, "pencil.tip", "", ":/qn/icons/pencil-tip.svg"},
    SymbolEntry{Symbol::link, "link", "insert-link-symbolic", ":/qn/icons/link.svg"},
    SymbolEntry{Symbol::arrowUpRightSquare, "arrow.up.right.square", "", ":/qn/icons/arrow-up-right-square.svg"},
    SymbolEntry{Symbol::playRectangle, "play.rectangle", "", ":/qn/icons/play-rectangle.svg"},
    SymbolEntry{Symbol::terminal, "terminal", "utilities-terminal-symbolic", ":/qn/icons/terminal.svg"},
    SymbolEntry{Symbol::magnifyingglass, "magnifyingglass", "edit-find-symbolic", ":/qn/icons/magnifyingglass.svg"},
    SymbolEntry{Symbol::trash, "trash", "user-trash-symbolic", ":/qn/icons/trash.svg"},
    SymbolEntry{Symbol::star, "star", "non-starred-symbolic", ":/qn/icons/star.svg"},
    SymbolEntry{Symbol::starFill, "star.fill", "starred-symbolic", ":/qn/icons/star-fill.svg"},
    SymbolEntry{Symbol::lockFill, "lock.fill", "", ":/qn/icons/lock-fill.svg"},
    SymbolEntry{Symbol::lockOpen, "lock.open", "", ":/qn/icons/lock-open.svg"},
    SymbolEntry{Symbol::chevronLeftForwardslashChevronRight, "chevron.left.forwardslash.chevron.right", "", ":/qn/icons/chevron-left-forwardslash-chevron-right.svg"},
    SymbolEntry{Symbol::squareAndPencil, "square.and.pencil", "", ":/qn/icons/square-and-pencil.svg"},
    SymbolEntry{Symbol::folderBadgePlus, "folder.badge.plus", "folder-new-symbolic", ":/qn/icons/folder-badge-plus.svg"},
    SymbolEntry{Symbol::arrowUpArrowDown, "arrow.up.arrow.down", "view-sort-symbolic", ":/qn/icons/arrow-up-arrow-down.svg"},
    SymbolEntry{Symbol::textCursor, "text.cursor", "", ":/qn/icons/text-cursor.svg"},
    SymbolEntry{Symbol::minus, "minus", "list-remove-symbolic", ":/qn/icons/minus.svg"},
    SymbolEntry{Symbol::line3Horizontal, "line.3.horizontal", "", ":/qn/icons/line-3-horizontal.svg"},
    SymbolEntry{Symbol::photoBadgePlus, "photo.badge.plus", "", ":/qn/icons/photo-badge-plus.svg"},
    SymbolEntry{Symbol::linkBadgePlus, "link.badge.plus", "", ":/qn/icons/link-badge-plus.svg"},
    SymbolEntry{Symbol::docBadgePlus, "doc.badge.plus", "", ":/qn/icons/doc-badge-plus.svg"},
    SymbolEntry{Symbol::mappinAndEllipse, "mappin.and.ellipse", "", ":/qn/icons/mappin-and-ellipse.svg"},
    SymbolEntry{Symbol::waveformBadgePlus, "waveform.badge.plus", "", ":/qn/icons/waveform-badge-plus.svg"},
    SymbolEntry{Symbol::checkmarkSquareFill, "checkmark.square.fill", "", ":/qn/icons/checkmark-square-fill.svg"},
    SymbolEntry{Symbol::square, "square", "", ":/qn/icons/square.svg"},
    SymbolEntry{Symbol::checkmarkCircleFill, "checkmark.circle.fill", "emblem-ok-symbolic", ":/qn/icons/checkmark-circle-fill.svg"},
    SymbolEntry{Symbol::xmarkCircleFill, "xmark.circle.fill", "", ":/qn/icons/xmark-circle-fill.svg"},
    SymbolEntry{Symbol::micFill, "mic.fill", "audio-input-microphone-symbolic", ":/qn/icons/mic-fill.svg"},
    SymbolEntry{Symbol::rectangleOnRectangle, "rectangle.on.rectangle", "", ":/qn/icons/rectangle-on-rectangle.svg"},
    SymbolEntry{Symbol::plus, "plus", "list-add-symbolic", ":/qn/icons/plus.svg"},
    SymbolEntry{Symbol::checkmarkCircle, "checkmark.circle", "", ":/qn/icons/checkmark-circle.svg"},
    // recording controls
    SymbolEntry{Symbol::gearshape, "gearshape", "emblem-system-symbolic", ":/qn/icons/gearshape.svg"},
    SymbolEntry{Symbol::antennaRadiowavesLeftAndRight, "antenna.radiowaves.left.and.right", "",
                ":/qn/icons/antenna-radiowaves-left-and-right.svg"},
    SymbolEntry{Symbol::mic, "mic", "audio-input-microphone-symbolic", ":/qn/icons/mic.svg"},
    SymbolEntry{Symbol::speakerWave2, "speaker.wave.2", "audio-volume-medium-symbolic", ":/qn/icons/speaker-wave-2.svg"},
    SymbolEntry{Symbol::appBadge, "app.badge", "application-x-executable-symbolic", ":/qn/icons/app-badge.svg"},
    SymbolEntry{Symbol::lockShield, "lock.shield", "", ":/qn/icons/lock-shield.svg"},
    SymbolEntry{Symbol::lockShieldFill, "lock.shield.fill", "", ":/qn/icons/lock-shield-fill.svg"},
    SymbolEntry{Symbol::exclamationmarkOctagonFill, "exclamationmark.octagon.fill", "dialog-error-symbolic",
                ":/qn/icons/exclamationmark-octagon-fill.svg"},
    SymbolEntry{Symbol::map, "map", "", ":/qn/icons/map.svg"},
    SymbolEntry{Symbol::mapFill, "map.fill", "", ":/qn/icons/map-fill.svg"},
    SymbolEntry{Symbol::mappinCircleFill, "mappin.circle.fill", "", ":/qn/icons/mappin-circle-fill.svg"},
    SymbolEntry{Symbol::carFill, "car.fill", "", ":/qn/icons/car-fill.svg"},
    SymbolEntry{Symbol::magnifyingglassCircleFill, "magnifyingglass.circle.fill", "", ":/qn/icons/magnifyingglass-circle-fill.svg"},
    SymbolEntry{Symbol::docPlaintextFill, "doc.plaintext.fill", "", ":/qn/icons/doc-plaintext-fill.svg"},
    SymbolEntry{Symbol::lock, "lock", "", ":/qn/icons/lock.svg"},
    SymbolEntry{Symbol::ellipsis, "ellipsis", "view-more-horizontal-symbolic", ":/qn/icons/ellipsis.svg"},
    SymbolEntry{Symbol::line3HorizontalDecrease, "line.3.horizontal.decrease", "", ":/qn/icons/line-3-horizontal-decrease.svg"},
    SymbolEntry{Symbol::arrowDownDoc, "arrow.down.doc", "", ":/qn/icons/arrow-down-doc.svg"},
    SymbolEntry{Symbol::locationFill, "location.fill", "", ":/qn/icons/location-fill.svg"},
    SymbolEntry{Symbol::key, "key", "dialog-password-symbolic", ":/qn/icons/key.svg"},
    SymbolEntry{Symbol::cpu, "cpu", "", ":/qn/icons/cpu.svg"},
    SymbolEntry{Symbol::internaldrive, "internaldrive", "drive-harddisk-symbolic", ":/qn/icons/internaldrive.svg"},
    SymbolEntry{Symbol::icloudAndArrowUp, "icloud.and.arrow.up", "", ":/qn/icons/icloud-and-arrow-up.svg"},
    SymbolEntry{Symbol::handRaised, "hand.raised", "", ":/qn/icons/hand-raised.svg"},
    SymbolEntry{Symbol::serverRack, "server.rack", "network-server-symbolic", ":/qn/icons/server-rack.svg"},
    SymbolEntry{Symbol::checkmarkSealFill, "checkmark.seal.fill", "", ":/qn/icons/checkmark-seal-fill.svg"},
    SymbolEntry{Symbol::envelope, "envelope", "mail-unread-symbolic", ":/qn/icons/envelope.svg"},
    SymbolEntry{Symbol::phone, "phone", "call-start-symbolic", ":/qn/icons/phone.svg"},
    SymbolEntry{Symbol::personTextRectangle, "person.text.rectangle", "", ":/qn/icons/person-text-rectangle.svg"},
    SymbolEntry{Symbol::creditcard, "creditcard", "", ":/qn/icons/creditcard.svg"},
    SymbolEntry{Symbol::keyHorizontal, "key.horizontal", "", ":/qn/icons/key-horizontal.svg"},
    SymbolEntry{Symbol::arrowClockwise, "arrow.clockwise", "view-refresh-symbolic", ":/qn/icons/arrow-clockwise.svg"},
    SymbolEntry{Symbol::person2Fill, "person.2.fill", "", ":/qn/icons/person-2-fill.svg"},
    SymbolEntry{Symbol::minusCircleFill, "minus.circle.fill", "", ":/qn/icons/minus-circle-fill.svg"},
    SymbolEntry{Symbol::oneCircleFill, "1.circle.fill", "", ":/qn/icons/1-circle-fill.svg"},
    SymbolEntry{Symbol::twoCircleFill, "2.circle.fill", "", ":/qn/icons/2-circle-fill.svg"},
    SymbolEntry{Symbol::threeCircleFill, "3.circle.fill", "", ":/qn/icons/3-circle-fill.svg"},
    SymbolEntry{Symbol::fourCircleFill, "4.circle.fill", "", ":/qn/icons/4-circle-fill.svg"},
    SymbolEntry{Symbol::docOnDoc, "doc.on.doc", "edit-copy-symbolic", ":/qn/icons/doc-on-doc.svg"},
};

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and needs no copy.
std::span<const SymbolEntry> symbolTable() { return kTable; }

// A linear search by enum value, not an index, so the table need not follow the order of the enum.
// The reference points into the constant table and can be kept.
const SymbolEntry& entryOf(Symbol symbol) {
    for (const SymbolEntry& e : kTable) {
        if (e.symbol == symbol) return e;
    }
    return kTable.front();  // unreachable while every Symbol has a row (tested)
}

// The match is exact and case-sensitive on the dotted name: "folder.fill" gives folderFill,
// "Folder.fill" gives nothing. The names are not always the enumerators' spelling, as with
// "1.circle.fill" for oneCircleFill.
std::optional<Symbol> symbolNamed(const QString& name) {
    for (const SymbolEntry& e : kTable) {
        if (name == QLatin1String(e.name)) return e.symbol;
    }
    return std::nullopt;
}

// The SVG in its own colours, with neither theme nor tint applied. The tinted branch of pixmap()
// starts from this, because going through icon() there could bring in a theme's shape or call the
// engine again.
QIcon fallbackIcon(Symbol symbol) { return QIcon(QString::fromLatin1(entryOf(symbol).fallback)); }

namespace {

// Our SVG drawn in the text colour of the application's palette at the time it is
// drawn: symbols follow a dark or light desktop, and a palette changed at run time.
class SymbolIconEngine : public QIconEngine {
public:
    explicit SymbolIconEngine(Symbol symbol) : symbol_(symbol) {}

    // The symbol is the engine's whole state, so a new engine for the same symbol is a complete
    // copy.
    QIconEngine* clone() const override { return new SymbolIconEngine(symbol_); }
    // Names the kind of engine, not the symbol: it is the same for all of them.
    QString key() const override { return QStringLiteral("qn-symbol"); }

    // `size` in device pixels (QIcon multiplies by the pixel ratio before asking).
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // The symbol is square and takes the shorter side: 24x16 gives 16. At least 1 keeps an
        // empty size from asking for a pixmap without pixels.
        const int side = std::max(1, std::min(size.width(), size.height()));
        // The ui:: is needed, as the member pixmap() hides the free function. The tint must be
        // passed: without one the free function would ask icon(), which may build this engine
        // again, without end. The ratio is 1.0 because the size already counts device pixels.
        return ui::pixmap(symbol_, side, symbolTint(mode), 1.0);
    }
    // The scale is left out on purpose of the call: pixmap() takes `size` as device pixels, so
    // applying the ratio again would enlarge the symbol.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }
    // Draws at the device's resolution and centres the square in `rect`. With a 24x16 rect at
    // ratio 2, 48x32 is asked for and a 32x32 pixmap comes back; marked with ratio 2 it measures
    // 16x16, so it is drawn 4 to the right of the rect's left edge and level with its top.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * scale, mode, state);
        // Must come before the size is read and the pixmap drawn, or it would count as 32x32 in
        // the example. The pixmap may share its data with the cache; setting the ratio detaches
        // this copy, so the cached one keeps ratio 1.0.
        pm.setDevicePixelRatio(scale);
        const QSizeF shown = pm.deviceIndependentSize();
        painter->drawPixmap(QPointF(rect.x() + (rect.width() - shown.width()) / 2, rect.y() + (rect.height() - shown.height()) / 2),
                            pm);
    }
    // Reports the same square that pixmap() draws, so that whoever lays out the icon reserves no
    // width for a wider shape.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    // An empty list, since the SVG is drawn at whatever size is asked for and has no fixed ones.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {}; }

private:
    Symbol symbol_;
};

}  // namespace

// Normal and Active share the plain text colour, so hovering does not recolour a symbol. Selected
// uses the colour meant for text on a highlight, and Disabled takes the text colour from the
// palette's disabled group.
QColor symbolTint(QIcon::Mode mode, const QPalette& palette) {
    switch (mode) {
        case QIcon::Disabled: return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected: return palette.color(QPalette::Active, QPalette::HighlightedText);
        case QIcon::Normal:
        case QIcon::Active: break;
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

// Reads the application's palette at each call rather than keeping it, which is how the engine's
// symbols follow a palette changed at run time.
QColor symbolTint(QIcon::Mode mode) { return symbolTint(mode, QGuiApplication::palette()); }

QIcon icon(Symbol symbol) {
    const SymbolEntry& e = entryOf(symbol);
    const QString theme = QString::fromLatin1(e.themeName);
    // The theme is asked first whether it has the icon, because a name it lacks could leave the
    // caller with an empty icon. The choice between theme and SVG is made at this call.
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new SymbolIconEngine(symbol));
}

// `sizePx` is the side in device-independent pixels: 48 at ratio 2 gives 96x96 device pixels.
// QPixmapCache belongs to the GUI thread, so tinted calls must be made there.
QPixmap pixmap(Symbol symbol, int sizePx, std::optional<QColor> tint, qreal devicePixelRatio) {
    // Tinted symbols are drawn once per size, colour and pixel ratio (reading the SVG is slow).
    QString key;
    if (tint) {
        // Everything that changes the picture must be in the key, or one caller would get
        // another's pixmap. The colour goes in as hex with its alpha first, so opaque red is
        // ffff0000 and the same red at lower opacity has an entry of its own.
        key = QStringLiteral("qn-symbol-%1-%2-%3-%4")
                  .arg(static_cast<int>(symbol))
                  .arg(sizePx)
                  .arg(tint->rgba64().toArgb32(), 0, 16)
                  .arg(devicePixelRatio);
        QPixmap cached;
        // The cache may drop entries when it is full; a miss just leads to drawing the symbol
        // again below.
        if (QPixmapCache::find(key, &cached)) return cached;
    }
    // A tinted symbol is always drawn from our own SVG, so its shape is a clean mask.
    if (!tint) return icon(symbol).pixmap(QSize(sizePx, sizePx), devicePixelRatio);
    QPixmap pm = fallbackIcon(symbol).pixmap(QSize(sizePx, sizePx), devicePixelRatio);
    // An SVG that gave no pixmap has nothing to paint on; returning before the insert also keeps
    // the failure out of the cache, so the next call tries again.
    if (pm.isNull()) return pm;
    {
        // The braces end the painter before the pixmap is shared with the cache and the caller; a
        // pixmap should not be copied while it is being painted on.
        QPainter p(&pm);
        // SourceIn replaces the colour and multiplies the tint's alpha by the alpha already there.
        // With a tint of opacity 0.7, a fully covered pixel ends at 0.7, an edge pixel covered by
        // half at 0.35, and the empty background stays transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The painter works in device-independent units, so the rectangle does too: 48x48 covers
        // all 96x96 pixels at ratio 2.
        p.fillRect(QRectF(QPointF(0, 0), pm.deviceIndependentSize()), *tint);
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

}  // namespace qn::ui
