#pragma once

#include <QString>

namespace qn {

// The first worksheet of an .xlsx file as CSV text. Throws qn::Error. Reads the file:
// call it off the main thread.
QString spreadsheetCSV(const QString& path);

}  // namespace qn
