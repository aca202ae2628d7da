#pragma once

#include <QString>

#include "agent/turns/ToolCallRequest.h"

namespace qn {

// One tool call while its pieces stream in: the provider's id, the dotted name and
// the argument JSON text as it grows. Shared by the streaming readers.
struct ToolAccumulator {
    QString id;
    QString name;       // dotted
    QString inputJSON;  // argument text so far

    // The finished call. `emptyInput` is used when no argument piece arrived.
    ToolCallRequest toRequest(const QByteArray& emptyInput = QByteArray()) const {
        return ToolCallRequest(id, name, inputJSON.isEmpty() ? emptyInput : inputJSON.toUtf8());
    }
};

}  // namespace qn
