#include "ui/editor/MarkdownHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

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
    // The styles follow each change before the base class styles the edited paragraphs
    // (so this connection comes first); paragraphs away from the edit whose styling the
    // edit changed (an opened fence, a bold run across lines) are styled afterwards.
    before_ = connect(document, &QTextDocument::contentsChange, this, &MarkdownHighlighter::textChanged);
    setDocument(document);
    after_ = connect(document, &QTextDocument::contentsChange, this, &MarkdownHighlighter::restyleChangedParagraphs);
}

// The base class clears the document's formats as it goes: nothing of this class may run then.
MarkdownHighlighter::~MarkdownHighlighter() {
    disconnect(before_);
    disconnect(after_);
}

void MarkdownHighlighter::setBaseFont(const QFont& font) {
    base_ = font;
    formats_.clear();
    revision_ = -1;
    rehighlight();
}

void MarkdownHighlighter::setPalette(const QPalette& palette) {
    palette_ = palette;
    formats_.clear();
    rehighlight();
}

void MarkdownHighlighter::restyleAll() {
    revision_ = -1;
    changed_.clear();
    rehighlight();
}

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
    revision_ = doc->revision();
    text_ = wholeText(doc);
    styler_.restyle(text_);
    changed_.clear();
}

void MarkdownHighlighter::textChanged(int position, int /*removed*/, int added) {
    QTextDocument* doc = document();
    changed_.clear();
    if (!doc) return;
    if (revision_ < 0 || doc->revision() == revision_) {
        ensureFresh();
        return;
    }
    // The document counts its closing paragraph mark, the text does not.
    const int size = doc->characterCount() - 1;
    const qsizetype known = text_.size();
    const qsizetype reach = std::min<qsizetype>(added, size - position);
    const qsizetype gone = known - (size - reach);
    if (position < 0 || reach < 0 || gone < 0 || position + gone > known) {
        ensureFresh();
        return;
    }
    QTextCursor c(doc);
    c.setPosition(position);
    c.setPosition(position + static_cast<int>(reach), QTextCursor::KeepAnchor);
    QString inserted = c.selectedText();
    inserted.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text_.replace(position, gone, inserted);
    if (text_.size() != size) {
        ensureFresh();
        return;
    }
    revision_ = doc->revision();
    changed_ = styler_.edit(text_, position, gone, reach);
}

void MarkdownHighlighter::highlightBlock(const QString& text) {
    ensureFresh();
    const QTextBlock block = currentBlock();
    auto runs = runsOf(styler_.styles(), block.position(), static_cast<int>(text.size()));
    for (const Run& r : runs) setFormat(r.start, r.length, format(r.style));
    auto* data = new RunData;
    data->runs = std::move(runs);
    setCurrentBlockUserData(data);
}

void MarkdownHighlighter::restyleChangedParagraphs() {
    QTextDocument* doc = document();
    lastRestyled_ = 0;
    if (!doc) return;
    ensureFresh();
    const std::vector<MarkdownStyler::Range> changed = std::exchange(changed_, {});
    for (const MarkdownStyler::Range& r : changed) {
        for (QTextBlock b = doc->findBlock(static_cast<int>(r.start)); b.isValid() && b.position() <= r.end;
             b = b.next()) {
            const auto runs = runsOf(styler_.styles(), b.position(), b.length() - 1);
            const auto* data = static_cast<RunData*>(b.userData());
            if (data ? data->runs == runs : runs.empty()) continue;
            ++lastRestyled_;
            rehighlightBlock(b);
        }
    }
}

}  // namespace qn::ui
