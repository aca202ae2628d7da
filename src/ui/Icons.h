#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QStringView>
#include <optional>
#include <span>

namespace qn::ui {

// Every symbol a view shows. Views never name icon files or theme icons themselves:
// they ask this table, which maps each symbol to a freedesktop icon name (used when
// the desktop's icon theme has it) and to an SVG of our own (used otherwise).
enum class Symbol {
    arrowDownCircleFill,
    xmark,
    wandAndStars,
    folderFill,
    docText,
    micBadgePlus,
    exclamationmarkTriangle,
    arrowUpCircleFill,
    stopCircleFill,
    tree,
    folder,
    pencil,
    infoCircle,
    trayAndArrowUp,
    brain,
    chevronUpChevronDown,
    checkmark,
    exclamationmarkTriangleFill,
    waveform,
    playFill,
    stopFill,
    characterBubble,
    characterBubbleFill,
    waveformAndMic,
    textQuote,
    sparkles,
    chevronUp,
    chevronDown,
    docRichtext,
    doc,
    tablecells,
    docPlaintext,
    globe,
    photo,
    pencilTip,
    link,
    arrowUpRightSquare,
    playRectangle,
    terminal,
    magnifyingglass,
    trash,
    star,
    starFill,
    lockFill,
    lockOpen,
    chevronLeftForwardslashChevronRight,
    squareAndPencil,
    folderBadgePlus,
    arrowUpArrowDown,
    textCursor,
    minus,
    line3Horizontal,
    photoBadgePlus,
    linkBadgePlus,
    docBadgePlus,
    mappinAndEllipse,
    waveformBadgePlus,
    checkmarkSquareFill,
    square,
    checkmarkCircleFill,
    xmarkCircleFill,
    micFill,
    rectangleOnRectangle,
    plus,
    checkmarkCircle,
    // recording controls
    gearshape,
    antennaRadiowavesLeftAndRight,
    mic,
    speakerWave2,
    appBadge,
    lockShield,
    lockShieldFill,
    exclamationmarkOctagonFill,
    map,
    mapFill,
    mappinCircleFill,
    carFill,
    magnifyingglassCircleFill,
    docPlaintextFill,
    lock,
    ellipsis,
    line3HorizontalDecrease,
    arrowDownDoc,
    locationFill,
    // settings window
    key,
    cpu,
    internaldrive,
    icloudAndArrowUp,
    handRaised,
    serverRack,
    checkmarkSealFill,
    envelope,
    phone,
    personTextRectangle,
    creditcard,
    keyHorizontal,
    // server catalog
    arrowClockwise,
    person2Fill,
    minusCircleFill,
    // the Google Workspace setup
    oneCircleFill,
    twoCircleFill,
    threeCircleFill,
    fourCircleFill,
    docOnDoc,
};

struct SymbolEntry {
    Symbol symbol;
    const char* name;       // the symbol's own name, e.g. "xmark"
    const char* themeName;  // freedesktop icon name; empty when no theme icon fits
    const char* fallback;   // resource path of our SVG
};

// The whole table, one row per Symbol.
std::span<const SymbolEntry> symbolTable();
const SymbolEntry& entryOf(Symbol symbol);
// The symbol with that name ("arrow.down.circle.fill"), if the table has it.
std::optional<Symbol> symbolNamed(const QString& name);

// The theme icon when the desktop's theme has it, else our SVG in the palette's text
// colour (symbolTint), taken each time it is drawn: it follows a dark desktop and a
// palette changed at run time.
QIcon icon(Symbol symbol);
// The colour our SVGs take in icon(): the palette's window text, its disabled window
// text for a disabled icon, the highlighted text for a selected one.
QColor symbolTint(QIcon::Mode mode, const QPalette& palette);
QColor symbolTint(QIcon::Mode mode);
// Only our SVG (for a look that does not depend on the desktop).
QIcon fallbackIcon(Symbol symbol);
// A square pixmap of `sizePx` device-independent pixels. With `tint`, every visible
// pixel takes that colour (its alpha kept): symbolic icons in a text colour.
QPixmap pixmap(Symbol symbol, int sizePx, std::optional<QColor> tint = std::nullopt, qreal devicePixelRatio = 1.0);

}  // namespace qn::ui
