// The link window "Соединение с конвертором KL40-E": binds its controls to the link workflow and
// drains the link's notifications on the GUI thread.
#pragma once

#include <QDialog>
#include <QTimer>

#include <memory>

#include "configurator/link/link_flow.h"
#include "configurator/ui/dialogs.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace kl40 {

class FormDebug;

class FormLink : public QDialog {
    Q_OBJECT
public:
    FormLink(Dialogs& dialogs, QWidget* parent = nullptr);
    ~FormLink() override;

    void prepareLink(const LibrarySettings& settings, const T_DEVICE_CommandMX3& set);
    // Opens the link, shows the window modally, closes the link.
    void runModal();
    int linkResult() const;
    void fetchParameters(T_DEVICE_CommandMX3& set) const;

    // Opening and closing without the modal loop (tests and pictures drive the window this way).
    void openLink();
    void closeLink();
    link::LinkFlow& flow() { return *flow_; }
    FormDebug* debugWindow() { return debug_; }
    // Library file to load instead of the platform search.
    void setLibraryPath(const QString& path);

private:
    void drain();
    void handle(const link::Notification& n);
    void refresh();
    void fillRows(QTreeWidget* list, const T_DEVICE_CommandMX3* set);

    Dialogs& dialogs_;
    link::NotificationQueue queue_;
    link::T_TELVOR_Connect connect_;
    std::unique_ptr<link::LinkFlow> flow_;
    QTimer command_;
    FormDebug* debug_;
    QTreeWidget* findId_;
    QTreeWidget* newParam_;
    QTreeWidget* tempParam_;
    QLabel* currentId_;
    QWidget* progressPanel_;
    QProgressBar* progress_;
    QPlainTextEdit* memo_;
    QPlainTextEdit* commands_;
    QPushButton* newKey_;
    QPushButton* defKey_;
    QPushButton* saveTemp_;
    QPushButton* setTemp_;
    QPushButton* importId_;
    QPushButton* exit_;
    std::size_t commandsShown_ = 0;
};

// The link window as the main window's flow sees it.
class FormLinkWindow : public LinkWindow {
public:
    explicit FormLinkWindow(FormLink& form) : form_(form) {}
    void prepareLink(const LibrarySettings& settings, const T_DEVICE_CommandMX3& set) override {
        form_.prepareLink(settings, set);
    }
    void exec() override { form_.runModal(); }
    int linkResult() const override { return form_.linkResult(); }
    void fetchParameters(T_DEVICE_CommandMX3& set) const override { form_.fetchParameters(set); }

private:
    FormLink& form_;
};

// The settings record for the library from the configurator's stored settings.
LinkSettings linkSettingsOf(const LibrarySettings& s);

}  // namespace kl40
