#pragma once

#include <QDialog>
#include <QString>

#include "spells/SpellTier.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The raw TOML editor of one spell tier file, opened from the dialog pane's breadcrumb.
// Every show reloads the file (or shows the seed of a fresh tier, writing nothing);
// "Save" stores the text unchanged after the store's TOML check. The file is read and
// written off the main thread; the status line reports the outcome. A save raises the
// store's model revision, so what shows the model in use follows the tier at once.
class SpellEditorSheet : public QDialog {
    Q_OBJECT
public:
    SpellEditorSheet(AppStore& store, const SpellTier& tier, const QString& tierLabel, QWidget* parent = nullptr);

    const SpellTier& tier() const { return tier_; }
    QString statusMessage() const { return statusMessage_; }
    bool statusIsError() const { return statusIsError_; }
    // What a Save would write now.
    QString fileText() const;
    QPlainTextEdit* editor() const { return editor_; }
    // True while a reload or save is under way.
    bool isBusy() const { return busy_; }

public Q_SLOTS:
    void reload();
    void save();

Q_SIGNALS:
    // A reload or save has finished and the status line shows its outcome.
    void operationFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QString tierFilePath() const;
    QWidget* buildHintRow();
    QWidget* buildStatusRow();
    QWidget* buildEditor();
    QWidget* buildFooter();
    void connectActions();
    void setStatus(const QString& message, bool isError);
    void clearStatusAfterDelay();
    void setBusy(bool busy);

    AppStore& store_;
    SpellTier tier_;
    QString tierLabel_;
    QString statusMessage_;
    bool statusIsError_ = false;
    bool crlf_ = false;
    bool busy_ = false;

    QLabel* path_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace qn::ui
