/*
 * Gets the text function from the PDF module by symbol name and hands it the path in the file
 * system's own encoding.
 */
#include "app/store/PdfText.h"

#include <QFile>

#include "core/LoadableModule.h"
#include "modules/pdf/PdfModule.h"

namespace qn {

QString extractPDFText(const QString& path) {
    const auto text = modules::function<pdfmodule::TextFunction>(
        QString::fromLatin1(pdfmodule::kName), pdfmodule::kTextSymbol, QStringLiteral("PDF import"));
    QString out;
    if (!text(QFile::encodeName(path).constData(), &out)) return {};
    return out;
}

}  // namespace qn
