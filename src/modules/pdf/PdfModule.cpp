#include "modules/pdf/PdfModule.h"

#include <QStringList>
#include <QtGlobal>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

extern "C" Q_DECL_EXPORT bool qn_pdf_text(const char* path, QString* text) {
    const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) return false;
    QStringList pages;
    for (int i = 0; i < doc->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        QString pageText = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // The page's text ends with a line break and a form feed; neither is the page's.
        while (!pageText.isEmpty() && pageText.back().isSpace()) pageText.chop(1);
        if (pageText.trimmed().isEmpty()) continue;
        pages.append(pageText);
    }
    *text = pages.join(QStringLiteral("\n\n"));
    return true;
}

// Checks the declared type against the definition.
[[maybe_unused]] static constexpr qn::pdfmodule::TextFunction kCheck = &qn_pdf_text;
