#pragma once

#include <QLabel>
#include <QString>

namespace qn::ui {

// A one-line label that shortens its text with "…" where its width does not hold it all
// (at the end, or in the middle), the whole text then its tooltip. It asks for the whole
// text's width and can be squeezed to a few characters, so a row that is too narrow
// shortens it rather than running past its edge.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // How many characters of the text a squeezed label still shows (3 unless set): a
    // text no longer than that is never shortened.
    void setLeastCharacters(int characters);
    // The text as drawn now.
    QString shownText() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    Qt::TextElideMode mode_;
    QString full_;
    int least_;
};

}  // namespace qn::ui
