/*
 * Binds the settings tabs' outside calls to Config, the desktop and the shared verifier. Both
 * factories go through make(), which only builds closures: the keychain and the disk are touched
 * when a tab calls one.
 */
#include "ui/settings/SettingsServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "config/Config.h"

namespace qn::ui {

namespace {

// `configDir` empty: Config::configDir(), worked out when called (it may move legacy
// folders, so never on the main thread).
SettingsServices make(const QString& service, const QString& configDir) {
    // Captured by value, so the closures stay valid after make() returns and the directory is
    // worked out afresh at each call.
    auto dir = [configDir] { return configDir.isEmpty() ? Config::configDir() : configDir; };
    SettingsServices s;
    s.loadCreds = [service, dir] { return Config::loadCreds(dir(), service); };
    s.saveCreds = [service, dir](const Creds& creds) { Config::saveCreds(creds, dir(), service); };
    s.loadS3Config = [service, dir] { return Config::loadS3Config(dir(), service); };
    s.saveS3Config = [service, dir](const S3Config& config) { Config::saveS3Config(config, dir(), service); };
    s.dataDir = [] { return Config::dataDir(); };
    s.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The deleter does nothing because shared() hands out a reference to an object this pointer
    // does not own.
    s.verifier = std::shared_ptr<const ProviderVerifier>(&ProviderVerifier::shared(), [](const ProviderVerifier*) {});
    return s;
}

}  // namespace

SettingsServices SettingsServices::standard() { return make(Config::defaultKeychainService, QString()); }

SettingsServices SettingsServices::forKeychain(const QString& keychainService, const QString& configDir) {
    return make(keychainService, configDir);
}

}  // namespace qn::ui
