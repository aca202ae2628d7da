/*
 * Draws the rows of the sidebar and turns clicks on a card's star into a signal. Sizing, painting
 * and mouse handling each ask the model for the row's kind and choose by it, then read texts and
 * marks by role. Row heights and drawing positions are worked out separately from the same fonts
 * and px() distances, so a change to one has to be carried over to the other. The star's rectangle
 * comes from one function for painting and clicking, which keeps the two in step.
 */
#include "ui/sidebar/SidebarRowDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "ui/Icons.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"
#include "ui/sidebar/SidebarModel.h"

namespace qn::ui::sidebar {

namespace {

using RowKind = SidebarModel::RowKind;

// An index without this role reads as 0, which is the header kind.
RowKind kindOf(const QModelIndex& index) { return RowKind(index.data(SidebarModel::KindRole).toInt()); }

int lineHeight(const QFont& font) { return QFontMetrics(font).height(); }

// Lays `text` out in at most `maxLines` lines of `width`, the last one elided.
void drawWrapped(QPainter* p, const QFont& font, const QString& text, const QRect& rect, int maxLines) {
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    int y = rect.top();
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        // The layout runs out of text before the allowed number of lines is reached.
        if (!line.isValid()) break;
        line.setLineWidth(rect.width());
        const QString piece = text.mid(line.textStart(), line.textLength());
        const bool last = n == maxLines - 1;
        QString shown = piece;
        // The last line is elided only when text is left after it. The whole rest is handed over
        // then: the piece cut for this line would fit the width and show no ellipsis.
        if (last && line.textStart() + line.textLength() < text.size()) {
            shown = fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, rect.width());
        }
        // drawText() would break at a line feed and leave the one-line rectangle.
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p->drawText(QRect(rect.left(), y, rect.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += fm.height();
    }
    layout.endLayout();
}

}  // namespace

QColor starYellow() { return QColor(255, 204, 0); }  // the platform's yellow accent, fixed in both appearances

SidebarRowDelegate::SidebarRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The star is centred on the title line, not on the row, so it stays beside the title when an
// excerpt makes the row taller. A line of 20 and a star of 14 leave 3 above it.
QRect SidebarRowDelegate::starRect(const QRect& row) {
    const int size = px(14);
    const int top = row.top() + px(2) + (lineHeight(styleFont(TextStyle::body)) - size) / 2;
    return QRect(row.right() - px(4) - size, top, size, size);
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int body = lineHeight(styleFont(TextStyle::body));
    const int width = option.rect.width();
    switch (kindOf(index)) {
        case RowKind::header: return {width, lineHeight(styleFont(TextStyle::subheadline, QFont::DemiBold)) + px(10)};
        case RowKind::gap: return {width, px(8)};
        case RowKind::folder:
        case RowKind::trash: return {width, body + px(8)};
        case RowKind::card: {
            int h = body + px(8);
            // Two caption lines are reserved as soon as there is an excerpt, even if it fills only
            // one; paintCard() draws at most two. Outside a search the text is empty and the row
            // keeps its single line.
            if (!index.data(SidebarModel::ExcerptRole).toString().isEmpty())
                h += px(2) + 2 * lineHeight(styleFont(TextStyle::caption));
            return {width, h};
        }
    }
    return {width, body};
}

void SidebarRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QPalette& pal = option.palette;
    const QRect r = option.rect.adjusted(px(4), 0, -px(2), 0);
    // The painter goes on to other rows, so the font and pen set here must not stay behind.
    p->save();
    switch (kindOf(index)) {
        case RowKind::gap: break;
        case RowKind::header: {
            p->setFont(styleFont(TextStyle::subheadline, QFont::DemiBold));
            p->setPen(color(ColorRole::secondaryLabel, pal));
            p->drawText(r.adjusted(0, px(4), 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        index.data(Qt::DisplayRole).toString());
            break;
        }
        case RowKind::folder:
        case RowKind::trash: {
            // Both kinds share one layout, but only a folder can show as selected, with the accent
            // colour and a filled icon.
            const bool folder = kindOf(index) == RowKind::folder;
            const bool selected = folder && index.data(SidebarModel::FolderSelectedRole).toBool();
            const QColor tint = selected ? color(ColorRole::accent, pal) : color(ColorRole::label, pal);
            const Symbol symbol = !folder ? Symbol::trash : (selected ? Symbol::folderFill : Symbol::folder);
            const int icon = px(15);
            const QRect iconRect(r.left(), r.top() + (r.height() - icon) / 2, icon, icon);
            // The pixmap is made for the device's pixel ratio, so the icon stays sharp on dense
            // screens.
            p->drawPixmap(iconRect, pixmap(symbol, icon, tint, p->device()->devicePixelRatioF()));
            // Set before the text is elided below, since the measuring uses the painter's current
            // font.
            p->setFont(styleFont(TextStyle::body));
            p->setPen(tint);
            const QRect text = r.adjusted(icon + px(6), 0, 0, 0);
            p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(p->font()).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           text.width()));
            break;
        }
        case RowKind::card: paintCard(p, option, index); break;
    }
    p->restore();
}

