#include "app/store/PdfText.h"

#include <QFile>
#include <QStringList>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

namespace qn {

QString extractPDFText(const QString& path) {
    const std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
    if (!doc || doc->is_locked()) return {};
    QStringList pages;
    for (int i = 0; i < doc->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // The page's text ends with a line break and a form feed; neither is the page's.
        while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
        if (text.trimmed().isEmpty()) continue;
        pages.append(text);
    }
    return pages.join(QStringLiteral("\n\n"));
}

}  // namespace qn
