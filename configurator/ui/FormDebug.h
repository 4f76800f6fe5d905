// The debug window "Отладка": the packets exchanged with the registered device, one row each,
// split into the fields of the packet layout, with an identifier filter and a pause.
#pragma once

#include <QWidget>

#include "configurator/link/telvor_messages.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace kl40 {

class FormDebug : public QWidget {
    Q_OBJECT
public:
    explicit FormDebug(QWidget* parent = nullptr);
    ~FormDebug() override;

    // A packet trace; recorded only once the window was shown and while "Пауза" is up.
    void addTrace(const link::T_TELVOR_MessageDebug& m);
    static bool recording();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void addFilter();
    void removeFilter();
    int visibleRows() const;

    QTreeWidget* log_;
    QListWidget* idents_;
    QLineEdit* ident_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* clear_;
    QPushButton* pause_;
};

}  // namespace kl40
