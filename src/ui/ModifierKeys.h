#pragma once

#include <Qt>

namespace qn::ui {

// A key that only changes what the next one types (Shift, Ctrl, Alt, Meta, AltGr, Super,
// Hyper, Caps Lock, Num Lock): pressed alone it types nothing and edits nothing.
constexpr bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

}  // namespace qn::ui
