/*
 * Shows the installed servers and the catalog, and keeps the list in step with its file. Showing
 * the tab asks for a read; a change from a sheet or a remove button alters servers_ in memory,
 * queues a copy for writing and redraws without waiting for the disk. One coroutine, runJobs(),
 * does the queued reads and writes one at a time on a worker and returns to the tab to update its
 * widgets. canWrite() gates every change, and redraw() must follow whatever alters servers_,
 * problem_ or the load flags, since rows and buttons are set from them there.
 */
#include "ui/catalog/MCPServersSettingsTab.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/catalog/ServerListRules.h"
#include "app/store/AppStore.h"
#include "app/store/GuideService.h"
#include "config/Config.h"
#include "core/Background.h"
#include "core/Error.h"
#include "core/UserWrites.h"
#include "mcp/ExternalMCPHost.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/catalog/CatalogCard.h"
#include "ui/catalog/CatalogEntrySetupSheet.h"
#include "ui/catalog/InstalledServerRow.h"
#include "ui/catalog/MCPServerFormSheet.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

namespace {

QPushButton* headerButton(const QString& text, Symbol symbol, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(styleFont(TextStyle::caption));
    const int side = QFontMetrics(button->font()).height();
    // The icon is drawn in the palette's text colour as it is at this moment, and as tall as a
    // line of the button's font.
    button->setIcon(QIcon(pixmap(symbol, side, button->palette().color(QPalette::ButtonText), button->devicePixelRatioF())));
    button->setIconSize(QSize(side, side));
    button->setAutoDefault(false);
    return button;
}


}  // namespace

MCPServersSettingsTab::WizardFactory& MCPServersSettingsTab::googleWorkspaceWizardFactory() {
    // One factory is shared by the whole program and handed out by reference, so a caller sets it
    // by assigning to the result. It starts empty, which openCatalogEntry() checks for.
    static WizardFactory factory;
    return factory;
}

MCPServersSettingsTab::MCPServersSettingsTab(AppStore& store, QWidget* parent)
    : MCPServersSettingsTab(store, Options{}, parent) {}

