// The real windows driven with QTest: the message windows, the main window with its pages and
// file list, the settings dialog and the folder tree. Setting KL40_UI_SHOTS to a folder saves a
// screenshot of every window shown.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "configurator/ui/FormConfig.h"
#include "configurator/ui/FormError.h"
#include "configurator/ui/FormMain.h"
#include "configurator/ui/FormOk.h"
#include "configurator/ui/FormPathTree.h"
#include "configurator/ui/field_widgets.h"
#include "configurator/ui/file_list.h"
#include "configurator/ui/main_flow.h"
#include "configurator/ui/qt_dialogs.h"
#include "configurator/ui/settings_store.h"
#include "tests/ui/fakes.h"
#include "tests/ui/qt_test_folder.h"

namespace kl40 {
namespace {

using test::Asked;
using test::ScriptedDialogs;

// Saves a picture only when KL40_UI_SHOTS names a folder and a widget is given; otherwise it
// returns at once. The folder is created on demand, and each picture is written as "<name>.png"
// from the widget's current rendering.
void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("KL40_UI_SHOTS");
    if (dir.isEmpty() || !w)
        return;
    // mkpath succeeds when the folder already exists, so several shots can share one folder
    // without an existence check.
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + ".png"));
}

// Runs `act` inside the next modal loop, then returns that loop's result.
// A dialog the test left open is closed with -1, so that a failing check cannot hang the run.
int runModal(QDialog& d, std::function<void()> act)
{
    // A zero-delay single shot only fires once an event loop runs, so it is posted before exec()
    // and then runs inside the dialog's own modal loop. The checks in `act` therefore see the
    // dialog while it is shown. Using the dialog as the context object drops the call if the
    // dialog is destroyed first.
    QTimer::singleShot(0, &d, [act, &d] {
        act();
        // When `act` has already closed the dialog, its result is kept. Otherwise exec() would
        // never return, so the dialog is ended with -1.
        if (d.isVisible())
            d.done(-1);
    });
    // Blocks until done() is called, either by the action under test or by the fallback above.
    return d.exec();
}

// Closes whatever modal window a failed check left open.
struct ModalCloser {
    // Runs on every exit from the enclosing scope, including the early return of a failed ASSERT
    // inside a timer lambda. qobject_cast gives null when no modal window is active or it is not a
    // QDialog, and then nothing is closed.
    ~ModalCloser()
    {
        if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            m->done(-1);
    }
};

// A key pressed where the window's focus is.
void pressKey(QWidget* window, Qt::Key key)
{
    // Keys go to the focused child so that Return and Escape reach the focused button or the
    // dialog's default handling the way a user's keystroke would. The window itself is used when
    // nothing in it has focus.
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, key);
}

// ---------------------------------------------------------------- message windows

TEST(ErrorWindow, FormsButtonsFocusAndResults)
{
    // One window serves every case, so each case starts from the state the previous one left. The
    // "validation without default right after continue only" case relies on this: it checks that
    // setValidation hides the Continue button that the previous setGeneral made visible.
    FormError w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Выявлена ошибка:"));
    EXPECT_EQ(w.continueButton()->text(), QStringLiteral("Продолжить"));
    EXPECT_EQ(w.correctButton()->text(), QStringLiteral("Исправить"));
    EXPECT_EQ(w.defaultButton()->text(), QStringLiteral("Установить \"по-умолчанию\""));
    EXPECT_TRUE(w.correctButton()->isDefault());

    // `set` configures the window, and cont/correct/def are the expected visibilities of the three
    // buttons. `focus` is the widget expected to hold focus once shown, `act` is how the window is
    // closed, and `result` is the expected exec() value.
    struct Case {
        const char* name;
        std::function<void()> set;
        bool cont, correct, def;
        QPushButton* focus;
        std::function<void()> act;
        int result;
    } cases[] = {
        {"file error, Escape", [&] { w.setGeneral(QStringLiteral("Ошибка открытия файла"), QStringLiteral("Проверьте наличие файла"), true, false); },
         false, true, false, w.correctButton(), [&] { pressKey(&w, Qt::Key_Escape); }, kResultCorrect},
        {"file error, click", [&] { w.setGeneral("m", "r", true, false); }, false, true, false,
         w.correctButton(), [&] { QTest::mouseClick(w.correctButton(), Qt::LeftButton); }, kResultCorrect},
        {"file error, Enter", [&] { w.setGeneral("m", "r", true, false); }, false, true, false,
         w.correctButton(), [&] { pressKey(&w, Qt::Key_Return); }, kResultCorrect},
        {"continue only", [&] { w.setGeneral("m", "r", false, true); }, true, false, false, w.continueButton(),
         [&] { QTest::mouseClick(w.continueButton(), Qt::LeftButton); }, kResultContinue},
        {"continue only, Escape", [&] { w.setGeneral("m", "r", false, true); }, true, false, false,
         w.continueButton(), [&] { pressKey(&w, Qt::Key_Escape); }, kResultClosed},
        {"both, frame closed", [&] { w.setGeneral("m", "r", true, true); }, true, true, false, w.correctButton(),
         [&] { w.close(); }, kResultClosed},
        {"validation without default right after continue only",
         [&] { w.setGeneral("m", "r", false, true); w.setValidation("m", "r", false); }, false, true, false,
         w.correctButton(), [&] { pressKey(&w, Qt::Key_Escape); }, kResultCorrect},
        {"validation with default", [&] { w.setValidation("m", "r", true); }, false, true, true,
         w.correctButton(), [&] { QTest::mouseClick(w.defaultButton(), Qt::LeftButton); }, kResultContinue},
        {"validation with default, Escape", [&] { w.setValidation("m", "r", true); }, false, true, true,
         w.correctButton(), [&] { pressKey(&w, Qt::Key_Escape); }, kResultCorrect},
    };
    // Numbers the screenshots error-1 … error-9 in case order.
    int n = 0;
    for (const Case& c : cases) {
        // Tags every failure inside the loop with the case name, since all cases share the same
        // checks.
        SCOPED_TRACE(c.name);
        c.set();
        // Visibility and focus only mean something while the window is up, so they are checked
        // inside the modal loop before the closing action.
        const int r = runModal(w, [&] {
            EXPECT_EQ(w.continueButton()->isVisible(), c.cont);
            EXPECT_EQ(w.correctButton()->isVisible(), c.correct);
            EXPECT_EQ(w.defaultButton()->isVisible(), c.def);
            EXPECT_EQ(w.focusWidget(), c.focus);
            shot(&w, QStringLiteral("error-%1").arg(++n));
            c.act();
        });
        // For example, "continue only, Escape" expects kResultClosed, not kResultContinue, even
        // though Continue is the only button shown.
        EXPECT_EQ(r, c.result);
    }
}

