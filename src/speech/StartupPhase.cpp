/*
 * Converts start-up phases to their names and back; the reverse lookup compares against
 * toRawValue(), so the spellings live in one place.
 */
#include "speech/StartupPhase.h"

namespace qn {

QString toRawValue(StartupPhase phase) {
    switch (phase) {
        case StartupPhase::importing: return QStringLiteral("importing");
        case StartupPhase::loadingModel: return QStringLiteral("loadingModel");
        case StartupPhase::warming: return QStringLiteral("warming");
        case StartupPhase::ready: return QStringLiteral("ready");
    }
    return {};
}

std::optional<StartupPhase> startupPhaseFromRawValue(const QString& raw) {
    // A phase missing from this list would convert to text but not back.
    for (StartupPhase p : {StartupPhase::importing, StartupPhase::loadingModel, StartupPhase::warming, StartupPhase::ready}) {
        if (raw == toRawValue(p)) return p;
    }
    return std::nullopt;
}

}  // namespace qn
