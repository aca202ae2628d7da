#pragma once

#include <QLatin1String>

// Every key the program keeps in its settings (QSettings), spelt once: a key one part
// writes and another reads cannot drift apart. Values are described where they are
// read. Keys that take a suffix end in "_".
namespace qn::settingskeys {

// Cards and the notebook.
inline constexpr QLatin1String cardSortOrder("card_sort_order");
inline constexpr QLatin1String onboardingComplete("onboarding_complete");
inline constexpr QLatin1String welcomeCardShown("welcome_card_shown");
// Which guide steps a notebook received, as earlier versions kept it (step 1; later ones
// add "_v<n>"): read once, to move into a notebook that has no marks of its own yet.
inline constexpr QLatin1String guideSeeded("demo_db_seeded");
// SHA-256 of the root system prompt this program last wrote: a later version may
// replace its own text but never one the user wrote.
inline constexpr QLatin1String rootPromptSeededDigest("root_system_prompt_seeded_sha256");

// Models and providers.
inline constexpr QLatin1String legacyDefaultModel("default_model");
// The qualified model this program last gave the root spell by itself (not one the
// user chose); onboarding may replace only that one.
inline constexpr QLatin1String rootModelSeeded("root_model_seeded");
// The models the pickers offer: an array of qualified model ids ("provider/name");
// absent, unreadable or empty means every model is allowed.
inline constexpr QLatin1String allowedModels("allowed_models");
inline constexpr QLatin1String localAIEnabled("local_ai_enabled");  // Boolean: local providers on
inline constexpr QLatin1String customEndpointModel("custom_endpoint_model");  // the model the custom endpoint serves
inline constexpr QLatin1String customEndpointVerified("custom_endpoint_verified");
inline constexpr QLatin1String customEndpointLastTestAt("custom_endpoint_last_test_at");
inline constexpr QLatin1String sanitizeBeforeSend("sanitize_before_send");

// Speech.
inline constexpr QLatin1String transcriptionBackend("transcription_backend");
inline constexpr QLatin1String whisperModel("whisper_model");

// Map and weather services.
inline constexpr QLatin1String geocoderURL("maps/geocoder_url");
inline constexpr QLatin1String routerURL("maps/router_url");
inline constexpr QLatin1String tileURL("maps/tile_url");
inline constexpr QLatin1String radarURL("weather/radar_url");

// Backup: seconds since 1970 (a double) of the last backup without failures.
inline constexpr QLatin1String lastS3Backup("last_s3_backup");

// Windows and views.
inline constexpr QLatin1String dialogPaneHeight("dialog_pane_height");
inline constexpr QLatin1String editorFontPt("editorFontPt");
inline constexpr QLatin1String translateTargetLanguage("translate_target_language");  // the last language picked

// Updates.
inline constexpr QLatin1String updateDismissedPrefix("update_dismissed_");  // + the version

}  // namespace qn::settingskeys
