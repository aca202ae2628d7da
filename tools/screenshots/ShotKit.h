#pragma once

#include <QString>
#include <functional>

class QImage;

namespace qn::shots {

// Runs the event loop for `ms` milliseconds.
void spin(int ms);

// Runs the event loop until `done` holds; false when `ms` milliseconds pass first.
bool waitFor(const std::function<bool()>& done, int ms = 10000);

// Every pixel of the picture has one colour (or it has none).
bool isBlank(const QImage& image);

// Writes the picture to `path` and prints the path; a blank picture or a failed write is
// said on standard error and answers false.
bool savePicture(const QImage& image, const QString& path);

}  // namespace qn::shots