TEST(ConfirmWindow, WithAndWithoutQuestion)
{
    // The owner is shown at a known place and size so that the centring check can compare the
    // dialog's frame centre with the owner's.
    QWidget owner;
    owner.resize(800, 600);
    owner.move(100, 50);
    owner.show();
    FormOk w(&owner);
    // FormOk has no title of its own; the message text carries the content.
    EXPECT_TRUE(w.windowTitle().isEmpty());

    // The last argument false means no question is asked, so only the Continue button is shown.
    w.set(QStringLiteral("Операция выполнена"), QStringLiteral("Конфигурация сохранена"), false);
    int r = runModal(w, [&] {
        EXPECT_TRUE(w.continueButton()->isVisible());
        EXPECT_FALSE(w.refuseButton()->isVisible());
        // Centred alone.
        const int centre = w.continueButton()->geometry().center().x();
        // A 3-pixel tolerance absorbs layout rounding when the single button is centred in the
        // window.
        EXPECT_NEAR(centre, w.width() / 2, 3);
        EXPECT_NEAR(w.frameGeometry().center().x(), owner.frameGeometry().center().x(), 3);
        EXPECT_EQ(w.message(), QStringLiteral("Операция выполнена"));
        shot(&w, "confirm-success");
        pressKey(&w, Qt::Key_Escape);
    });
    // Escape closes the window without confirming, even when Continue is the only button.
    EXPECT_EQ(r, kResultClosed);
    // With no question, Return confirms.
    r = runModal(w, [&] { pressKey(&w, Qt::Key_Return); });
    EXPECT_EQ(r, kResultContinue);

    // With the flag set, the Refuse button appears and becomes the default button.
    w.set(QStringLiteral("Вы хотите \"сбросить\" настройки в значение \"по-умолчанию\"?"),
          QStringLiteral("(все введённые значения параметров будут потеряны)"), true);
    r = runModal(w, [&] {
        EXPECT_TRUE(w.refuseButton()->isVisible());
        EXPECT_TRUE(w.refuseButton()->isDefault());
        // Continue is laid out entirely to the left of Refuse.
        EXPECT_LT(w.continueButton()->geometry().right(), w.refuseButton()->geometry().left());
        shot(&w, "confirm-question");
        pressKey(&w, Qt::Key_Escape);
    });
    EXPECT_EQ(r, kResultClosed);
    r = runModal(w, [&] { pressKey(&w, Qt::Key_Return); });
    EXPECT_EQ(r, kResultClosed);  // the default button is "Отказаться"
    r = runModal(w, [&] { QTest::mouseClick(w.continueButton(), Qt::LeftButton); });
    EXPECT_EQ(r, kResultContinue);
    // Closing the frame counts as closed, like Escape.
    r = runModal(w, [&] { w.close(); });
    EXPECT_EQ(r, kResultClosed);
}

// ---------------------------------------------------------------- main window

const char* const kFile =
    "KL40-KL40 soft v.2.0\r\n"
    "ip1-000,000,000,000.0\r\n"
    "gd-20.40\r\n"
    "gt-07.100\r\n"
    "gi-0123456789AB\r\n";

