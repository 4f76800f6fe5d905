/*
 * A packet-log window. FormLink hands each trace to addTrace, which drops it unless recording is
 * on, the pause button is up and the identifier passes the filter list. addTrace then trims the
 * oldest rows so the log fits its viewport and appends one row built by debugRow, coloured by
 * direction. g_recording is shared by every instance: showEvent sets it, the destructor clears it,
 * and the static recording() reads it. The delegate recolours selected rows from the direction
 * flag that addTrace stores in column 0.
 */
#include "configurator/ui/FormDebug.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "configurator/link/debug_rows.h"

namespace kl40 {

namespace {

// Process-wide rather than per window: it is false until some FormDebug is shown, and the
// destructor of any FormDebug resets it.
bool g_recording = false;

// Direction images: a red arrow to the left for a received packet, a blue one to the right for
// a sent one.
QIcon directionIcon(bool received) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(received ? Qt::red : Qt::blue);
    p.setPen(Qt::NoPen);
    QPolygon arrow = received ? QPolygon({QPoint(2, 8), QPoint(10, 2), QPoint(10, 14)})
                              : QPolygon({QPoint(14, 8), QPoint(6, 2), QPoint(6, 14)});
    p.drawPolygon(arrow);
    p.drawRect(received ? QRect(9, 6, 6, 4) : QRect(1, 6, 6, 4));
    return QIcon(pm);
}

// A selected row shows white text on its direction's colour (red received, blue sent).
class DirectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Column 0's UserRole holds the received flag stored by addTrace, so every cell of a row
        // gets the same highlight colour.
        const bool received = index.siblingAtColumn(0).data(Qt::UserRole).toBool();
        option->palette.setColor(QPalette::Highlight, received ? Qt::red : Qt::blue);
        option->palette.setColor(QPalette::HighlightedText, Qt::white);
    }
};

}  // namespace

FormDebug::FormDebug(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("TF_TELVOR_Debug_");
    setWindowTitle(QStringLiteral("Отладка"));
    setMinimumWidth(650);

    auto* top = new QWidget(this);
    top->setFixedHeight(75);
    auto* tl = new QHBoxLayout(top);
    ident_ = new QLineEdit(top);
    ident_->setObjectName("E_GPRS_Ident_");
    // '>' upper-cases the input, each 'H' needs a hex digit, and ";0" shows blanks as '0'. Because
    // of this, displayText always has the dashed form that addFilter compares against.
    ident_->setInputMask(">HHHH-HHHH-HHHH;0");
    ident_->setText("000000000000");
    add_ = new QPushButton(QStringLiteral("Добавить =>>"), top);
    remove_ = new QPushButton(QStringLiteral("Удалить <<="), top);
    idents_ = new QListWidget(top);
    idents_->setObjectName("LB_IDENTS_");
    idents_->setSortingEnabled(true);
    clear_ = new QPushButton(QStringLiteral("Очистить"), top);
    pause_ = new QPushButton(QStringLiteral("Пауза"), top);
    pause_->setCheckable(true);
    for (QWidget* w : std::initializer_list<QWidget*>{ident_, add_, remove_, idents_, clear_, pause_}) tl->addWidget(w);

    log_ = new QTreeWidget(this);
    log_->setObjectName("LV_LOG_");
    log_->setRootIsDecorated(false);
    log_->setSelectionBehavior(QAbstractItemView::SelectRows);
    log_->header()->setSectionsClickable(false);
    QStringList captions;
    for (const auto& c : link::kDebugColumns) captions << QString::fromUtf8(c.caption);
    log_->setHeaderLabels(captions);
    for (int i = 0; i < link::kDebugColumnCount; ++i) {
        log_->setColumnWidth(i, link::kDebugColumns[static_cast<std::size_t>(i)].width);
        // Columns whose width in kDebugColumns is 0 are hidden rather than shown zero wide.
        log_->setColumnHidden(i, link::kDebugColumns[static_cast<std::size_t>(i)].width == 0);
    }
    // Unselected rows: coloured text on white; selected: white text on the row's colour.
    log_->setStyleSheet("QTreeView { background: white; }");
    log_->setItemDelegate(new DirectionDelegate(log_));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(top);
    lay->addWidget(log_, 1);

    connect(add_, &QPushButton::clicked, this, &FormDebug::addFilter);
    connect(remove_, &QPushButton::clicked, this, &FormDebug::removeFilter);
    connect(clear_, &QPushButton::clicked, log_, &QTreeWidget::clear);
    connect(log_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ident_->setText(item->text(link::kColId)); });
    resize(1100, 400);
}

