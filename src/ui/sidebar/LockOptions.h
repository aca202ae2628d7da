#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "config/Creds.h"
#include "ui/ModelOptions.h"

namespace qn::ui::sidebar {

// The models a card can be locked to: the ten fixed models, then the custom endpoint
// ("Custom — <model> @ <host>", `customModel` being the "custom_endpoint_model" user
// default as stored), each kept only when its provider is available with `creds`
// (local models never count as ready). The allowed-model list does not narrow it.
QList<ModelOption> availableLockOptions(const Creds& creds, const std::optional<QString>& customModel);

// The "custom_endpoint_model" user default, when set.
std::optional<QString> storedCustomEndpointModel();

}  // namespace qn::ui::sidebar