// Messages go to the real windows; file names come from a queue.
class WindowDialogs final : public Dialogs {
public:
    // Message windows are delegated to the real Qt dialogs so that they appear as modal windows.
    // `shown` counts each one, which lets a test prove that no success window followed an error.
    QtDialogs real;
    // File names are handed out in queue order, one per open or save request.
    std::deque<QString> files;
    int shown = 0;
    // Each override counts first and then delegates, so the count includes windows closed by a
    // test's timer lambda.
    int errorGeneral(const QString& m, const QString& r, bool c, bool k) override
    {
        ++shown;
        return real.errorGeneral(m, r, c, k);
    }
    int errorValidation(const QString& m, const QString& r, bool d) override
    {
        ++shown;
        return real.errorValidation(m, r, d);
    }
    int confirm(const QString& m, const QString& r, bool a) override
    {
        ++shown;
        return real.confirm(m, r, a);
    }
    QString openFileName(const FileDialogRequest&) override { return take(); }
    QString saveFileName(const FileDialogRequest&) override { return take(); }
    // Printing and the settings editor are not exercised here; both report false without showing
    // anything.
    bool print(const QString&, const std::function<void(PrintCanvas&)>&) override { return false; }
    bool editSettings(LibrarySettings&, NamingSettings&) override { return false; }
    // An empty queue yields an empty name, which the flow receives as if no file were chosen.
    QString take()
    {
        if (files.empty())
            return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

// The base class makes a fresh "ui_window" folder the current folder for each test, so the flow's
// folder and any relative files resolve inside it.
class MainWindowTest : public test::QtTestFolder {
protected:
    MainWindowTest() : QtTestFolder("ui_window") {}
    // The window is built on *flow, so it is destroyed first. Both are gone before the base class
    // restores the previous folder and cleans up.
    void TearDown() override
    {
        window.reset();
        flow.reset();
        QtTestFolder::TearDown();
    }
    // Each call builds a new flow and window on the fixture's store and dialogs, or on the given
    // dialogs. The folder is passed with a trailing slash. The window is exposed before start() so
    // that starting, with an empty name meaning defaults, acts on a visible window.
    void open(const QString& file = QString(), Dialogs* d = nullptr)
    {
        flow = std::make_unique<MainFlow>(store, d ? *d : dialogs, folder() + "/");
        window = std::make_unique<FormMain>(*flow);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        flow->start(file);
    }
    // Looks up a widget by object name; a missing name is reported as a non-fatal failure carrying
    // that name.
    template <class T = QWidget>
    T* child(const char* name) const
    {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The line edit is reached through the window's own field map rather than by object name.
    QLineEdit* field(FieldId id) const { return window->edit(id); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // Clears the text with a real Delete key and retypes it keystroke by keystroke, so that input
    // masks and filters act as they do for a user. The cursor is put at 0 first so that masked
    // fields such as addresses fill from their first group.
    void retype(QLineEdit* e, const QString& text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        e->setCursorPosition(0);
        QTest::keyClicks(e, text);
    }
    // Queues the target path for the save dialog and clicks Save. It returns whether a file now
    // exists at that path, which is false when validation stops the save.
    bool save(const QString& name)
    {
        dialogs.files.push_back(path(name));
        click("BtnSave");
        return QFileInfo::exists(path(name));
    }

    // Settings kept in memory, so no test touches real stored settings.
    MemorySettingsStore store;
    // Records each question the flow asks and returns queued answers from `answers`.
    ScriptedDialogs dialogs;
    std::unique_ptr<MainFlow> flow;
    std::unique_ptr<FormMain> window;
};

// With no file, the window starts from defaults. DHCP is on, so the IP field and its label are
// disabled and show zeros.
TEST_F(MainWindowTest, StartsWithDefaultsAndNamedControls)
{
    open();
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Конфигуратор конвертора KL40 v.2.2.1.0")));
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("=>   ")));
    EXPECT_TRUE(child<QRadioButton>("RB_LAN_DHCP")->isChecked());
    EXPECT_FALSE(field(FieldId::E_LAN_IP)->isEnabled());
    EXPECT_FALSE(child<QLabel>("L_LAN_IP")->isEnabled());
    EXPECT_EQ(field(FieldId::E_LAN_IP)->displayText(), "000.000.000.000");
    EXPECT_EQ(field(FieldId::E_LAN_Port)->text(), "10001");
    EXPECT_EQ(field(FieldId::E_MX3_Port3)->text(), "10001");
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "15");
    EXPECT_EQ(field(FieldId::E_MX3_Duty2)->text(), "30");
    EXPECT_EQ(field(FieldId::E_MX3_Answer)->text(), "5");
    EXPECT_EQ(field(FieldId::E_MX3_NoAnswer)->text(), "2");
    EXPECT_EQ(field(FieldId::E_MX3_Ident)->displayText(), "0000-0000-0000");
    EXPECT_EQ(field(FieldId::E_MX3_Key_1)->displayText(), "00-00-00-00-00-00-00-00");
    EXPECT_FALSE(child<QPushButton>("BtnLink")->isEnabled());
    EXPECT_FALSE(child<QTreeView>("ListFileConfig")->isVisible());
    EXPECT_TRUE(child<QTabWidget>("PC_Main")->isVisible());
    // Each name is looked up only for existence; child() reports any that is missing.
    for (const char* n : {"Tab_LAN", "Tab_MX3", "BtnOpen", "BtnSave", "BtnPrint", "BtnDefault", "BtnConfig",
                          "B_MX3_Ident_Generate", "B_MX3_Key_Generate", "B_MX3_Key_Clear", "RB_LAN_StaticIP",
                          "UD_MX3_Duty1", "UD_MX3_NoAnswer"})
        child(n);

    // Every labelled field is its label's buddy.
    struct Buddy {
        const char* label;
        FieldId field;
        const char* text;
    } buddies[] = {
        {"L_LAN_IP", FieldId::E_LAN_IP, "IP-адрес"},
        {"L_LAN_Mask", FieldId::E_LAN_Mask, "Маска сети"},
        {"L_LAN_GateWay", FieldId::E_LAN_GateWay, "Шлюз"},
        {"L_LAN_Port", FieldId::E_LAN_Port, "Порт для отправки пакетов :"},
        {"L_MX3_Server2", FieldId::E_MX3_Server2, "Сервер №2:"},
        {"L_MX3_Port2", FieldId::E_MX3_Port2, "порт :"},
        {"L_MX3_Ident", FieldId::E_MX3_Ident, "Идентификатор    :"},
        {"L_MX3_Key", FieldId::E_MX3_Key_1, "Ключ шифрации  :"},
    };
    // Checks three links per field: the label text, the label's buddy, and the accessible name,
    // which must equal the label text.
    for (const Buddy& b : buddies) {
        auto* l = child<QLabel>(b.label);
        EXPECT_EQ(l->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(l->buddy(), window->fieldWidget(b.field)) << b.label;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(window->fieldWidget(b.field));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(b.text)) << b.label;
    }
    shot(window.get(), "main-network");
    // Index 1 is the protocol page holding the MX3 fields.
    child<QTabWidget>("PC_Main")->setCurrentIndex(1);
    shot(window.get(), "main-protocol");
}

// kFile stores "gt-07.100". The window shows the unanswered limit as 99, and saving writes
// "gt-07.99 ". The port in "ip1-….0" is 0, yet the field shows 10001.
TEST_F(MainWindowTest, UnansweredLimit100IsShownAndSavedAs99)
{
    write("a.ini", kFile);
    open(path("a.ini"));
    EXPECT_TRUE(window->windowTitle().endsWith("a.ini"));
    EXPECT_EQ(field(FieldId::E_MX3_NoAnswer)->text(), "99");
    EXPECT_EQ(field(FieldId::E_LAN_Port)->text(), "10001");
    ASSERT_TRUE(save("b.ini"));
    EXPECT_TRUE(read("b.ini").contains("gt-07.99 "));
    // Exactly one confirmation is recorded: the success message after saving.
    ASSERT_EQ(dialogs.of(Asked::Confirm).size(), 1);
}

// A duty period of 3 is refused at save. Answering Continue puts back the default 15, and the file
// gets "gd-15.30" with the second period 30. Answering Correct stops the save and leaves "3" in
// place.
TEST_F(MainWindowTest, DutyPeriodOf3GetsDefaultOrFocus)
{
    open();
    auto* tabs = child<QTabWidget>("PC_Main");
    retype(field(FieldId::E_MX3_Duty1), "3");
    dialogs.answers = {kResultContinue};
    ASSERT_TRUE(save("d.ini"));
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "15");
    EXPECT_TRUE(read("d.ini").contains("gd-15.30"));

