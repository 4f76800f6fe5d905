/*
 * The link dialog joins a T_TELVOR_Connect, built with the address of queue_, to a LinkFlow that
 * holds the workflow state. Button handlers forward to the flow and then call refresh(), which
 * copies the flow's state into the widgets and starts or stops the command timer that ticks the
 * flow. The queue's wake-up hook schedules drain() on the GUI thread. drain() handles log and
 * trace notifications itself and passes every other notification to the flow. runModal opens the
 * link, runs the dialog loop and closes the link; closeLink drains whatever is still queued.
 */
#include "configurator/ui/FormLink.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>

#include "configurator/ui/FormDebug.h"
#include "configurator/ui/library_settings.h"

namespace kl40 {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QTreeWidget* paramList(QWidget* parent, const char* name) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение")});
    list->setColumnWidth(0, 150);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    return list;
}

}  // namespace

// Each slot index is a byte offset divided by 4, so offset 88 is slot 22 and offset 116 is slot
// 29. Slots not assigned here keep the values from defaultLinkSettings().
LinkSettings linkSettingsOf(const LibrarySettings& s) {
    LinkSettings r = link::defaultLinkSettings();
    r.slot[88 / 4] = s.openGprs;
    r.slot[92 / 4] = s.toSendDG2Gprs;
    r.slot[96 / 4] = s.toRetrySendDG2Gprs;
    r.slot[100 / 4] = s.countRetrySendDG2Gprs;
    r.slot[104 / 4] = s.toWaitKvitCmdGprs;
    r.slot[108 / 4] = s.toWaitSendDAfterIn;
    r.slot[112 / 4] = s.countRetryReciveGprs;
    r.slot[116 / 4] = s.countNoGoodTimeTagGprs;
    return r;
}

