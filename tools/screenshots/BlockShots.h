#pragma once

#include <QString>

class QApplication;

namespace qn::shots {

// Pictures of the map, map-search, log and drawing views and of the "Add Map", "Ingest
// URL" and drawing sheets, light and dark, over a notebook of their own, with tiles,
// directions, geocoding and web pages served from 127.0.0.1. Returns false when a
// picture is blank or cannot be written.
bool shootBlockViews(QApplication& app, const QString& out);

// Points the map services at a closed loopback port unless the caller chose others, so
// that no picture asks a public service.
void keepMapServicesLocal();

}  // namespace qn::shots