    tabs->setCurrentIndex(0);
    retype(field(FieldId::E_MX3_Duty1), "3");
    // Focus and the page are moved away on purpose, so the following checks show that the flow
    // itself switches to page 1 and focuses the offending field.
    window->fieldWidget(FieldId::RB_LAN_DHCP)->setFocus();
    tabs->setCurrentIndex(0);
    dialogs.answers = {kResultCorrect};
    EXPECT_FALSE(save("e.ini"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(window->focusWidget(), field(FieldId::E_MX3_Duty1));
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "3");
    // flag1 is the recorded "offer default" flag of the validation error, which is set for this
    // field.
    EXPECT_EQ(dialogs.of(Asked::ErrorValidation).back().flag1, true);
}

// Switching to DHCP blanks and disables the address fields. Switching back to static shows the
// addresses typed before.
TEST_F(MainWindowTest, DhcpThenStaticRestoresTypedAddresses)
{
    open();
    QTest::mouseClick(child<QRadioButton>("RB_LAN_StaticIP"), Qt::LeftButton);
    ASSERT_TRUE(field(FieldId::E_LAN_IP)->isEnabled());
    retype(field(FieldId::E_LAN_IP), "192168001010");
    retype(field(FieldId::E_LAN_Mask), "255255255000");
    retype(field(FieldId::E_LAN_GateWay), "192168001001");
    EXPECT_EQ(field(FieldId::E_LAN_IP)->displayText(), "192.168.001.010");
    QTest::mouseClick(child<QRadioButton>("RB_LAN_DHCP"), Qt::LeftButton);
    EXPECT_EQ(field(FieldId::E_LAN_IP)->displayText(), "000.000.000.000");
    EXPECT_FALSE(field(FieldId::E_LAN_Mask)->isEnabled());
    QTest::mouseClick(child<QRadioButton>("RB_LAN_StaticIP"), Qt::LeftButton);
    EXPECT_EQ(field(FieldId::E_LAN_IP)->displayText(), "192.168.001.010");
    EXPECT_EQ(field(FieldId::E_LAN_GateWay)->displayText(), "192.168.001.001");
    ASSERT_TRUE(save("static.ini"));
    // ip3 carries the mask typed above, 255.255.255.000.
    EXPECT_TRUE(read("static.ini").contains("ip3-255,255,255,000 "));
    QTest::mouseClick(child<QRadioButton>("RB_LAN_DHCP"), Qt::LeftButton);
    ASSERT_TRUE(save("dhcp.ini"));
    const QString t = read("dhcp.ini");
    // Under DHCP the saved addresses are all zeros, whatever was typed under static. The port
    // 10001 still follows ip1.
    EXPECT_TRUE(t.contains("ip1-000,000,000,000.10001"));
    EXPECT_TRUE(t.contains("ip2-000,000,000,000 "));
    EXPECT_TRUE(t.contains("ip3-000,000,000,000 "));
}

// Identifier input is upper-cased, and letters outside 0-9/A-F keep their place until the file is
// written. "12gzab" shows as "12GZ-AB…"; unloading drops G and Z, leaving "12AB000000".
TEST_F(MainWindowTest, IdentifierLettersBeyondFDroppedAndPadded)
{
    open();
    QLineEdit* id = field(FieldId::E_MX3_Ident);
    child<QTabWidget>("PC_Main")->setCurrentIndex(1);
    retype(id, "12gzab");
    EXPECT_TRUE(id->displayText().startsWith("12GZ-AB"));  // upper case
    ASSERT_TRUE(save("id.ini"));
    // Leaving the field kept G and Z as positions ("12GZ-AB00-0000"); the unload drops them.
    EXPECT_TRUE(read("id.ini").contains("gi-12AB000000 "));
    // Leaving the field regroups it with zeros.
    retype(id, "ab");
    // Moving focus away triggers the leave-field regrouping: "ab" becomes "AB00-0000-0000".
    field(FieldId::E_MX3_Duty1)->setFocus();
    EXPECT_EQ(id->displayText(), "AB00-0000-0000");
    // Reopening the saved file shows its ten stored digits padded to twelve: "12AB-0000-0000".
    dialogs.files = {path("id.ini")};
    click("BtnOpen");
    EXPECT_EQ(id->displayText(), "12AB-0000-0000");  // padded by the redraw
}

TEST_F(MainWindowTest, ServerPortZeroOnlyWithZeroAddress)
{
    open();
    retype(field(FieldId::E_MX3_Port1), "0");
    ASSERT_TRUE(save("s0.ini"));
    EXPECT_TRUE(read("s0.ini").contains("ip4-000,000,000,000.0 "));
    retype(field(FieldId::E_MX3_Port1), "0");
    retype(field(FieldId::E_MX3_Server1), "010000000001");
    dialogs.answers = {kResultCorrect};
    EXPECT_FALSE(save("s1.ini"));
    EXPECT_EQ(dialogs.of(Asked::ErrorValidation).back().message,
              QStringLiteral("Недопустимый номер порта сервера для приема сообщений."));
    EXPECT_EQ(window->focusWidget(), field(FieldId::E_MX3_Port1));
}

TEST_F(MainWindowTest, AddressGroupsTypedShortMeanWhatTheyShow)
{
    open();
    QTest::mouseClick(child<QRadioButton>("RB_LAN_StaticIP"), Qt::LeftButton);
    retype(field(FieldId::E_LAN_IP), "10.1.22.3");
    retype(field(FieldId::E_MX3_Server1), "1.2.3.4");
    ASSERT_TRUE(save("short.ini"));
    const QString t = read("short.ini");
    EXPECT_TRUE(t.contains("ip1-010,001,022,003.10001")) << t.toStdString();
    EXPECT_TRUE(t.contains("ip4-001,002,003,004.10001")) << t.toStdString();
}

// The port keeps digits only, at most five: "1a2-b3 4567" gives the digits 1234567, cut to
// "12345". Duty1 keeps "999" from "9x99", and the answer field takes two digits, "12" from "123".
TEST_F(MainWindowTest, FieldInputRules)
{
    open();
    QLineEdit* port = field(FieldId::E_LAN_Port);
    retype(port, "1a2-b3 4567");
    EXPECT_EQ(port->text(), "12345");
    retype(field(FieldId::E_MX3_Duty1), "9x99");
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "999");
    retype(field(FieldId::E_MX3_Answer), "123");
    EXPECT_EQ(field(FieldId::E_MX3_Answer)->text(), "12");
    // A click on a label or a spin puts the focus into the field.
    child<QTabWidget>("PC_Main")->setCurrentIndex(0);
    QTest::mouseClick(child<QLabel>("L_LAN_Port"), Qt::LeftButton);
    EXPECT_EQ(window->focusWidget(), port);
    // Focus colours.
    EXPECT_EQ(port->palette().color(QPalette::Base), FocusColour::focusColour());
    QTest::mouseClick(child<QLabel>("L_MX3_Port1"), Qt::LeftButton);
    EXPECT_NE(port->palette().color(QPalette::Base), FocusColour::focusColour());
    child<QTabWidget>("PC_Main")->setCurrentIndex(1);
    auto* spin = child<UpDown>("UD_MX3_Duty1");
    retype(field(FieldId::E_MX3_Duty1), "2");
    // Focus is put elsewhere first, so the following check shows the spin click itself returns
    // focus to the field.
    window->fieldWidget(FieldId::E_MX3_Ident)->setFocus();
    QTest::mouseClick(spin->findChild<QWidget*>("down"), Qt::LeftButton);
    // From 2, one down step gives 1, and a second step stays at 1.
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "1");
    EXPECT_EQ(window->focusWidget(), field(FieldId::E_MX3_Duty1));
    QTest::mouseClick(spin->findChild<QWidget*>("down"), Qt::LeftButton);
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "1");  // the spin's minimum
    retype(field(FieldId::E_MX3_NoAnswer), "99");
    QTest::mouseClick(child<UpDown>("UD_MX3_NoAnswer")->findChild<QWidget*>("up"), Qt::LeftButton);
    // At 99 the up step changes nothing.
    EXPECT_EQ(field(FieldId::E_MX3_NoAnswer)->text(), "99");
}

