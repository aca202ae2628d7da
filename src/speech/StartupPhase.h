#pragma once

#include <QString>
#include <optional>

namespace qn {

// The start-up progress of the speech engine, in the order a first load reports it.
// The raw value of each is its name.
enum class StartupPhase { importing, loadingModel, warming, ready };

QString toRawValue(StartupPhase phase);
// Exactly the four names; anything else gives nothing.
std::optional<StartupPhase> startupPhaseFromRawValue(const QString& raw);

}  // namespace qn