FormDebug::~FormDebug() { g_recording = false; }

bool FormDebug::recording() { return g_recording; }

void FormDebug::showEvent(QShowEvent* e) {
    g_recording = true;
    // Remove is offered only while the filter list has entries.
    remove_->setEnabled(idents_->count() > 0);
    QWidget::showEvent(e);
}

int FormDebug::visibleRows() const {
    // A row is taken as the font height plus 4 pixels. The max() keeps both the divisor and the
    // result at least 1.
    const int rowHeight = std::max(1, log_->fontMetrics().height() + 4);
    return std::max(1, log_->viewport()->height() / rowHeight);
}

void FormDebug::addTrace(const link::T_TELVOR_MessageDebug& m) {
    if (!g_recording || pause_->isChecked()) return;
    std::vector<std::string> filter;
    for (int i = 0; i < idents_->count(); ++i) filter.push_back(idents_->item(i)->text().toStdString());
    if (!link::passesFilter(m.id, filter)) return;
    // Drops the oldest rows until the count is below visibleRows() - 1. With 10 visible rows the
    // log keeps at most 8 rows, and 9 after the append. With a single visible row the log is
    // emptied before each add.
    while (log_->topLevelItemCount() > 0 && log_->topLevelItemCount() >= visibleRows() - 1)
        delete log_->takeTopLevelItem(0);
    const link::DebugRow row =
        link::debugRow(m, QTime::currentTime().toString("hh:mm:ss.zzz").toStdString());
    auto* item = new QTreeWidgetItem;
    for (int i = 0; i < link::kDebugColumnCount; ++i)
        if (row.present[static_cast<std::size_t>(i)]) item->setText(i, QString::fromStdString(row.cells[static_cast<std::size_t>(i)]));
    item->setIcon(link::kColDirection, directionIcon(row.received));
    item->setTextAlignment(link::kColDirection, Qt::AlignCenter);
    const QColor colour = row.received ? Qt::red : Qt::blue;
    for (int i = 0; i < link::kDebugColumnCount; ++i) item->setForeground(i, colour);
    // Read back by DirectionDelegate to choose the selection colour.
    item->setData(0, Qt::UserRole, row.received);
    log_->addTopLevelItem(item);
}

void FormDebug::addFilter() {
    const QString text = ident_->displayText();
    // The stored text keeps the dashed display form, with blanks shown as '0'. A text of nothing
    // but zero digits is ignored, and so is one already in the list.
    if (text == "0000-0000-0000" || !idents_->findItems(text, Qt::MatchExactly).isEmpty()) return;
    idents_->addItem(text);
    remove_->setEnabled(true);
    // Makes the first entry current when none is, so Remove has a row to act on.
    if (!idents_->currentItem()) idents_->setCurrentRow(0);
}

void FormDebug::removeFilter() {
    const int row = idents_->currentRow();
    if (row < 0) return;
    delete idents_->takeItem(row);
    // The current row stays at the same position, or moves to the new last entry when the last one
    // was removed.
    if (idents_->count() > 0) idents_->setCurrentRow(std::min(row, idents_->count() - 1));
    remove_->setEnabled(idents_->count() > 0);
}

}  // namespace kl40
