#pragma once

#include <QString>

namespace qn {

// The text layer of a PDF file: the text of every page that has some, in page order,
// joined by two line feeds. Empty when the file cannot be opened as a PDF (or is
// locked with a password). Reads the file and loads the PDF module on first use: call it
// off the main thread. Throws ModuleUnavailableError when that module cannot be loaded.
QString extractPDFText(const QString& path);

}  // namespace qn