// Draws a card from its edges inwards: the star has a fixed place on the right, the badge takes
// the width it needs, and the title gets what is left.
void SidebarRowDelegate::paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws only the item's background, with its selection highlight; the content is
    // painted by hand below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, widget);

    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : color(ColorRole::label, pal);
    const QColor secondary = selected ? pal.color(QPalette::HighlightedText) : color(ColorRole::secondaryLabel, pal);
    const qreal dpr = p->device()->devicePixelRatioF();

    const QRect row = option.rect.adjusted(px(4), px(2), -px(2), -px(2));
    const QFont body = styleFont(TextStyle::body);
    const int bodyHeight = lineHeight(body);

    // The star, right-aligned.
    const QRect star = starRect(option.rect);
    const bool favorite = index.data(SidebarModel::FavoriteRole).toBool();
    // Without the mark an outline star is still drawn, faintly, so the user can see where to
    // click.
    p->drawPixmap(star, pixmap(favorite ? Symbol::starFill : Symbol::star, star.width(),
                               favorite ? starYellow() : withOpacity(secondary, 0.4), dpr));

    // The lock badge after the title.
    const QString lockName = index.data(SidebarModel::LockShortNameRole).toString();
    const QFont badgeFont = styleFont(TextStyle::caption2);
    int badgeWidth = 0;
    const int badgeIcon = QFontMetrics(badgeFont).height() - px(2);
    // Measured before the title, because the title gives way to the badge. The width stays 0 for
    // an unlocked card, which the tests below take as no badge.
    if (!lockName.isEmpty()) badgeWidth = badgeIcon + px(2) + QFontMetrics(badgeFont).horizontalAdvance(lockName);
    const int spacing = index.data(SidebarModel::InFolderRole).toBool() ? px(6) : px(4);

    const int titleRight = star.left() - px(6);
    // With the right limit at 200, the left edge at 10, a badge of 50 and a spacing of 4, the
    // title may take 136. A very narrow row gives 0 rather than a negative width.
    const int titleMax = std::max(0, titleRight - row.left() - (badgeWidth ? badgeWidth + spacing : 0));
    p->setFont(body);
    p->setPen(text);
    const QString title =
        QFontMetrics(body).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleMax);
    // The width of the text as drawn, not the room it had, so the badge follows directly after a
    // short title.
    const int titleWidth = std::min(titleMax, QFontMetrics(body).horizontalAdvance(title));
    const QRect titleRect(row.left(), row.top() + px(2), titleWidth + 1, bodyHeight);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);

    if (badgeWidth) {
        // On a selected row the provider's colour gives way to the highlighted text colour, as
        // title and excerpt do.
        const QColor tint = selected ? text : providerTintColor(index.data(SidebarModel::LockProviderRole).toString());
        int x = titleRect.left() + titleWidth + spacing;
        const int mid = titleRect.center().y();
        p->drawPixmap(QRect(x, mid - badgeIcon / 2, badgeIcon, badgeIcon), pixmap(Symbol::lockFill, badgeIcon, tint, dpr));
        x += badgeIcon + px(2);
        p->setFont(badgeFont);
        p->setPen(tint);
        p->drawText(QRect(x, titleRect.top(), std::max(0, titleRight - x), bodyHeight), Qt::AlignLeft | Qt::AlignVCenter,
                    lockName);
    }

    const QString excerpt = index.data(SidebarModel::ExcerptRole).toString();
    if (!excerpt.isEmpty()) {
        const QFont caption = styleFont(TextStyle::caption);
        p->setFont(caption);
        p->setPen(secondary);
        // The excerpt ends at the title's right limit, so it does not run under the star.
        const QRect area(row.left(), titleRect.bottom() + px(2), std::max(0, titleRight - row.left()),
                         2 * lineHeight(caption));
        drawWrapped(p, caption, excerpt, area, 2);
    }
}

bool SidebarRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // The second press of a double click arrives as its own event type and has to count as a press
    // too.
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if ((press || release) && kindOf(index) == RowKind::card) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The clickable area is px(3) larger than the drawn star on each side.
        if (mouse->button() == Qt::LeftButton && starRect(option.rect).adjusted(-px(3), -px(3), px(3), px(3))
                                                     .contains(mouse->position().toPoint())) {
            // The signal goes out on release only, so one click gives one signal; the press is
            // merely reported as handled.
            if (release) Q_EMIT starClicked(index.data(SidebarModel::CardIDRole).toString());
            return true;
        }
    }
    // Clicks beside the star, other buttons and rows that are not cards get the standard handling.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace qn::ui::sidebar
