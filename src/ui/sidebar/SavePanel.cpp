/*
 * Asks for a save path through a replaceable function that starts out as a modal QFileDialog.
 */
#include "ui/sidebar/SavePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace qn::ui::sidebar {

QN_SEAM(SavePanel) savePanel() {
    static SavePanel panel = runFileDialog;
    return panel;
}

QString runFileDialog(QWidget* parent, const SavePanelRequest& request) {
    QFileDialog dialog(parent, request.message);
    dialog.setObjectName(QStringLiteral("savePanel"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The Documents location may be unknown or name a folder that does not exist; the home folder
    // stands in then.
    if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
    dialog.setDirectory(start);
    if (request.htmlOnly) {
        dialog.setNameFilter(QStringLiteral("HTML (*.html *.htm)"));
        // Qt appends this to a name typed without a suffix: "notes" comes back as "notes.html".
        dialog.setDefaultSuffix(QStringLiteral("html"));
    }
    // A bare name is taken within the directory set above.
    dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace qn::ui::sidebar
