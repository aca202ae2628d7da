#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace qn::ui {

// The top pane of the card area while a folder is selected: the folder symbol, the
// folder's name and a hint that the dialog below works in this folder.
class FolderPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit FolderPlaceholderView(const QString& name, QWidget* parent = nullptr);
    void setName(const QString& name);
    QString name() const;

private:
    QLabel* name_;
};

}  // namespace qn::ui
