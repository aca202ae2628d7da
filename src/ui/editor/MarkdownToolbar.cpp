/*
 * Lays out a row of formatting buttons, a separate icon button and a thin divider line below them.
 * button() gives each tool button its shared look, the add... methods adjust its font where
 * needed, and addFormatButton() ties its click to an MDFormat command. Those commands are passed
 * no view, so the toolbar hands over only a marker or a heading level. Two states are kept apart:
 * whether formatting is enabled, set through setFormattingActive(), and the last focused text
 * view, followed through MDFocus and used by the icon picker.
 */
#include "ui/editor/MarkdownToolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/MonospaceFont.h"
#include "ui/Popover.h"
#include "ui/Theme.h"
#include "ui/blocks/IconPickerView.h"
#include "ui/editor/MDFormat.h"
#include "ui/editor/QNTextView.h"

namespace qn::ui {

namespace {

QWidget* separator(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(px(3), 0, px(3), 0);
    auto* line = new QWidget(box);
    // The lower bound keeps the line visible should px(1) come out as 0.
    line->setFixedSize(std::max(1, px(1)), px(14));
    setBackground(line, withOpacity(color(ColorRole::secondaryLabel), 0.25));
    row->addWidget(line);
    return box;
}

// `font` with the size of `sized` times `factor`, in pixels where `sized` is sized in
// pixels (its point size is then -1) and in points otherwise.
QFont withSizeOf(QFont font, const QFont& sized, double factor = 1.0) {
    if (sized.pixelSize() > 0) {
        // Qt rejects font sizes of zero or less, hence the floor of 1 here and below. Pixel sizes
        // are whole numbers: 20 px times 11/13 is 16.92, set as 17.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(sized.pixelSize() * factor))));
    } else {
        font.setPointSizeF(std::max(1.0, sized.pointSizeF() * factor));
    }
    return font;
}

}  // namespace

// group_ and iconButton_ have no initial value, so both must be created here before any slot or
// method uses them.
MarkdownToolbar::MarkdownToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("markdownToolbar"));
    setBackground(this, color(ColorRole::controlBackground));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(px(6), px(2), px(6), px(2));
    row->setSpacing(px(1));
    row->addWidget(buildFormattingGroup(bar));

    // Sits in the bar beside group_, not inside it, so it stays usable while the formatting
    // buttons are disabled.
    iconButton_ = button(QStringLiteral("Insert icon"), QStringLiteral("✦"), QStringLiteral("insertIcon"));
    connect(iconButton_, &QToolButton::clicked, this, &MarkdownToolbar::openIconPicker);
    row->addWidget(iconButton_);
    row->addStretch(1);
    outer->addWidget(bar);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    setBackground(divider, color(ColorRole::separator));
    outer->addWidget(divider);

    // A null view means the focus was lost and is skipped, so the last view is still known when
    // the icon picker opens. The QPointer clears itself if that view is destroyed.
    connect(&MDFocus::instance(), &MDFocus::mdFocusChanged, this, [this](QNTextView* view) {
        if (view) lastFocusedTV_ = view;
    });
    // Needs group_, so it comes after buildFormattingGroup(). active_ is false already, but a new
    // widget starts out enabled.
    setFormattingActive(false);
}

// The buttons that format the focused text, in groups between separators.
QWidget* MarkdownToolbar::buildFormattingGroup(QWidget* bar) {
    group_ = new QWidget(bar);
    group_->setObjectName(QStringLiteral("formattingGroup"));
    auto* groupRow = new QHBoxLayout(group_);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(px(1));
    addEmphasisButtons(groupRow);
    groupRow->addWidget(separator(group_));
    addHeadingButtons(groupRow);
    groupRow->addWidget(separator(group_));
    addCodeButtons(groupRow);
    groupRow->addWidget(separator(group_));
    addFormatButton(groupRow,
                    button(QStringLiteral("Horizontal rule"), QStringLiteral("—"), QStringLiteral("horizontalRule")),
                    [] { MDFormat::horizontalRule(); });
    addFormatButton(groupRow, button(QStringLiteral("Checklist item"), QStringLiteral("☐"), QStringLiteral("checklist")),
                    [] { MDFormat::checklist(); });
    addFormatButton(groupRow, button(QStringLiteral("Link Ctrl+K"), QStringLiteral("🔗"), QStringLiteral("link")),
                    [] { MDFormat::link(); });
    groupRow->addWidget(separator(group_));
    return group_;
}

