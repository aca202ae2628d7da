#pragma once

// Helpers for widget tests (binaries made with qn_test(... GUI)); they run on the
// offscreen platform with DejaVu Sans at 13 pixels, so one layout point is one pixel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QWidget>

namespace qn::test {

// The descendant of `root` with that object name and type; fails the test when there
// is none.
template <typename T = QWidget>
T* childNamed(const QObject* root, const QString& name) {
    T* found = root ? root->findChild<T*>(name) : nullptr;
    EXPECT_NE(found, nullptr) << "no child named " << name.toStdString();
    return found;
}

// Shows `w` and waits until the platform has exposed it.
inline bool showAndExpose(QWidget* w) {
    w->show();
    return QTest::qWaitForWindowExposed(w);
}

// A picture of `w` as it would be painted now.
inline QImage picture(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// True when every pixel of `image` has one colour.
inline bool isBlank(const QImage& image) {
    if (image.isNull()) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) return false;
        }
    }
    return true;
}

// Whether a visible widget shows `text` in a QLabel somewhere below `root`.
bool showsLabel(const QWidget* root, const QString& text);

// The context menu `field` opens for a right-click at `at` (the context-menu event its
// window sends; a text edit's to its viewport, where the click lands, `at` in it), once it
// shows; null when none opened.
QMenu* openContextMenu(QWidget* field, QPoint at = QPoint(4, 4));

// The action of `menu` whose text starts with `textStart` ("&Paste"); null when none does.
QAction* menuAction(const QMenu* menu, const QString& textStart);

}  // namespace qn::test

namespace qn::test {

// Counts the events of one type that reach the object it filters.
class EventCounter : public QObject {
public:
    EventCounter(QEvent::Type type, int* count, QObject* parent) : QObject(parent), type_(type), count_(count) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++*count_;
        return false;
    }

private:
    QEvent::Type type_;
    int* count_;
};

}  // namespace qn::test

#include <QStringList>
#include <QUrl>

namespace qn::test {

// Records the addresses the application asks the desktop to open (QDesktopServices),
// for the given schemes, instead of starting a browser; while it lives.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    explicit OpenedURLs(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")});
    ~OpenedURLs() override;
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList schemes_;
};

}  // namespace qn::test
