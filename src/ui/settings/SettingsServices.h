#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "agent/services/ProviderVerifier.h"
#include "config/Creds.h"
#include "config/S3Config.h"

class QUrl;

namespace qn::ui {

// What the settings tabs read and write outside the window: the keychain (credentials
// and S3 settings), the key verifier, the data directory and the desktop's file
// manager. Every function but openURL blocks (keychain over D-Bus, disk) and is called
// only off the main thread, through qn::inBackground; each throws what its Config
// call throws. The program uses standard(); tests give their own keychain service or
// functions.
struct SettingsServices {
    std::function<Creds()> loadCreds;
    std::function<void(const Creds&)> saveCreds;
    std::function<std::optional<S3Config>()> loadS3Config;
    std::function<void(const S3Config&)> saveS3Config;
    // The data directory (may create it: QN_DATA_DIR).
    std::function<QString()> dataDir;
    // Hands a URL to the desktop (QDesktopServices::openUrl); never waits.
    std::function<void(const QUrl&)> openURL;
    // Checks the custom endpoint.
    std::shared_ptr<const ProviderVerifier> verifier;

    // The configuration directory and the default keychain service.
    static SettingsServices standard();
    // The same over another keychain service and configuration directory.
    static SettingsServices forKeychain(const QString& keychainService, const QString& configDir);
};

}  // namespace qn::ui