// Generate fills the identifier with three groups of four hex digits. Clear sets all four keys to
// the same fixed pattern. Generate then gives four keys of eight hex pairs each.
TEST_F(MainWindowTest, GenerationAndClearingButtons)
{
    open();
    child<QTabWidget>("PC_Main")->setCurrentIndex(1);
    const QRegularExpression ident("^[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}$");
    const QRegularExpression pairs("^([0-9A-F]{2}-){7}[0-9A-F]{2}$");
    click("B_MX3_Ident_Generate");
    EXPECT_TRUE(ident.match(field(FieldId::E_MX3_Ident)->displayText()).hasMatch())
        << field(FieldId::E_MX3_Ident)->displayText().toStdString();
    click("B_MX3_Key_Clear");
    for (FieldId k : {FieldId::E_MX3_Key_1, FieldId::E_MX3_Key_2, FieldId::E_MX3_Key_3, FieldId::E_MX3_Key_4})
        EXPECT_EQ(field(k)->displayText(), "3C-5A-3C-5A-3C-5A-3C-5A");
    click("B_MX3_Key_Generate");
    QSet<QString> parts;
    for (FieldId k : {FieldId::E_MX3_Key_1, FieldId::E_MX3_Key_2, FieldId::E_MX3_Key_3, FieldId::E_MX3_Key_4}) {
        EXPECT_TRUE(pairs.match(field(k)->displayText()).hasMatch()) << field(k)->displayText().toStdString();
        parts << field(k)->displayText();
    }
    // Four distinct entries in the set mean no two generated keys are equal.
    EXPECT_EQ(parts.size(), 4);
    // The set gets them at the next unload: saved as 12 and 16 digits.
    const QString id = field(FieldId::E_MX3_Ident)->displayText().remove('-');
    const QString k1 = field(FieldId::E_MX3_Key_1)->displayText().remove('-');
    ASSERT_TRUE(save("gen.ini"));
    EXPECT_TRUE(read("gen.ini").contains("gi-" + id + " "));
    EXPECT_TRUE(read("gen.ini").contains("gk1-" + k1 + " "));
}

// Each page restores the field that last had focus on it when it is shown again.
TEST_F(MainWindowTest, PagesRememberTheirField)
{
    open();
    auto* tabs = child<QTabWidget>("PC_Main");
    tabs->setCurrentIndex(1);
    field(FieldId::E_MX3_Answer)->setFocus();
    tabs->setCurrentIndex(0);
    field(FieldId::E_MX3_Port2)->setFocus();
    tabs->setCurrentIndex(1);
    EXPECT_EQ(window->focusWidget(), field(FieldId::E_MX3_Answer));
    tabs->setCurrentIndex(0);
    EXPECT_EQ(window->focusWidget(), field(FieldId::E_MX3_Port2));
}

