#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "config/Creds.h"
#include "spells/SpellTier.h"
#include "store/FolderRecord.h"

namespace qn::ui {

// One row of the model picker.
struct ModelOption {
    QString display;
    QString qualified;
    QString providerID;
    friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

// The ten models always offered, in list order.
const QList<ModelOption>& fixedModelOptions();

// The host shown for the custom endpoint: the base address's host, or "endpoint" when
// it has none.
QString customEndpointHost(const std::optional<QString>& baseURL);

// The fixed options, then the custom endpoint when its provider is available
// ("Custom — <model> @ <host>"; `customModel` is the stored model name, "model" when
// none is stored).
QList<ModelOption> allModelOptions(const Creds& creds, bool localReady, const std::optional<QString>& customModel);

// The options whose provider is available and that the allowed-model list allows (the
// local and custom providers are always allowed).
QList<ModelOption> visibleModelOptions(const QList<ModelOption>& all, const Creds& creds, bool localReady,
                                       const std::function<bool(const QString&)>& isAllowed);

// Where a pick is written: the runner's card, else its folder when that is a known
// folder other than the root; never the root tier.
std::optional<SpellTier> modelPickTarget(const std::optional<QString>& currentCardID,
                                         const std::optional<QString>& contextFolderID,
                                         const QList<FolderRecord>& folders);

// The picker's header for a target.
QString modelPickerHeader(const std::optional<SpellTier>& target);

// The two lines of the banner shown when the current model's provider is unusable.
QString unavailableBannerTitle(const QString& providerShortName);
QString unavailableBannerDetail(const QString& providerID);

}  // namespace qn::ui