// queue_ is declared before connect_, so it is already constructed when connect_ receives its
// address. flow_ needs connect_ and is created in the body.
FormLink::FormLink(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), connect_(&queue_) {
    setObjectName("TF_TELVORLink");
    setWindowTitle(QStringLiteral("Соединение с конвертором KL40-E"));
    // Routes the flow's error and confirmation requests to the configurator's Dialogs, converting
    // the UTF-8 std::string texts to QString.
    link::LinkDialogs sink{
        [this](const std::string& t, const std::string& x) { dialogs_.errorGeneral(q(t), q(x), false, true); },
        [this](const std::string& t, const std::string& x) { dialogs_.confirm(q(t), q(x), false); }};
    flow_ = std::make_unique<link::LinkFlow>(connect_, sink);
    // A child of this dialog, so it is destroyed with it, but it opens as its own top-level
    // window.
    debug_ = new FormDebug(this);

    auto* grid = new QGridLayout(this);
    findId_ = new QTreeWidget(this);
    findId_->setObjectName("LV_FindID");
    findId_->setHeaderLabels({QStringLiteral("Идентификатор")});
    findId_->setHeaderHidden(true);
    findId_->setRootIsDecorated(false);
    findId_->setSelectionBehavior(QAbstractItemView::SelectRows);
    importId_ = new QPushButton(QStringLiteral("<<<   Загрузить ID  <<<"), this);
    importId_->setObjectName("B_ImportID");
    currentId_ = new QLabel(QStringLiteral("0000-0000-0000"), this);
    currentId_->setObjectName("ST_CurrentID");
    currentId_->setAlignment(Qt::AlignCenter);
    currentId_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    currentId_->setAutoFillBackground(true);
    newKey_ = new QPushButton(QStringLiteral("Новый"), this);
    newKey_->setObjectName("B_NewKey");
    defKey_ = new QPushButton(QStringLiteral("Сброс"), this);
    defKey_->setObjectName("B_DefKey");
    newParam_ = paramList(this, "LV_NewParam");
    tempParam_ = paramList(this, "LV_TempParam");
    saveTemp_ = new QPushButton(QStringLiteral("Сохранить считанные параметры"), this);
    saveTemp_->setObjectName("B_SaveTempParam");
    setTemp_ = new QPushButton(QStringLiteral("Передать параметры в прибор"), this);
    setTemp_->setObjectName("B_SetTempParam");
    exit_ = new QPushButton(QStringLiteral("Выход"), this);
    exit_->setObjectName("B_Exit");
    auto* debugLabel = new QPushButton(QStringLiteral("отладка..."), this);
    debugLabel->setObjectName("L_Debug");
    debugLabel->setFlat(true);

    progressPanel_ = new QWidget(this);
    progressPanel_->setObjectName("P_ProgressSetParam");
    auto* pl = new QVBoxLayout(progressPanel_);
    pl->addWidget(new QLabel(QStringLiteral("Выполняется передача параметров, не выключайте конвертор"), progressPanel_));
    progress_ = new QProgressBar(progressPanel_);
    progress_->setObjectName("PB_SetParam");
    // The bar's value comes from flow_->progress() in refresh(), within 1..5.
    progress_->setRange(1, 5);
    progress_->setTextVisible(false);
    pl->addWidget(progress_);

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    // memo_ and commands_ collect log lines and command texts but are never shown by this dialog.
    memo_->hide();
    commands_ = new QPlainTextEdit(this);
    commands_->setObjectName("M_Comm");
    commands_->hide();

    auto* idBox = new QVBoxLayout;
    idBox->addWidget(findId_, 1);
    idBox->addWidget(importId_);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel(QStringLiteral("Ключ:"), this));
    keyRow->addWidget(newKey_);
    keyRow->addWidget(defKey_);
    auto* left = new QVBoxLayout;
    left->addWidget(currentId_);
    left->addLayout(keyRow);
    left->addWidget(new QLabel(QStringLiteral("Новые параметры:"), this));
    left->addWidget(newParam_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Текущие параметры:"), this));
    right->addWidget(tempParam_, 1);
    grid->addLayout(idBox, 0, 0);
    grid->addLayout(left, 0, 1);
    grid->addLayout(right, 0, 2);
    grid->addWidget(progressPanel_, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(debugLabel);
    buttons->addStretch(1);
    buttons->addWidget(saveTemp_);
    buttons->addWidget(setTemp_);
    buttons->addWidget(exit_);
    grid->addLayout(buttons, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    resize(980, 460);

    command_.setInterval(link::kCommandTickMs);
    // Each tick advances the flow and redraws. refresh() itself starts and stops this timer from
    // flow_->timerRunning().
    connect(&command_, &QTimer::timeout, this, [this] {
        flow_->tick();
        refresh();
    });
    // Posted from the library's threads; drained here, on the GUI thread.
    queue_.setWakeUp([this] { QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection); });

    connect(exit_, &QPushButton::clicked, this, &QDialog::accept);
    connect(debugLabel, &QPushButton::clicked, this, [this] { debug_->show(); debug_->raise(); });
    connect(newKey_, &QPushButton::clicked, this, [this] { flow_->newKey(); refresh(); });
    connect(defKey_, &QPushButton::clicked, this, [this] { flow_->defaultKey(); refresh(); });
    // Saving the read parameters also closes the dialog with an accepted result.
    connect(saveTemp_, &QPushButton::clicked, this, [this] { flow_->saveRead(); refresh(); accept(); });
    connect(setTemp_, &QPushButton::clicked, this, [this] { flow_->startTransfer(); refresh(); });
    auto import = [this] {
        if (auto* item = findId_->currentItem()) {
            flow_->importId(item->text(0).toStdString());
            refresh();
        }
    };
    connect(importId_, &QPushButton::clicked, this, import);
    connect(findId_, &QTreeWidget::itemDoubleClicked, this, import);
    connect(findId_, &QTreeWidget::itemSelectionChanged, this,
            [this] { importId_->setEnabled(flow_->actionsEnabled() && findId_->currentItem() && findId_->currentItem()->isSelected()); });
    setStyleSheet("QTreeWidget:focus { background: yellow; }");
}

FormLink::~FormLink() {
    // Clears the hook first, so later posts from library threads no longer schedule a drain on
    // this object.
    queue_.setWakeUp({});
    command_.stop();
}

void FormLink::setLibraryPath(const QString& path) { connect_.setLibraryPath(path.toStdString()); }

void FormLink::prepareLink(const LibrarySettings& settings, const T_DEVICE_CommandMX3& set) {
    flow_->prepare(linkSettingsOf(settings), portListText(settings.ports).toStdString(), set);
    refresh();
}

void FormLink::runModal() {
    openLink();
    // The link stays open for exactly the length of the modal loop; closeLink runs after exec()
    // returns, however the dialog was closed.
    QDialog::exec();
    closeLink();
}

int FormLink::linkResult() const { return flow_->resultCode(); }

void FormLink::fetchParameters(T_DEVICE_CommandMX3& set) const { set.Assign(flow_->newSet()); }

void FormLink::openLink() {
    findId_->clear();
    // Counts how many of the flow's commandTexts have been appended to commands_; refresh()
    // continues from this index.
    commandsShown_ = 0;
    flow_->open();
    exit_->setFocus();
    refresh();
}

void FormLink::closeLink() {
    // Stops the timer before closing, so no tick reaches the flow after close(). The final drain
    // then handles notifications posted up to and during the close.
    command_.stop();
    flow_->close();
    drain();
}

void FormLink::drain() {
    // Uses takeAll rather than waitAndTakeAll because this runs on the GUI thread and must not
    // block.
    for (const link::Notification& n : queue_.takeAll()) handle(n);
    refresh();
}

void FormLink::handle(const link::Notification& n) {
    if (n.code == link::WM_TELVOR_LOG) {
        // Relies on each code carrying its matching object. On a mismatch, std::get throws
        // std::bad_variant_access.
        memo_->appendPlainText(q(std::get<link::T_TELVOR_MessageDebugPrint>(n.object).text));
        return;
    }
    if (n.code == link::WM_TELVOR_DEBUG_Func) {
        const auto& m = std::get<link::T_TELVOR_MessageDebug>(n.object);
        // Gives lines like "hh:mm:ss.zzz:=<id> <ip>:<port> <<==<length>". Direction 1, meaning
        // received, shows "<<==" and anything else shows "==>>".
        memo_->appendPlainText(QTime::currentTime().toString("hh:mm:ss.zzz") + ":=" + q(m.id) + " " + q(m.ip) + ":" +
                               QString::number(m.port) + " " + (m.direction == 1 ? "<<==" : "==>>") +
                               QString::number(m.length));
        debug_->addTrace(m);
        return;
    }
    flow_->handle(n);
    // Once a data notification has given the flow a read parameter set, focus moves to the
    // transfer button.
    if (n.code == link::WM_TELVOR_DATA && flow_->readSet()) setTemp_->setFocus();
}

void FormLink::fillRows(QTreeWidget* list, const T_DEVICE_CommandMX3* set) {
    // Both lists are rebuilt from scratch on every refresh. The read list receives a null set
    // until parameters have been read.
    const auto rows = link::parameterRows(set);
    list->clear();
    for (const auto& [name, value] : rows) list->addTopLevelItem(new QTreeWidgetItem({q(name), q(value)}));
}

void FormLink::refresh() {
    const link::LinkFlow& f = *flow_;
    currentId_->setText(q(f.currentIdText()));
    QPalette pal = currentId_->palette();
    // Indexed by idColour(): 0 is pale yellow, 1 green and 2 red. The enum must stay within these
    // three values.
    const QColor colours[] = {QColor(0xFF, 0xFF, 0x96), QColor(0x00, 0x80, 0x00), QColor(0xFF, 0x00, 0x00)};
    pal.setColor(QPalette::Window, colours[static_cast<int>(f.idColour())]);
    currentId_->setPalette(pal);
    fillRows(newParam_, &f.newSet());
    fillRows(tempParam_, f.readSet());
    for (QPushButton* b : {newKey_, defKey_, saveTemp_, setTemp_}) b->setEnabled(f.actionsEnabled());
    // The loop above enabled all four buttons alike; saving the read parameters also needs a read
    // set.
    saveTemp_->setEnabled(f.actionsEnabled() && f.readSet());
    importId_->setEnabled(f.actionsEnabled() && !f.foundIds().empty() && findId_->currentItem());
    progressPanel_->setVisible(f.progressVisible());
    progress_->setValue(f.progress());
    // Adds newly found identifiers. When nothing is selected, all items are selected and the list
    // takes focus, so the first identifier found is ready to import.
    for (const std::string& id : f.foundIds()) {
        if (findId_->findItems(q(id), Qt::MatchExactly).isEmpty()) {
            findId_->addTopLevelItem(new QTreeWidgetItem({q(id)}));
            if (findId_->selectedItems().isEmpty()) {
                findId_->selectAll();
                findId_->setFocus();
            }
        }
    }
    // Walks backwards, so removing an identifier the flow no longer reports does not shift indexes
    // not yet visited.
    for (int i = findId_->topLevelItemCount() - 1; i >= 0; --i) {
        const std::string text = findId_->topLevelItem(i)->text(0).toStdString();
        if (std::find(f.foundIds().begin(), f.foundIds().end(), text) == f.foundIds().end()) delete findId_->takeTopLevelItem(i);
    }
    // Appends only the command texts added since the last refresh.
    for (; commandsShown_ < f.commandTexts().size(); ++commandsShown_) commands_->appendPlainText(q(f.commandTexts()[commandsShown_]));
    // Makes the timer follow the flow's state: started when the flow wants ticks, stopped
    // otherwise.
    if (f.timerRunning() && !command_.isActive()) command_.start();
    if (!f.timerRunning()) command_.stop();
}

}  // namespace kl40