// Twelve files device01…device12 are created, with odd numbers ending ".ini" and even ones ".INI".
// Each holds "gi-<i%10>AAABBBBCCC" and "gd-<10+i>.30", so device03 has duty 13 and device10 starts
// with 0.
TEST_F(MainWindowTest, ListModeWithADozenFiles)
{
    ASSERT_TRUE(QDir(folder()).mkpath("cfg"));
    for (int i = 1; i <= 12; ++i)
        write(QStringLiteral("cfg/device%1.%2").arg(i, 2, 10, QChar('0')).arg(i % 2 ? "ini" : "INI"),
              QStringLiteral("gi-%1AAABBBBCCC\r\ngd-%2.30\r\n").arg(i % 10).arg(10 + i).toLatin1());
    open();
    // The naming settings live in the flow, which open() creates, so they can only be set after
    // it.
    flow->naming().listMode = true;
    flow->naming().listPath = path("cfg") + "/";
    click("BtnOpen");
    auto* list = child<QTreeView>("ListFileConfig");
    ASSERT_TRUE(list->isVisible());
    EXPECT_FALSE(child<QTabWidget>("PC_Main")->isVisible());
    EXPECT_FALSE(child<QPushButton>("BtnSave")->isVisible());
    EXPECT_TRUE(child<QPushButton>("BtnListOpen")->isEnabled());
    EXPECT_EQ(list->header()->sectionSize(0), 185);
    EXPECT_EQ(list->header()->sectionSize(1), 780);
    EXPECT_EQ(list->header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(list->header()->sectionResizeMode(1), QHeaderView::Fixed);
    FileListModel& m = flow->fileList();
    ASSERT_EQ(m.rowCount(), 12);
    // The eleven stored digits are padded to twelve in the caption: "1AAABBBBCCC" shows as
    // "1AAA-BBBB-CCC0".
    EXPECT_EQ(m.caption(0), "1AAA-BBBB-CCC0");
    // Captions are filled in by timer ticks. Right after opening, row 9 still shows the pending
    // caption.
    EXPECT_EQ(m.caption(9), kPendingCaption);
    auto* pos = child<QLabel>("L_ListPosition");
    EXPECT_EQ(pos->text(), QStringLiteral("1 из 12"));
    // The position label is red while captions are still being read and returns to its normal
    // colour once the timer stops.
    EXPECT_EQ(pos->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(window->listTimer().isActive());
    EXPECT_EQ(window->listTimer().interval(), 50);
    shot(window.get(), "main-list-reading");
    // The first tick reads row 9 while row 11 is still pending; after the second tick nothing is
    // left and the timer stops.
    window->listTick();
    EXPECT_EQ(m.caption(9), "0AAA-BBBB-CCC0");
    EXPECT_EQ(m.caption(11), kPendingCaption);
    window->listTick();
    EXPECT_FALSE(window->listTimer().isActive());
    EXPECT_NE(pos->palette().color(QPalette::WindowText), QColor(Qt::red));
    // Header clicks: descending, then ascending, with the mark on the clicked column; the
    // selected entry stays selected.
    list->setCurrentIndex(m.index(1, 0));
    QHeaderView* h = list->header();
    // The click lands 10 pixels into column 1's header, half way down.
    const int x = h->sectionViewportPosition(1) + 10;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    EXPECT_TRUE(m.fileName(0).startsWith("device12"));
    EXPECT_EQ(window->selectedRow(), 10);
    EXPECT_EQ(pos->text(), QStringLiteral("11 из 12"));
    EXPECT_EQ(h->sortIndicatorSection(), 1);
    // Negative direction: the "down" mark, which the header draws for Qt's ascending order.
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    EXPECT_TRUE(m.fileName(0).startsWith("device01"));
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);  // the "up" mark
    shot(window.get(), "main-list");
    // Select the third entry and open it with Enter.
    list->setCurrentIndex(m.index(2, 0));
    EXPECT_EQ(pos->text(), QStringLiteral("3 из 12"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(child<QTabWidget>("PC_Main")->isVisible());
    EXPECT_TRUE(window->windowTitle().endsWith("device03.ini"));
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "13");
    // An empty folder: no entry, "Открыть файл" disabled.
    flow->naming().listPath = path("nothing") + "/";
    click("BtnOpen");
    EXPECT_FALSE(child<QPushButton>("BtnListOpen")->isEnabled());
    EXPECT_EQ(pos->text(), QStringLiteral("0 из 0"));
    click("BtnListCancel");
    EXPECT_FALSE(list->isVisible());
}

// Two save targets fail: a name taken by a folder, and a file whose parent folder does not exist.
// Each must show the write error window once with only Correct, show no success window, and leave
// no file behind.
TEST_F(MainWindowTest, SaveFailureShowsTheErrorWindowAndNoSuccess)
{
    WindowDialogs wd;
    open(QString(), &wd);
    wd.real.setOwner(window.get());
    // The file name is taken by a folder: the file cannot be written there.
    ASSERT_TRUE(QDir(folder()).mkpath("ro/taken.ini"));
    for (const QString& target : {path("ro/taken.ini"), path("missing/x.ini")}) {
        SCOPED_TRACE(target.toStdString());
        wd.files = {target};
        wd.shown = 0;
        bool seen = false;
        // Posted before the click, this runs inside the error window's modal loop.
        QTimer::singleShot(0, window.get(), [&] {
            // If an ASSERT below returns early, the error window is still closed so that the click
            // on Save returns.
            ModalCloser closer;
            auto* e = qobject_cast<FormError*>(QApplication::activeModalWidget());
            ASSERT_NE(e, nullptr);
            seen = true;
            EXPECT_TRUE(e->message().startsWith(QStringLiteral("Ошибка записи в файл - файл не может быть")));
            EXPECT_TRUE(e->recommendation().startsWith(QStringLiteral("Проверьте отсутствие запрета записи")));
            EXPECT_TRUE(e->correctButton()->isVisible());
            EXPECT_FALSE(e->continueButton()->isVisible());
            EXPECT_FALSE(e->defaultButton()->isVisible());
            shot(e, "error-save");
            QTest::mouseClick(e->correctButton(), Qt::LeftButton);
        });
        click("BtnSave");
        EXPECT_TRUE(seen);
        EXPECT_EQ(wd.shown, 1);  // the error window only: no success window
        // For the first target the path stays a folder, and for the second nothing is created.
        EXPECT_FALSE(QFileInfo(target).isFile());
    }
    // The owner is detached before the fixture's TearDown destroys the window.
    wd.real.setOwner(nullptr);
}

// Reset asks a question that has a Refuse button. Confirming restores defaults even over a loaded
// file, and the title goes back to its no-file ending.
TEST_F(MainWindowTest, ResetToDefaultsAsksFirst)
{
    WindowDialogs wd;
    write("a.ini", kFile);
    open(path("a.ini"), &wd);
    wd.real.setOwner(window.get());
    QTimer::singleShot(0, window.get(), [&] {
        ModalCloser closer;
        auto* q = qobject_cast<FormOk*>(QApplication::activeModalWidget());
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(q->refuseButton()->isVisible());
        QTest::mouseClick(q->continueButton(), Qt::LeftButton);
    });
    click("BtnDefault");
    EXPECT_EQ(field(FieldId::E_MX3_Duty1)->text(), "15");
    EXPECT_EQ(field(FieldId::E_MX3_NoAnswer)->text(), "2");
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("=>   ")));
    wd.real.setOwner(nullptr);
}

