#pragma once

#include <QImage>
#include <QString>
#include <functional>

namespace qn::ui {
class DesktopApp;
}

namespace qn::shots {

// Pictures of the recording controls for the card `cardID`: the record button idle and
// while recording, the capture panel in each phase and with the permission explainer,
// and the "Live Recording" window starting up, listening (transcript, translation and a
// chunk error), recording a batch and stopping. `save(picture, name)` writes one.
// Needs the test kit (a private sound server, the tiny speech model); without it
// (a build without tests) it takes the pictures that need neither.
bool shootRecording(ui::DesktopApp& shell, const QString& cardID,
                    const std::function<bool(const QImage&, const QString&)>& save);

}  // namespace qn::shots
