// app.get_active_card, app.current_location, app.select_card, app.notify.

#include <QJsonObject>
#include <memory>

#include "app/toolserver/ToolGroups.h"
#include "core/NumberText.h"
#include "maps/LocationManager.h"
#include "maps/MapServices.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// Both keys are optional: with no card shown and no folder selected the result is {}. A private
// card that the current model may not see is named by its id with an error, and its record is not
// looked up here.
QString appGetActiveCard(const ToolContext& ctx, const QJsonObject&) {
    QJsonObject o;
    if (const auto cardID = ctx.activeCardID()) {
        o.insert(QStringLiteral("card_id"), *cardID);
        if (withheld(ctx, *cardID)) {
            o.insert(QStringLiteral("error"), QStringLiteral("private-card-cloud-blocked"));
        } else if (const auto card = findCard(ctx, *cardID)) {
            o.insert(QStringLiteral("folder_id"), card->folderID);
        }
    }
    // Comes last because insert replaces an existing key: with a card of folder "a" shown while
    // folder "b" is selected, folder_id is "b".
    if (const auto folderID = ctx.activeFolderID()) o.insert(QStringLiteral("folder_id"), *folderID);
    return AppMCPServer::jsonString(o);
}

// One location request on the caller's thread (the source's signals arrive through its
// event loop), bounded by the manager's retries and deadline, then the reverse geocoder.
QCoro::Task<QString> appCurrentLocation(Context ctx, QJsonObject) {
    // Deleted from the event loop: the request may end inside the manager's own signal.
    std::unique_ptr<LocationManager, void (*)(LocationManager*)> manager(
        new LocationManager(ctx->seams.location ? ctx->seams.location() : LocationManager::Options{}),
        [](LocationManager* m) { m->deleteLater(); });
    // A failed location request leaves the coroutine as an exception, since only the geocoding
    // below is caught. The manager lives in the coroutine's frame, so it outlasts this suspension.
    const GeoCoordinate at = co_await manager->currentLocation();
    const MapServices services(ctx->mapSettings());
    QStringList parts;
    try {
        const QList<Placemark> found = co_await services.reverseGeocode(at);
        if (!found.isEmpty()) {
            const Placemark& p = found.first();
            // Goes from the narrowest part to the widest and skips those that are not set: a name
            // "Pier 3" and a country "Norway" alone give "Pier 3, Norway".
            for (const auto* part : {&p.name, &p.locality, &p.administrativeArea, &p.country})
                if (*part) parts << **part;
        }
    } catch (const std::exception&) {
        // No address: the coordinates name the place.
    }
    QJsonObject o;
    o.insert(QStringLiteral("lat"), at.latitude);
    o.insert(QStringLiteral("lon"), at.longitude);
    // The coordinates stand in for the address when the lookup failed, found nothing, or found a
    // place with no part set.
    o.insert(QStringLiteral("address"), parts.isEmpty() ? numberText(at.latitude) + QStringLiteral(", ") +
                                                              numberText(at.longitude)
                                                        : parts.join(QStringLiteral(", ")));
    co_return AppMCPServer::jsonString(o);
}

// A trashed card is refused like an unknown one. The "ok" means that the request was handed on,
// not that the card is already on screen, as the callback returns without waiting for the user
// interface.
QString appSelectCard(const ToolContext& ctx, const QJsonObject& args) {
    const QString cardID = requireStrings(args, {"card_id"}, QStringLiteral("card_id")).at(0);
    const auto card = findCard(ctx, cardID);
    if (!card || card->deletedAt) cardNotFound(cardID);
    if (ctx.callbacks.selectCard) ctx.callbacks.selectCard(cardID);
    return QStringLiteral("ok");
}

// Answers "ok" even when no notify callback is set; the text is then dropped.
QString appNotify(const ToolContext& ctx, const QJsonObject& args) {
    const QString text = requireStrings(args, {"text"}, QStringLiteral("text")).at(0);
    if (ctx.callbacks.notify) ctx.callbacks.notify(text);
    return QStringLiteral("ok");
}

}  // namespace

// A function pointer carries no default arguments, so each call through `s` must pass the required
// list, even when it is empty.
void registerAppTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(tool(QStringLiteral("app.get_active_card"),
                             QStringLiteral("Return the card_id and folder_id currently shown in the UI (may be null)."),
                             s({}, {}), ctx, appGetActiveCard));
    // The lambda is no coroutine itself: it moves the context and arguments into the by-value
    // parameters of appCurrentLocation, whose frame then owns them across each suspension.
    server.registerTool(asyncTool(
        QStringLiteral("app.current_location"),
        QStringLiteral(
            "Get the user's current physical location as latitude/longitude plus a human-readable address. Call this "
            "FIRST whenever the user mentions \"my location\", \"where I am\", \"near me\", \"around here\", "
            "\"nearby\", \"the weather here\", \"places around me\", \"closest\", \"local\", or any geo-relative "
            "phrasing. Always call this before map.* or web search tools when the question involves the user's "
            "surroundings. Returns {lat, lon, address}. The system may prompt for Location Services authorization the "
            "first time it's called."),
        s({}, {}), ctx, [](Context c, QJsonObject a) { return appCurrentLocation(std::move(c), std::move(a)); }));
    server.registerTool(tool(QStringLiteral("app.select_card"),
                             QStringLiteral("Switch the main view to display a specific card."),
                             s({{"card_id", F::String}}, {"card_id"}), ctx, appSelectCard));
    server.registerTool(tool(QStringLiteral("app.notify"), QStringLiteral("Show a brief notification message in the app."),
                             s({{"text", F::String}}, {"text"}), ctx, appNotify));
}

}  // namespace qn::tools