// ---------------------------------------------------------------- settings dialog and tree

TEST(SettingsDialog, ShowsAndTakesOverByItsRules)
{
    // fill() loads both records into the dialog's fields. elementChoice(1…3) reports the chosen
    // elements, here prefix, identifier and suffix.
    FormConfig d;
    LibrarySettings lib;
    lib.ports = {"10001", "10002"};
    NamingSettings n;
    n.listPath = "/a/very/long/folder/name/beyond/sixteen/";
    n.ident2 = storedIdent2(3);
    n.ident3 = storedIdent3(2);
    d.fill(lib, n);
    d.show();
    auto get = [&](const char* name) { return d.findChild<QLineEdit*>(QString::fromLatin1(name)); };
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Параметры работы"));
    EXPECT_EQ(d.tabs()->tabText(0), QStringLiteral("Работа с файлами"));
    EXPECT_EQ(d.tabs()->tabText(1), QStringLiteral("Связь с прибором"));
    EXPECT_EQ(d.elementChoice(1), kElementPrefix);
    EXPECT_EQ(d.elementChoice(2), kElementIdentifier);
    EXPECT_EQ(d.elementChoice(3), kElementSuffix);
    auto* example = d.findChild<QLabel*>("L_Example");
    EXPECT_EQ(example->text(), "KL40_AAAABBBBCCCC.ini");  // suffix empty
    // Normal mode disables the folder.
    EXPECT_FALSE(get("E_ListPath")->isEnabled());
    QTest::mouseClick(d.findChild<QRadioButton*>("RB_ModeList"), Qt::LeftButton);
    EXPECT_TRUE(get("E_ListPath")->isEnabled());
    // Refused characters are dropped; typing does not recompute the example.
    QLineEdit* pref = get("E_MaskPref");
    pref->setFocus();
    pref->selectAll();
    QTest::keyClicks(pref, "A*B:C?D|E\"F/G<H>I\\");
    EXPECT_EQ(pref->text(), "ABCDEFGHI");
    QTest::keyClicks(pref, "JKLMN");
    // The prefix takes at most 10 characters, so only J of "JKLMN" is added.
    EXPECT_EQ(pref->text(), "ABCDEFGHIJ");  // 10 characters
    EXPECT_EQ(example->text(), "KL40_AAAABBBBCCCC.ini");
    QLineEdit* d1 = get("E_MaskDelim1");
    d1->selectAll();
    d1->setFocus();
    QTest::keyClicks(d1, "-+");
    // Of "-+" only "-" remains.
    EXPECT_EQ(d1->text(), "-");
    // The example is recomputed when an element choice changes, not while typing. Choosing
    // RB_Element3_3 puts the identifier third.
    QTest::mouseClick(d.findChild<QRadioButton*>("RB_Element3_3"), Qt::LeftButton);
    EXPECT_EQ(example->text(), "ABCDEFGHIJ-AAAABBBBCCCC_AAAABBBBCCCC.ini");
    d.findChild<QRadioButton*>("RB_Element2_0")->click();
    EXPECT_EQ(example->text(), "ABCDEFGHIJ-AAAABBBBCCCC.ini");
    // The long folder stays; typing at its end is refused, deleting works.
    QLineEdit* folder = get("E_ListPath");
    folder->setFocus();
    folder->end(false);
    QTest::keyClicks(folder, "x");
    EXPECT_EQ(folder->text(), n.listPath);
    QTest::keyClick(folder, Qt::Key_Backspace);
    EXPECT_EQ(folder->text(), n.listPath.chopped(1));
    folder->selectAll();
    QTest::keyClick(folder, Qt::Key_Delete);
    QTest::keyClicks(folder, "/data/configurations/x");
    // Retyped input stops at 16 characters: "/data/configurat".
    EXPECT_EQ(folder->text(), "/data/configurat");
    shot(&d, "settings-files");

    d.tabs()->setCurrentIndex(1);
    EXPECT_EQ(get("E_Open_GPRS")->text(), "30");
    EXPECT_EQ(get("E_ToWaitSendDAfterIn")->text(), "300");
    EXPECT_EQ(get("E_Ports")->text(), "10001,10002");
    get("E_Ports")->setFocus();
    get("E_Ports")->selectAll();
    // The ports field keeps digits and commas, dropping "x" and the space.
    QTest::keyClicks(get("E_Ports"), "10005,x10006 ");
    EXPECT_EQ(get("E_Ports")->text(), "10005,10006");
    get("E_Open_GPRS")->setText("45");
    get("E_ToSendDG2_GPRS")->setText("");
    get("E_CountRetrySendDG2_GPRS")->setFocus();
    get("E_CountRetrySendDG2_GPRS")->selectAll();
    QTest::keyClicks(get("E_CountRetrySendDG2_GPRS"), "7a");
    shot(&d, "settings-link");

    // takeOver writes into copies so that `lib` and `n` stay as filled, for the later check that
    // the default button leaves the records alone.
    LibrarySettings outLib = lib;
    outLib.toSendDG2Gprs = 12345;  // an empty field leaves this
    NamingSettings outNaming = n;
    d.takeOver(outLib, outNaming);
    // The shown 45 is stored as 45000.
    EXPECT_EQ(outLib.openGprs, 45000);
    EXPECT_EQ(outLib.toSendDG2Gprs, 12345);
    // "7a" is stored as 7.
    EXPECT_EQ(outLib.countRetrySendDG2Gprs, 7);
    EXPECT_EQ(outLib.ports, (QStringList{"10005", "10006"}));
    EXPECT_TRUE(outNaming.listMode);
    // A trailing slash is added to the taken folder.
    EXPECT_EQ(outNaming.listPath, "/data/configurat/");
    EXPECT_EQ(outNaming.prefix, "ABCDEFGHIJ");
    EXPECT_EQ(outNaming.delim1, "-");
    EXPECT_EQ(outNaming.ident1, kElementPrefix);
    EXPECT_EQ(outNaming.ident2, kElementEmpty);
    EXPECT_EQ(outNaming.ident3, kElementIdentifier);

    // "По-умолчанию" shows the library defaults; the records are not touched.
    QTest::mouseClick(d.findChild<QPushButton*>("B_LinkDefault"), Qt::LeftButton);
    const char* names[] = {"E_Open_GPRS", "E_ToSendDG2_GPRS", "E_ToRetrySendDG2_GPRS", "E_CountRetrySendDG2_GPRS",
                           "E_ToWaitKvitCmd_GPRS", "E_ToWaitSendDAfterIn", "E_CountRetryRecive_GPRS",
                           "E_CountNoGoodTimeTag_GPRS"};
    const char* values[] = {"30", "30", "10", "10", "10", "300", "5", "5"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(get(names[i])->text(), values[i]) << names[i];
    EXPECT_EQ(get("E_Ports")->text(), "10001");
    EXPECT_EQ(lib.ports, (QStringList{"10001", "10002"}));
    // The mask group follows the check box.
    QTest::mouseClick(d.findChild<QCheckBox*>("CB_MaskMode"), Qt::LeftButton);
    EXPECT_FALSE(d.findChild<QGroupBox*>("GB_Mask")->isEnabled());
}

// Browsing opens the folder tree modally. Cancel leaves the folder unchanged; Apply takes the
// chosen node's path with a trailing slash. In both cases focus returns to the folder field.
TEST(SettingsDialog, BrowseTakesTheTreesFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("Configurations/Site"));
    FormConfig d;
    NamingSettings n;
    n.listMode = true;
    n.listPath = dir.path() + "/";
    d.fill(LibrarySettings{}, n);
    d.show();
    auto* folder = d.findChild<QLineEdit*>("E_ListPath");
    for (bool apply : {false, true}) {
        // Posted before the Browse click, so it runs inside the tree's modal loop; `apply` is
        // captured by value for each pass.
        QTimer::singleShot(0, &d, [&, apply] {
            auto* t = qobject_cast<FormPathTree*>(QApplication::activeModalWidget());
            ASSERT_NE(t, nullptr);
            // Whatever fails below, the tree is closed so that the test goes on.
            struct Closer {
                FormPathTree* t;
                ~Closer() { if (t->isVisible()) t->reject(); }
            } closer{t};
            // The start folder's node is found by its name anywhere in the tree, and must match
            // exactly once.
            const auto start = t->tree()->findItems(QFileInfo(dir.path()).fileName(),
                                                    Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(start.size(), 1);
            // Children are loaded when a node is expanded, so each level is expanded before its
            // child count is checked.
            t->expandItem(start[0]);
            ASSERT_EQ(start[0]->childCount(), 1);
            QTreeWidgetItem* conf = start[0]->child(0);
            t->expandItem(conf);
            ASSERT_EQ(conf->childCount(), 1);
            t->tree()->setCurrentItem(conf->child(0));
            QTest::mouseClick(t->findChild<QPushButton*>(apply ? "B_Apply" : "B_Cancel"), Qt::LeftButton);
        });
        QTest::mouseClick(d.findChild<QWidget*>("B_ListPath"), Qt::LeftButton);
        // Apply gives "<dir>/Configurations/Site/", while Cancel keeps "<dir>/".
        EXPECT_EQ(folder->text(), apply ? dir.path() + "/Configurations/Site/" : dir.path() + "/");
        EXPECT_EQ(d.focusWidget(), folder);
    }
    // A folder longer than the typing limit is kept whole.
    LibrarySettings lib;
    NamingSettings out;
    // takeOver keeps the full browsed path even though it exceeds the 16-character typing limit.
    d.takeOver(lib, out);
    EXPECT_EQ(out.listPath, dir.path() + "/Configurations/Site/");
}

TEST(FolderTree, SelectingANodeShowsItsPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("Data/Sub"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("Empty"));
    FormPathTree t;
    t.start(dir.path());
    t.show();
    EXPECT_EQ(t.windowTitle(), QStringLiteral("Выбор папки для размещения файлов конфигурации"));
    EXPECT_EQ(t.pathLine(), "<none>");
    EXPECT_EQ(t.result(), dir.path());  // nothing selected: the start folder comes back
    QTreeWidget* tree = t.tree();
    ASSERT_GE(tree->topLevelItemCount(), 1);
    // The first top-level node is the filesystem root "/".
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "/");
    // The branch down to the start folder is open; find its node.
    const QList<QTreeWidgetItem*> found = tree->findItems(QFileInfo(dir.path()).fileName(),
                                                          Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    QTreeWidgetItem* node = found[0];
    t.expandItem(node);
    // The start folder holds Data and Empty. Data shows an expand mark because it has a subfolder;
    // Empty shows none.
    ASSERT_EQ(node->childCount(), 2);
    EXPECT_EQ(node->child(0)->text(0), "Data");
    EXPECT_EQ(node->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(node->child(1)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    tree->setCurrentItem(node->child(0));
    // Selecting a node sets both the path line and the result to its full path with a trailing
    // slash.
    EXPECT_EQ(t.pathLine(), dir.path() + "/Data/");
    EXPECT_EQ(t.result(), dir.path() + "/Data/");
    t.expandItem(node->child(0));
    EXPECT_EQ(node->child(0)->child(0)->text(0), "Sub");
    shot(&t, "folder-tree");
}

}  // namespace
}  // namespace kl40
