/*
 * Passes the path to the XLSX converter and returns its CSV.
 */
#include "app/store/SpreadsheetImport.h"

#include "export/XLSXConverter.h"

namespace qn {

QString spreadsheetCSV(const QString& path) { return XLSXConverter::convert(path); }

}  // namespace qn
