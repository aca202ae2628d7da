#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace qn::ui {

// Plain text that grows at its end while a reply streams in, wrapped at word
// boundaries (anywhere in a word longer than the width). Appending lays out only the
// last line again; the lines above it keep their breaks, so a piece costs about one
// line whatever the length of the text. Only the lines in the paint rectangle are drawn.
class StreamingTextView : public QWidget {
    Q_OBJECT
public:
    StreamingTextView(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    // Shows `text`; text that starts with the shown text only lays out its end again.
    void setText(const QString& text);
    // Adds `piece` at the end of the text: only the last line is laid out again.
    void append(const QString& piece);
    // A small widget (the streaming cursor) kept right after the last character; the
    // lines leave room for it. The view takes it as its child.
    void setTrailer(QWidget* trailer);
    QWidget* trailer() const { return trailer_; }
    const QString& text() const { return text_; }

    // The lines at the current width, as [start, start + length) ranges of text().
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    const QList<Line>& lines() const { return lines_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<Line> layoutFrom(qsizetype from, int width) const;
    void changed(qsizetype linesBefore, int firstChangedY);
    void relayout();
    int lineHeight() const;
    int layoutWidth(int width) const;
    void placeTrailer();

    QString text_;
    QColor colour_;
    QWidget* trailer_ = nullptr;
    QList<Line> lines_;  // laid out for laidOutWidth_
    int laidOutWidth_ = -1;
    mutable int cachedWidth_ = -1;  // heightForWidth of another width, computed once
    mutable int cachedHeight_ = 0;
};

}  // namespace qn::ui
