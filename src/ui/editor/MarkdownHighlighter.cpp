#include "ui/editor/MarkdownHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

#include "ui/MonospaceFont.h"
#include "ui/Theme.h"

namespace qn::ui {

namespace {

// The runs of one paragraph, as the highlighter applied them last.
struct Run {
    int start;
    int length;
    MDStyle style;
    bool operator==(const Run&) const = default;
};

class RunData : public QTextBlockUserData {
public:
    std::vector<Run> runs;
    int epoch = 0;
};

quint64 keyOf(const MDStyle& s) {
    return (quint64(quint8(s.sizeDelta)) << 0) | (quint64(s.weight) << 8) | (quint64(s.mono) << 16) |
           (quint64(s.italic) << 17) | (quint64(s.color) << 24) | (quint64(s.background) << 32) |
           (quint64(s.strike) << 33);
}

std::vector<Run> runsOf(const std::vector<MDStyle>& styles, int from, int length) {
    std::vector<Run> runs;
    const int end = std::min<int>(from + length, static_cast<int>(styles.size()));
    int i = from;
    while (i < end) {
        const MDStyle& s = styles[i];
        int j = i + 1;
        while (j < end && styles[j] == s) ++j;
        if (!s.isPlain()) runs.push_back(Run{i - from, j - i, s});
        i = j;
    }
    return runs;
}

QString wholeText(const QTextDocument* doc) {
    QString text = doc->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

}  // namespace

QColor MarkdownHighlighter::goldColor() { return QColor::fromRgbF(1.0f, 0.84f, 0.0f, 1.0f); }

MarkdownHighlighter::MarkdownHighlighter(QTextDocument* document, const QPalette& palette)
    : QSyntaxHighlighter(static_cast<QObject*>(document)), base_(document->defaultFont()), palette_(palette) {
    sliceTimer_ = new QTimer(this);
    sliceTimer_->setSingleShot(true);
    sliceTimer_->setInterval(0);
    connect(sliceTimer_, &QTimer::timeout, this, &MarkdownHighlighter::slice);
    // The styles follow each change before the base class styles the edited paragraphs
    // (so this connection comes first); paragraphs away from the edit whose styling the
    // edit changed (an opened fence, a bold run across lines) are styled once the change
    // is complete and laid out (contentsChanged comes last), as one change of their own.
    before_ = connect(document, &QTextDocument::contentsChange, this, &MarkdownHighlighter::textChanged);
    setDocument(document);
    after_ = connect(document, &QTextDocument::contentsChanged, this, &MarkdownHighlighter::restyleChangedParagraphs);
    // Styled now rather than whole from the event loop later (the base class's delayed
    // pass would style any text set meanwhile in one go).
    rehighlight();
}

// The base class clears the document's formats as it goes: nothing of this class may run then.
MarkdownHighlighter::~MarkdownHighlighter() {
    disconnect(before_);
    disconnect(after_);
    sliceTimer_->stop();
}

void MarkdownHighlighter::setBaseFont(const QFont& font) {
    base_ = font;
    restyleFormats();
}

void MarkdownHighlighter::setPalette(const QPalette& palette) {
    palette_ = palette;
    restyleFormats();
}

void MarkdownHighlighter::restyleFormats() {
    formats_.clear();
    ++epoch_;
    revision_ = -1;
    ensureFresh();
    styleSome(resumeAt_);
}

void MarkdownHighlighter::restyleAll() {
    revision_ = -1;
    ensureFresh();
    styleSome(editAt_, std::clamp<qsizetype>(text_.size(), kSliceUnits, kEditUnits));
}

#ifdef QN_TEST_SEAMS
bool MarkdownHighlighter::isStyled(int from, int to) const {
    if (!document() || document()->revision() != revision_) return false;
    return !styler_.isPending(from, to);
}
#endif

QTextCharFormat MarkdownHighlighter::format(const MDStyle& s) const {
    const quint64 key = keyOf(s);
    const auto it = formats_.constFind(key);
    if (it != formats_.constEnd()) return *it;
    QTextCharFormat f;
    const double size = base_.pointSizeF() > 0 ? base_.pointSizeF() : 13;
    if (s.sizeDelta != 0 || s.weight != MDStyle::Weight::regular || s.mono || s.italic) {
        if (s.mono) {
            f.setFontFamilies(fixedPitchFont().families());
            f.setFontFixedPitch(true);
        }
        f.setFontPointSize(size + s.sizeDelta);
        f.setFontWeight(s.weight == MDStyle::Weight::bold       ? QFont::Bold
                        : s.weight == MDStyle::Weight::semibold ? QFont::DemiBold
                                                                : QFont::Normal);
        f.setFontItalic(s.italic);
    }
    const QColor accent = color(ColorRole::accent, palette_);
    switch (s.color) {
    case MDStyle::Color::label: break;
    case MDStyle::Color::tertiary: f.setForeground(color(ColorRole::tertiaryLabel, palette_)); break;
    case MDStyle::Color::secondary: f.setForeground(color(ColorRole::secondaryLabel, palette_)); break;
    case MDStyle::Color::accent80: f.setForeground(withOpacity(accent, 0.8)); break;
    case MDStyle::Color::accent: f.setForeground(accent); break;
    case MDStyle::Color::accent70: f.setForeground(withOpacity(accent, 0.7)); break;
    case MDStyle::Color::green: f.setForeground(color(ColorRole::green, palette_)); break;
    case MDStyle::Color::gold: f.setForeground(goldColor()); break;
    }
    if (s.background) f.setBackground(color(ColorRole::controlBackground, palette_));
    if (s.strike) f.setFontStrikeOut(true);
    formats_.insert(key, f);
    return f;
}

void MarkdownHighlighter::ensureFresh() {
    QTextDocument* doc = document();
    if (!doc || doc->revision() == revision_) return;
    readWhole();
}

void MarkdownHighlighter::readWhole() {
    QTextDocument* doc = document();
    if (!doc) return;
    revision_ = doc->revision();
    // A change of formats alone (this class's own edit blocks count as a revision).
    if (slicing_) return;
    text_ = wholeText(doc);
    styler_.restyleLater(text_);
}

const QString& MarkdownHighlighter::text() {
    ensureFresh();
    if (document() && text_.size() != document()->characterCount() - 1) readWhole();
    return text_;
}

void MarkdownHighlighter::textChanged(int position, int /*removed*/, int added) {
    QTextDocument* doc = document();
    bulk_ = false;
    if (!doc) return;
    // The document counts its closing paragraph mark, the text does not.
    const int size = doc->characterCount() - 1;
    // One revision may bring more than one notice (a text set whole is emptied, then
    // filled): only one that leaves the length as it was can be formats alone.
    if (revision_ < 0 || slicing_ || (doc->revision() == revision_ && text_.size() == size)) {
        ensureFresh();
        return;
    }
    const qsizetype known = text_.size();
    const qsizetype reach = std::min<qsizetype>(added, size - position);
    const qsizetype gone = known - (size - reach);
    bulk_ = reach > kSliceUnits;
    editAt_ = std::max(position, 0);
    if (position < 0 || reach < 0 || gone < 0 || position + gone > known) {
        readWhole();
        return;
    }
    QTextCursor c(doc);
    c.setPosition(position);
    c.setPosition(position + static_cast<int>(reach), QTextCursor::KeepAnchor);
    QString inserted = c.selectedText();
    inserted.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text_.replace(position, gone, inserted);
    if (text_.size() != size) {
        readWhole();
        return;
    }
    revision_ = doc->revision();
    styler_.editLater(text_, position, gone, reach);
    // The paragraphs from the edit on get their styles now, before the document lays out
    // the change: their new formats are laid out in the same pass (a pass walks every
    // paragraph after the change, so a second one would cost as much again).
    countRestyled(true);
    inChange_ = true;
    styleSome(editAt_, std::clamp<qsizetype>(reach, kSliceUnits, kEditUnits), false);
    inChange_ = false;
}

void MarkdownHighlighter::highlightBlock(const QString& text) {
    ensureFresh();
    const QTextBlock block = currentBlock();
    const qsizetype at = block.position();
    auto* data = new RunData;
    data->epoch = epoch_;
    if (styler_.isPending(at, at + text.size())) {
        // Left unstyled for a slice (which styles it, then finds its runs changed).
        if (bulk_ && !slicing_) {
            setCurrentBlockUserData(data);
            return;
        }
        styler_.stylePending(text_, at, at + text.size());
    }
    auto runs = runsOf(styler_.styles(), static_cast<int>(at), static_cast<int>(text.size()));
    for (const Run& r : runs) setFormat(r.start, r.length, format(r.style));
    data->runs = std::move(runs);
    setCurrentBlockUserData(data);
}

void MarkdownHighlighter::restyleChangedParagraphs() {
    if (slicing_) return;
    bulk_ = false;
    if (!document()) return;
    if (document()->revision() != revision_) {
        // A change this class did not follow as an edit.
        countRestyled(true);
        ensureFresh();
        styleSome(editAt_);
        return;
    }
    // The part in view, if the edit's own slice did not reach it; the rest from the event loop.
    styleVisible();
    scheduleSlices();
}

void MarkdownHighlighter::styleVisible() {
    if (!document() || !styler_.hasPending() || !visible_) return;
    const auto [first, last] = visible_();
    if (first < 0 || last < first) return;
    applyStyles(styler_.stylePending(text_, first, std::min<qsizetype>(last + 1, text_.size())));
}

void MarkdownHighlighter::scheduleSlices() {
    if (styler_.hasPending()) {
        sliceTimer_->start();
    } else {
        sliceTimer_->stop();
    }
}

void MarkdownHighlighter::styleSome(qsizetype near, qsizetype budget, bool visibleFirst) {
    if (!document() || !styler_.hasPending()) {
        sliceTimer_->stop();
        return;
    }
    const qsizetype size = text_.size();
    std::vector<MarkdownStyler::Range> styled;
    const auto add = [&](const std::vector<MarkdownStyler::Range>& ranges) {
        styled.insert(styled.end(), ranges.begin(), ranges.end());
    };
    if (visibleFirst && visible_) {
        const auto [first, last] = visible_();
        if (first >= 0 && last >= first) add(styler_.stylePending(text_, first, std::min<qsizetype>(last + 1, size)));
    }
    const auto spent = [&] {
        qsizetype n = 0;
        for (const auto& r : styled) n += r.end - r.start;
        return n;
    };
    const qsizetype from = std::clamp<qsizetype>(near, 0, size);
    if (spent() < budget) add(styler_.stylePending(text_, from, size, budget - spent()));
    // What is left goes to pending paragraphs before `near` (a fence closed below the one
    // it pairs with).
    if (spent() < budget) add(styler_.stylePending(text_, 0, size, budget - spent()));
    if (!styled.empty()) resumeAt_ = styled.back().end;
    // Ranges that meet are laid out as one (each layout pass walks the whole text).
    std::sort(styled.begin(), styled.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<MarkdownStyler::Range> merged;
    for (const auto& r : styled) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    applyStyles(merged);
    scheduleSlices();
}

void MarkdownHighlighter::slice() {
    QTextDocument* doc = document();
    if (!doc) return;
    ensureFresh();
    countRestyled(true);
    styleSome(resumeAt_, std::max(kSliceUnits, text_.size() / kSlicesPerText));
}

// Brings the formats of the paragraphs in `ranges` to their styles: only those whose
// runs (or the formats of their styles) changed get new formats, set on their layouts as
// the base class sets them (runs of equal formats merged), and each range is laid out
// again once (the base class would lay out each paragraph with everything after it).
void MarkdownHighlighter::applyStyles(const std::vector<MarkdownStyler::Range>& ranges) {
    QTextDocument* doc = document();
    if (!doc || ranges.empty()) return;
    const bool wasSlicing = std::exchange(slicing_, true);
    for (const MarkdownStyler::Range& r : ranges) {
        int dirtyFrom = -1, dirtyTo = -1;
        for (QTextBlock b = doc->findBlock(static_cast<int>(r.start));
             b.isValid() && (b.position() < r.end || b.position() == r.start); b = b.next()) {
            auto runs = runsOf(styler_.styles(), b.position(), b.length() - 1);
            const auto* data = static_cast<RunData*>(b.userData());
            if (data ? (data->epoch == epoch_ && data->runs == runs) : runs.empty()) continue;
            countRestyled(false);
            QTextLayout* layout = b.layout();
            if (!layout || !layout->preeditAreaText().isEmpty()) {
                // The base class keeps an input method's text apart; during a change its
                // own pass over the edited paragraphs does (a pass started here would lay
                // out the document before the change is complete).
                if (!inChange_) rehighlightBlock(b);
                continue;
            }
            QList<QTextLayout::FormatRange> formats;
            for (const Run& run : runs) {
                const QTextCharFormat f = format(run.style);
                if (!formats.isEmpty() && formats.last().start + formats.last().length == run.start &&
                    formats.last().format == f) {
                    formats.last().length += run.length;
                } else {
                    formats.append(QTextLayout::FormatRange{run.start, run.length, f});
                }
            }
            layout->setFormats(formats);
            auto* fresh = new RunData;
            fresh->epoch = epoch_;
            fresh->runs = std::move(runs);
            b.setUserData(fresh);
            if (dirtyFrom < 0) dirtyFrom = b.position();
            dirtyTo = b.position() + b.length();
        }
        if (dirtyFrom >= 0) doc->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
    }
    slicing_ = wasSlicing;
}

}  // namespace qn::ui