// Adding the button to groupRow, the layout of group_, also makes it a child of group_ instead of
// the toolbar. That is what lets setFormattingActive() switch all these buttons through one
// widget.
void MarkdownToolbar::addFormatButton(QHBoxLayout* groupRow, QToolButton* b, const std::function<void()>& action) {
    connect(b, &QToolButton::clicked, this, action);
    groupRow->addWidget(b);
}

// Bold, italic and strikethrough, each shown in its own style.
void MarkdownToolbar::addEmphasisButtons(QHBoxLayout* groupRow) {
    QToolButton* bold = button(QStringLiteral("Bold Ctrl+B"), QStringLiteral("B"), QStringLiteral("bold"));
    // Starting from the button's own font keeps the reduced size set by button().
    QFont boldFont = bold->font();
    boldFont.setBold(true);
    bold->setFont(boldFont);
    addFormatButton(groupRow, bold, [] { MDFormat::wrap(QStringLiteral("**")); });
    QToolButton* italic = button(QStringLiteral("Italic Ctrl+I"), QStringLiteral("I"), QStringLiteral("italic"));
    QFont italicFont = italic->font();
    italicFont.setItalic(true);
    italic->setFont(italicFont);
    addFormatButton(groupRow, italic, [] { MDFormat::wrap(QStringLiteral("*")); });
    QToolButton* strike = button(QStringLiteral("Strikethrough"), QStringLiteral("S"), QStringLiteral("strikethrough"));
    QFont strikeFont = strike->font();
    strikeFont.setStrikeOut(true);
    strike->setFont(strikeFont);
    addFormatButton(groupRow, strike, [] { MDFormat::wrap(QStringLiteral("~~")); });
}

// H1 to H3.
void MarkdownToolbar::addHeadingButtons(QHBoxLayout* groupRow) {
    for (int level = 1; level <= 3; ++level) {
        QToolButton* h = button(QStringLiteral("Heading %1").arg(level), QStringLiteral("H%1").arg(level),
                                QStringLiteral("heading%1").arg(level));
        QFont f = h->font();
        f.setWeight(QFont::DemiBold);
        h->setFont(f);
        // level is captured by value, since the loop variable is gone by the time of a click.
        addFormatButton(groupRow, h, [level] { MDFormat::heading(level); });
    }
}

// Inline code and a code block, in the monospaced font.
void MarkdownToolbar::addCodeButtons(QHBoxLayout* groupRow) {
    QToolButton* code = button(QStringLiteral("Inline code"), QStringLiteral("`"), QStringLiteral("inlineCode"));
    const QFont mono = withSizeOf(fixedPitchFont(), code->font());
    code->setFont(mono);
    addFormatButton(groupRow, code, [] { MDFormat::wrap(QStringLiteral("`")); });
    QToolButton* fence = button(QStringLiteral("Code block"), QStringLiteral("</>"), QStringLiteral("codeBlock"));
    // Scaled from the already reduced size: a 13 px toolbar font gives 11 px for inline code and
    // 9.35, rounded to 9 px, here.
    fence->setFont(withSizeOf(mono, mono, 0.85));
    addFormatButton(groupRow, fence, [] { MDFormat::codeFence(); });
}

QToolButton* MarkdownToolbar::button(const QString& help, const QString& label, const QString& name) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(label);
    b->setToolTip(help);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);  // the text view keeps the focus and its selection
    // Relative to the toolbar's font, so a 13 point font gives 11 point labels.
    QFont f = withSizeOf(font(), font(), 11.0 / 13.0);
    f.setWeight(QFont::Medium);
    b->setFont(f);
    b->setFixedSize(px(26), px(22));
    return b;
}

void MarkdownToolbar::setFormattingActive(bool active) {
    active_ = active;
    group_->setEnabled(active);
}

void MarkdownToolbar::openIconPicker() {
    // An earlier popover is closed first, so that two are not left open. WA_DeleteOnClose below
    // frees each one on closing; otherwise they would pile up as children of the toolbar.
    if (popover_) popover_->close();
    // The view is read at the moment of opening and may be null, if none had the focus yet or the
    // last one is gone.
    picker_ = new IconPickerView(lastFocusedTV_.data());
    popover_ = new Popover(picker_, this);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    popover_->popUp(iconButton_);
}

}  // namespace qn::ui
