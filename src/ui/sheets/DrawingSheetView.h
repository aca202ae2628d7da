#pragma once

#include <QDialog>
#include <QSizeF>

class QLabel;
class QPushButton;
class QProgressBar;

namespace qn {
class AppStore;
}

namespace qn::ui {

class DrawingCanvas;

// The drawing sheet: a header with Clear, the title, Cancel and Done over a white
// canvas. Done renders the strokes at twice the canvas size on white to PNG (off the
// main thread) and appends them to the card as a drawing block; when the store cannot
// keep it, the sheet stays open with its strokes and says so. A second Done while one
// is saving is ignored.
class DrawingSheetView : public QDialog {
    Q_OBJECT
public:
    DrawingSheetView(AppStore& store, const QString& cardID, QSizeF canvasSize = QSizeF(600, 400),
                     QWidget* parent = nullptr);

    DrawingCanvas* canvas() const { return canvas_; }
    bool isRendering() const { return rendering_; }
    void save();

Q_SIGNALS:
    // A save ended: stored (the sheet closes) or not (it stays open).
    void saveFinished(bool stored);

private:
    QWidget* buildHeader();
    void refreshButtons();

    AppStore& store_;
    QString cardID_;
    QSizeF canvasSize_;
    DrawingCanvas* canvas_;
    QPushButton* clear_;
    QPushButton* cancel_;
    QPushButton* done_;
    QProgressBar* spinner_;
    QLabel* error_;
    bool rendering_ = false;
};

}  // namespace qn::ui
