#pragma once

#include <QDialog>
#include <optional>

#include "ui/catalog/InstallAction.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qn::ui {

// The frame the server sheets share: a header with the title and "Cancel", a scrolling
// body of grouped sections, and a footer with the refusal text (red) and the one action
// button. The sheet has a fixed size in points.
class ServerSheet : public QDialog {
    Q_OBJECT
public:
    ServerSheet(const QString& title, const QString& actionText, double widthPoints, double heightPoints,
                InstallAction action, QWidget* parent);

    QPushButton* actionButton() const { return action_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The refusal the last action met; empty when none (or after an edit).
    QString refusalText() const;
    // What the action still needs; empty when it can run.
    QString missingText() const;

protected:
    // Where the subclass puts its sections.
    QVBoxLayout* body() const { return body_; }
    // The record the action hands over.
    virtual MCPServerConfig result() const = 0;
    // What the action still needs, as one line shown beside it; empty turns the action
    // button on. An edit also clears a shown refusal.
    void setMissing(const QString& missing);

private:
    QHBoxLayout* buildHeader(const QString& title);
    QScrollArea* buildBody();
    QHBoxLayout* buildFooter(const QString& actionText);
    void act();

    InstallAction onAction_;
    QVBoxLayout* body_ = nullptr;
    QLabel* refusal_ = nullptr;
    QLabel* missing_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace qn::ui
