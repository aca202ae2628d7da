#include "app/store/SpreadsheetImport.h"

#include "core/Error.h"

namespace qn {

QString spreadsheetCSV(const QString&) {
    throw Error(QStringLiteral("Spreadsheets can't be read by this build."));
}

}  // namespace qn
