#pragma once

#include "ui/blocks/ArtifactPictureView.h"

namespace qn::ui {

// A photo block: the picture (at most 600 points high), or the "photo" symbol with the file
// name ("Photo" without one) until it is read or when it cannot be.
class PhotoBlockView : public ArtifactPictureView {
    Q_OBJECT
public:
    PhotoBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);
};

}  // namespace qn::ui
