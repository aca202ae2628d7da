#pragma once

#include <QString>

// The interface of the module "qn-pdf" (loaded with core/LoadableModule.h).
namespace qn::pdfmodule {

inline constexpr char kName[] = "qn-pdf";

// "qn_pdf_text": the text layer of the PDF file at `path` (local 8-bit encoding) into
// `text`: every page that has some, in page order, joined by two line feeds. False when
// the file cannot be opened as a PDF or is locked with a password.
inline constexpr char kTextSymbol[] = "qn_pdf_text";
using TextFunction = bool (*)(const char* path, QString* text);

}  // namespace qn::pdfmodule
