#include "ShotKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>

namespace qn::shots {

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool isBlank(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] != first) return false;
        }
    }
    return true;
}

bool savePicture(const QImage& image, const QString& path) {
    if (isBlank(image)) {
        std::fprintf(stderr, "screenshots: %s is blank\n", qUtf8Printable(path));
        return false;
    }
    if (!image.save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    std::printf("%s\n", qUtf8Printable(path));
    return true;
}

}  // namespace qn::shots
