#pragma once

#include <QList>
#include <QString>

namespace qn {

// Where a caret or a selection end goes when another writer replaces the text it is in: it
// stays beside the same characters, wherever else the text changed. Widget-free; the text
// view applies it.
//
// The two texts are compared a character (UTF-16 unit) at a time: the start and end both
// share are set aside, and the middle is compared by the shortest edit script (Myers'
// O(ND) difference). That comparison stops once its work (diagonals tried plus characters
// compared) passes a bound, maxSteps plus kStepsPerChar per character of the middle, so a
// long text with changes all over costs no more than that (its memory grows with
// maxSteps alone): the whole middle then counts as one change, and a position inside it
// goes to the same share of the new middle. A rewrite and a change apart by a run no
// longer than either count as one (a rewritten word sharing a letter with the old one by
// chance).
//
// A position in text both hold moves with that text. Inside text that went, or at its end,
// it goes to the end of what came in its place. At the start of a change it stays before
// it, except where text was only added at the very end of the text: a caret at the end
// keeps the end. A position never lands between the two halves of a surrogate pair.
class CaretMap {
public:
    // The bound on the comparison's work: up to about 600 edits in the middle, and this
    // many steps per character of the middle on top for runs of text both hold.
    static constexpr qsizetype kMaxSteps = 200'000;
    static constexpr qsizetype kStepsPerChar = 4;

    // One change of the script: `removed` characters of the old text at `at` gave way to
    // `added` characters of the new text at `to`.
    struct Change {
        qsizetype at = 0;
        qsizetype removed = 0;
        qsizetype to = 0;
        qsizetype added = 0;
        friend bool operator==(const Change&, const Change&) = default;
    };

    CaretMap(const QString& before, const QString& after, qsizetype maxSteps = kMaxSteps);

    // Where `position` of the old text is in the new one.
    qsizetype map(qsizetype position) const;

    // The changes found, in text order, none touching the next.
    const QList<Change>& changes() const { return changes_; }
    // Whether the comparison ended within its bound (else the middle is one change).
    bool exact() const { return exact_; }
    // The work the comparison took: within its bound, and one run of text more.
    qsizetype steps() const { return steps_; }

private:
    // The shortest edit script of `a` and `b` (the middle, starting at `head` in both
    // texts) into changes_; false when the bound ran out first.
    bool compare(QStringView a, QStringView b, qsizetype head, qsizetype maxSteps);
    // Joins the last change with the one before it, and so on back, while the run of text
    // between them is no longer than either.
    void joinAcrossShortRuns();

    QString after_;
    qsizetype oldSize_ = 0;
    QList<Change> changes_;
    bool exact_ = true;
    qsizetype steps_ = 0;
};

}  // namespace qn