MCPServersSettingsTab::MCPServersSettingsTab(AppStore& store, Options options, QWidget* parent)
    : QScrollArea(parent), store_(store), configDir_(options.configDir) {
    setObjectName(QStringLiteral("mcpServersSettingsTab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    build();
    // Without a host there is nothing to follow, and refreshHeader() keeps "Reload" disabled.
    if (ExternalMCPHost* host = store_.externalMCPHost()) {
        connect(host, &ExternalMCPHost::isLoadingChanged, this, [this] { refreshHeader(); });
    }
    // Nothing has been read yet, so this first drawing has no rows and leaves changes disabled.
    // The read starts in showEvent().
    redraw();
}

MCPServersSettingsTab::~MCPServersSettingsTab() = default;

void MCPServersSettingsTab::build() {
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("serversContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(px(16), px(16), px(16), px(16));
    column->setSpacing(px(20));
    column->addLayout(buildInstalled(content));
    column->addLayout(buildCatalog(content));
    column->addStretch(1);
    setWidget(content);
}

// "Installed": the header, a problem reading the list, the servers, the restart hint,
// and the panel shown while there are none.
QVBoxLayout* MCPServersSettingsTab::buildInstalled(QWidget* content) {
    auto* installed = new QVBoxLayout;
    installed->setSpacing(px(8));
    installed->setContentsMargins(0, px(4), 0, 0);
    installed->addLayout(buildInstalledHeader(content));

    problemLabel_ = captionLabel(QString(), Tone::red, TextStyle::caption, content);
    problemLabel_->setObjectName(QStringLiteral("listProblem"));
    // The text can carry parts of a file or path; as plain text, a "<" in it is shown and not
    // taken for markup.
    problemLabel_->setTextFormat(Qt::PlainText);
    problemLabel_->setWordWrap(true);
    problemLabel_->hide();
    installed->addWidget(problemLabel_);

    const QColor panelFill = withOpacity(color(ColorRole::secondaryLabel), 0.07);
    listPanel_ = new RoundedPanel(content);
    listPanel_->setObjectName(QStringLiteral("serverList"));
    listPanel_->setColors(panelFill);
    listLayout_ = new QVBoxLayout(listPanel_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    installed->addWidget(listPanel_);
    restartHint_ = captionLabel(QStringLiteral("Restart app to connect new servers"), Tone::tertiary,
                                TextStyle::caption, content);
    restartHint_->setObjectName(QStringLiteral("restartHint"));
    installed->addWidget(restartHint_);
    installed->addWidget(buildEmptyPanel(content, panelFill));
    return installed;
}

// "Installed", the saved mark or the save error, the busy spinner, "Reload", "Custom".
QHBoxLayout* MCPServersSettingsTab::buildInstalledHeader(QWidget* content) {
    auto* header = new QHBoxLayout;
    header->setSpacing(px(6));
    auto* title = textLabel(QStringLiteral("Installed"), TextStyle::headline, ColorRole::label, content, QFont::DemiBold);
    header->addWidget(title);
    header->addStretch(1);
    saved_ = new SavedMark(content);
    saved_->setFadeMs(timings().listChangeMs);
    header->addWidget(saved_);
    saveError_ = captionLabel(QString(), Tone::red, TextStyle::caption, content);
    saveError_->setObjectName(QStringLiteral("saveError"));
    // The header stays one line high however long the error is; runJobs() also puts the text in
    // the tooltip.
    saveError_->setWordWrap(false);
    saveError_->setTextFormat(Qt::PlainText);
    saveError_->hide();
    header->addWidget(saveError_, 0, Qt::AlignVCenter);
    busy_ = new Spinner(12, content);
    busy_->setObjectName(QStringLiteral("busyIndicator"));
    busy_->setToolTip(QStringLiteral("Connecting to MCP servers…"));
    busy_->hide();
    header->addWidget(busy_, 0, Qt::AlignVCenter);
    reload_ = headerButton(QStringLiteral("Reload"), Symbol::arrowClockwise, QStringLiteral("reloadButton"), content);
    reload_->setToolTip(QStringLiteral("Reconnect all MCP servers without restarting"));
    connect(reload_, &QPushButton::clicked, this, &MCPServersSettingsTab::reconnect);
    header->addWidget(reload_);
    custom_ = headerButton(QStringLiteral("Custom"), Symbol::plus, QStringLiteral("customButton"), content);
    connect(custom_, &QPushButton::clicked, this, [this] { openCustomForm(); });
    header->addWidget(custom_);
    return header;
}

// "No servers installed".
QWidget* MCPServersSettingsTab::buildEmptyPanel(QWidget* content, const QColor& panelFill) {
    emptyPanel_ = new RoundedPanel(content);
    emptyPanel_->setObjectName(QStringLiteral("emptyServers"));
    emptyPanel_->setColors(panelFill);
    auto* emptyRow = new QHBoxLayout(emptyPanel_);
    emptyRow->setContentsMargins(px(12), px(12), px(12), px(12));
    emptyRow->setSpacing(px(10));
    const QFont callout = styleFont(TextStyle::callout);
    emptyRow->addWidget(symbolLabel(Symbol::serverRack, points(QFontMetrics(callout).height()),
                                    color(ColorRole::tertiaryLabel), emptyPanel_));
    auto* emptyText = textLabel(QStringLiteral("No servers installed — add one from the catalog below"),
                                TextStyle::callout, ColorRole::secondaryLabel, emptyPanel_);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setWordWrap(true);
    emptyRow->addWidget(emptyText, 1);
    return emptyPanel_;
}

// "Catalog": three columns of tiles; a tile installs its server unless it is installed.
QVBoxLayout* MCPServersSettingsTab::buildCatalog(QWidget* content) {
    auto* catalog = new QVBoxLayout;
    catalog->setSpacing(px(8));
    catalog->addWidget(textLabel(QStringLiteral("Catalog"), TextStyle::headline, ColorRole::label, content,
                                 QFont::DemiBold));
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(px(10));
    grid_->setVerticalSpacing(px(10));
    const QList<CatalogEntry>& entries = CatalogEntry::all();
    for (int i = 0; i < entries.size(); ++i) {
        auto* card = new CatalogCard(entries.at(i), false, content);
        connect(card, &CatalogCard::clicked, this, [this, card] {
            // Both conditions are checked at the click, against the list as it is then, not as it
            // was when the card was made.
            if (isCatalogEntryInstalled(card->entry(), servers_) || !canWrite()) return;
            openCatalogEntry(card->entry());
        });
        // Cards fill the grid row by row: the fifth one, i = 4, lands in row 1, column 1.
        grid_->addWidget(card, i / 3, i % 3);
        cards_.append(card);
    }
    for (int c = 0; c < 3; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, px(10));
    }
    catalog->addLayout(grid_);
    return catalog;
}

// A requested read blocks changes as well, because its result replaces servers_ whole and would
// wipe out a change made in the meantime. A problem blocks them because writing a partly read list
// would lose the rest of the file.
bool MCPServersSettingsTab::canWrite() const { return loaded_ && !loadRequested_ && problem_.isEmpty(); }

void MCPServersSettingsTab::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; those do not read the file again.
    if (!event->spontaneous()) reloadList();
}

void MCPServersSettingsTab::reloadList() {
    // Set before redraw(), so that the buttons are disabled while the read is waiting. If a job is
    // already running, pump() does nothing and the running loop picks up this flag.
    loadRequested_ = true;
    redraw();
    pump();
}

void MCPServersSettingsTab::reconnect() {
    ExternalMCPHost* host = store_.externalMCPHost();
    if (!host || host->isLoading()) return;
    host->reload();
}

void MCPServersSettingsTab::redraw(bool animated) {
    rebuildRows(animated);
    const bool writable = canWrite();
    for (CatalogCard* card : std::as_const(cards_)) {
        card->setInstalled(isCatalogEntryInstalled(card->entry(), servers_));
        // Write access decides the enabled state only for cards that can still be installed.
        if (!card->isInstalled()) card->setEnabled(writable);
    }
    problemLabel_->setText(problem_);
    problemLabel_->setVisible(!problem_.isEmpty());
    refreshHeader();
}

void MCPServersSettingsTab::rebuildRows(bool animated) {
    // rows_ holds dividers as well as servers, so only the server rows are counted: three servers
    // make five widgets. This count and the height below must be taken before the old rows are
    // removed.
    const int oldCount = int(std::count_if(rows_.cbegin(), rows_.cend(),
                                           [](QWidget* w) { return qobject_cast<InstalledServerRow*>(w); }));
    const int oldHeight = listPanel_->isVisible() ? listPanel_->height() : 0;
    // A row may be the sender of the click that got here: it goes once the event ends.
    for (QWidget* w : std::as_const(rows_)) {
        listLayout_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    rows_.clear();
    const bool writable = canWrite();
    for (int i = 0; i < servers_.size(); ++i) {
        const MCPServerConfig& server = servers_.at(i);
        if (i > 0) {
            // Dividers start 32 points in, under the names.
            auto* holder = new QWidget(listPanel_);
            auto* holderRow = new QHBoxLayout(holder);
            holderRow->setContentsMargins(px(32), 0, 0, 0);
            holderRow->addWidget(separatorLine(holder));
            listLayout_->addWidget(holder);
            rows_.append(holder);
        }
        // The callbacks capture the index by value. It stays right because each change of servers_
        // is followed by a redraw that replaces all the rows.
        auto* row = new InstalledServerRow(
            server, [this, i] { openEditForm(i); }, [this, i] { removeServer(i); }, listPanel_);
        row->setEditable(writable);
        listLayout_->addWidget(row);
        rows_.append(row);
    }
    const bool any = !servers_.isEmpty();
    listPanel_->setVisible(any);
    // Rows added to a shown panel would wait for the event loop to appear: a list read
    // or written is on screen (and counted by whoever looks) as soon as it is rebuilt.
    if (listPanel_->isVisible()) {
        for (QWidget* w : std::as_const(rows_)) w->show();
    }
    restartHint_->setVisible(any);
    // A file that could not be read is not an empty list: the problem text says so.
    emptyPanel_->setVisible(!any && problem_.isEmpty());
    // The height eases only when the number of servers changed and some remain. Removing the last
    // one hides the panel at once, and an edit keeps the count.
    if (animated && any && oldCount != int(servers_.size()) && isVisible()) animateListHeight(oldHeight);
}

void MCPServersSettingsTab::animateListHeight(int from) {
    const int ms = timings().listChangeMs;
    if (!listResize_) {
        // The animation moves the panel's maximum height, a cap on the layout, not the height
        // itself. The object is made once and reused for later changes.
        listResize_ = new QPropertyAnimation(listPanel_, "maximumHeight", this);
        listResize_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(listResize_, &QPropertyAnimation::finished, listPanel_,
                [panel = listPanel_] { panel->setMaximumHeight(QWIDGETSIZE_MAX); });
    }
    // stop() does not emit finished(), so the cap left by an interrupted run has to be lifted by
    // hand on the next line. The early return below then also leaves the panel uncapped.
    listResize_->stop();
    listPanel_->setMaximumHeight(QWIDGETSIZE_MAX);
    const int to = listPanel_->sizeHint().height();
    if (ms <= 0 || from == to) return;
    listResize_->setDuration(ms);
    listResize_->setStartValue(from);
    listResize_->setEndValue(to);
    // The cap is set to the old height before the start, so the panel is not seen at its new
    // height first. Going from 80 to 120, it starts at 80 and grows.
    listPanel_->setMaximumHeight(from);
    listResize_->start();
}

void MCPServersSettingsTab::refreshHeader() {
    ExternalMCPHost* host = store_.externalMCPHost();
    const bool hostLoading = host && host->isLoading();
    busy_->setVisible(hostLoading);
    // A reload cannot be asked for while one is under way; the host's isLoadingChanged signal
    // brings the button back.
    reload_->setEnabled(host && !hostLoading);
    custom_->setEnabled(canWrite());
}

std::optional<QString> MCPServersSettingsTab::appendServer(const MCPServerConfig& server) {
    // With an unreadable file the refusal is the problem text itself; otherwise the list is still
    // waiting for its read.
    if (!canWrite()) return problem_.isEmpty() ? QStringLiteral("The server list is still being read.") : problem_;
    // The qn:: prefix is needed, because the member of the same name hides the free function. A
    // refusal returns before anything is written or redrawn.
    if (std::optional<QString> refusal = qn::appendServer(servers_, server)) return refusal;
    persist();
    redraw(true);
    // The card is created as soon as the change is accepted, without waiting for the write to end.
    // Servers that demoCardFor() has no card for skip this.
    if (const std::optional<DemoCard> card = demoCardFor(server.name))
        store_.guide().createDemoCard(card->title, card->body, QStringLiteral("root"));
    return std::nullopt;
}

std::optional<QString> MCPServersSettingsTab::replaceServer(const QString& originalName,
                                                            const MCPServerConfig& edited) {
    if (!canWrite()) return problem_.isEmpty() ? QStringLiteral("The server list is still being read.") : problem_;
    // The server is looked up by the name it had when the form opened, since the list may have
    // been read again while the form was up.
    if (std::optional<QString> refusal = qn::replaceServer(servers_, originalName, edited)) {
        // An empty answer: the server is gone from the list; nothing to change.
        if (refusal->isEmpty()) return std::nullopt;
        return refusal;
    }
    persist();
    redraw();
    return std::nullopt;
}

void MCPServersSettingsTab::removeServer(int index) {
    // Bounds are checked because the index comes from the caller, and a row's callback holds the
    // one it was built with.
    if (!canWrite() || index < 0 || index >= servers_.size()) return;
    servers_.removeAt(index);
    persist();
    redraw(true);
}

void MCPServersSettingsTab::persist() {
    // A newer list replaces one that is still waiting. If two changes arrive during a write, only
    // the list with both is written next, which is enough because the file is written whole.
    pendingWrite_ = servers_;
    pump();
}

void MCPServersSettingsTab::pump() {
    // At most one runJobs() is alive. While it runs, setting pendingWrite_ or loadRequested_ is
    // enough, because its loop checks both before it ends.
    if (running_ || (!pendingWrite_ && !loadRequested_)) return;
    running_ = true;
    runJobs();
}

QCoro::Task<void> MCPServersSettingsTab::runJobs() {
    // The tab can be destroyed while a worker is busy, so self is checked after each co_await
    // before any member is used.
    QPointer<MCPServersSettingsTab> self(this);
    const QString dir = configDir_;
    for (;;) {
        // Writes go before reads, so a read asked for after a change finds that change in the
        // file.
        if (pendingWrite_) {
            const QList<MCPServerConfig> list = *pendingWrite_;
            // Emptied before the wait: a change made during the write fills it again and the next
            // round of the loop writes it.
            pendingWrite_.reset();
            // The worker gets its own copies of the list and the directory and does not touch the
            // tab. An empty result means success.
            auto write = [list, dir]() -> QString {
                try {
                    saveMCPServers(list, dir.isEmpty() ? Config::configDir() : dir);
                    return {};
                } catch (const std::exception& e) {
                    const QString text = errorText(e);
                    // An exception without a text still needs a message here, or the failure would
                    // pass for a success.
                    return text.isEmpty() ? QStringLiteral("\"mcp.toml\" could not be written") : text;
                }
            };
            // Under way until the file is written or failed: the program's end waits for it.
            UserWrites::Entry underWay = UserWrites::enter(QStringLiteral("the server list"));
            auto task = inBackground(std::move(write));
            const QString error = co_await std::move(task);
            // Comes before the check of self, so the write is reported as ended even when the tab
            // is gone.
            underWay.leave();
            if (!self) co_return;
            if (error.isEmpty()) {
                saveError_->hide();
                saved_->flash();
            } else {
                // The saved mark and the error share the header, so showing one hides the other.
                saved_->hide();
                saveError_->setText(QStringLiteral("Error: ") + error);
                saveError_->setToolTip(saveError_->text());
                saveError_->show();
            }
            Q_EMIT listWritten(error);
        } else if (loadRequested_) {
            auto read = [dir] { return loadServerList(dir.isEmpty() ? Config::configDir() : dir); };
            auto task = inBackground(std::move(read));
            ServerListLoad load = co_await std::move(task);
            if (!self) co_return;
            // Asked again meanwhile: read once more before showing anything.
            if (pendingWrite_) continue;
            // The flag is cleared, and the list, problem and loaded_ are set, before redraw(),
            // which asks canWrite(). With the flag still set, the rows and buttons would stay
            // disabled.
            loadRequested_ = false;
            servers_ = std::move(load.servers);
            problem_ = std::move(load.problem);
            loaded_ = true;
            redraw();
            Q_EMIT listLoaded();
        } else {
            break;
        }
    }
    // There is no co_await between the loop's last check and this line, so on this thread no
    // request can slip in between and be left waiting.
    running_ = false;
}

QDialog* MCPServersSettingsTab::present(QDialog* sheet) {
    // A wizard factory may return null, and that is passed on to the caller.
    if (!sheet) return nullptr;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // open() returns at once and the sheet reports back through its action. The returned pointer
    // is good only until the sheet closes, as it then deletes itself.
    sheet->open();
    return sheet;
}

QDialog* MCPServersSettingsTab::openCustomForm() {
    if (!canWrite()) return nullptr;
    QPointer<MCPServersSettingsTab> self(this);
    InstallAction save = [self](const MCPServerConfig& server) -> std::optional<QString> {
        // If the tab is gone, the answer is the same as for an accepted change, so the sheet gets
        // no refusal to show.
        if (!self) return std::nullopt;
        return self->appendServer(server);
    };
    return present(new MCPServerFormSheet(QStringLiteral("Custom Server"), std::nullopt, std::move(save), this));
}

QDialog* MCPServersSettingsTab::openEditForm(int index) {
    if (!canWrite() || index < 0 || index >= servers_.size()) return nullptr;
    // This is a copy, as a later read can replace servers_. The save action keeps the old name, so
    // renaming "files" to "docs" still calls replaceServer() with "files" as the entry to change.
    const MCPServerConfig existing = servers_.at(index);
    QPointer<MCPServersSettingsTab> self(this);
    InstallAction save = [self, original = existing.name](const MCPServerConfig& edited) -> std::optional<QString> {
        if (!self) return std::nullopt;
        return self->replaceServer(original, edited);
    };
    return present(
        new MCPServerFormSheet(QStringLiteral("Edit ") + existing.name, existing, std::move(save), this));
}

QDialog* MCPServersSettingsTab::openCatalogEntry(const CatalogEntry& entry) {
    if (!canWrite() || isCatalogEntryInstalled(entry, servers_)) return nullptr;
    QPointer<MCPServersSettingsTab> self(this);
    InstallAction install = [self](const MCPServerConfig& server) -> std::optional<QString> {
        if (!self) return std::nullopt;
        return self->appendServer(server);
    };
    if (entry.isGoogleWorkspace) {
        const WizardFactory& factory = googleWorkspaceWizardFactory();
        // An empty std::function throws when called, so a missing wizard is caught here and
        // nothing opens.
        if (!factory) return nullptr;
        return present(factory(std::move(install), this));
    }
    return present(new CatalogEntrySetupSheet(entry, std::move(install), this));
}

}  // namespace qn::ui
