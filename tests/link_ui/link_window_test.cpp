// The link window through a whole exchange with kl40sim on the offscreen platform (duty, the
// parameters read, a transfer in five steps, the confirmation), and the debug window's rows,
// filter and pause. Pictures of both windows go to the build tree's "screenshots" folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "configurator/config/analyz.h"
#include "configurator/config/config_file.h"
#include "configurator/link/debug_rows.h"
#include "configurator/ui/FormDebug.h"
#include "configurator/ui/FormLink.h"
#include "configurator/ui/library_settings.h"
#include "tests/support/udp_port.h"
#include "tests/ui/fakes.h"

// The simulator is started with the test's own environment.
extern char** environ;

namespace kl40 {
namespace {

// Saves a picture of the widget to KL40_BINARY_DIR/screenshots, or ./screenshots when the variable
// is unset; mkpath creates the missing folders.
void picture(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("KL40_BINARY_DIR", ".") + "/screenshots";
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + name + ".png");
}

// Starts kl40sim with the given arguments and its output sent to /dev/null; the caller checks that
// the returned pid is positive.
pid_t startSimulator(const std::vector<std::string>& args) {
    std::vector<std::string> all{KL40SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argv pointers point into the strings of all, which stays unchanged until the spawn has
    // run; the list ends with a null pointer, as posix_spawn requires.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, KL40SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Texts of one column of the top-level rows, in list order.
QStringList column(QTreeWidget* list, int col) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(col);
    return out;
}

TEST(LinkWindow, ReadsTransfersAndConfirmsAgainstTheSimulator) {
    // A free UDP port for the simulator to reach the library on; 0 means none was found.
    const std::uint16_t port = testing::free_udp_port();
    ASSERT_NE(port, 0);
    T_DEVICE_CommandMX3 device;
    device.IdentCommands[0].SetText(1, "0123456789AB");
    // Identifier and key are written to a per-process config file for the simulator, so it and the
    // form share them.
    for (int p = 1; p <= 4; ++p) device.IdentCommands[p].SetText(1, "3C5A3C5A3C5A3C5A");
    const std::string config = QDir::tempPath().toStdString() + "/link_window_test_" + std::to_string(getpid()) + ".ini";
    ASSERT_TRUE(SaveLines(config, WriteLines(device)));
    // Terminates and reaps the simulator on every way out of the test, including a failed
    // assertion.
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    };
    const pid_t sim = startSimulator({"--server", "127.0.0.1:" + std::to_string(port), "--config", config,
                                      "--duty-ms", "300", "--time-every", "0"});
    ASSERT_GT(sim, 0);
    // Built only after the pid has been checked positive.
    Stop stopSimulator{sim};

    test::ScriptedDialogs dialogs;
    FormLink form(dialogs);
    form.setLibraryPath(TELVOR_PATH);
    LibrarySettings library;
    library.toWaitKvitCmdGprs = 1000;
    library.toWaitSendDAfterIn = 20;
    library.toSendDG2Gprs = 1200;
    // The library listens on the same port the simulator was told to send to.
    library.ports = {QString::number(port)};
    T_DEVICE_CommandMX3 next;
    next.Assign(device);
    // The next set differs from the device only in duty 20/40, so the transfer has a change to
    // carry and the new list shows it.
    next.DutyCommand.SetValue(1, 20);
    next.DutyCommand.SetValue(2, 40);
    form.prepareLink(library, next);
    form.show();
    // The debug window records only while shown, so it is opened before the link.
    form.findChild<QPushButton*>("L_Debug")->click();  // the debug window records from now on
    picture(form, "link-window-idle");

    form.openLink();
    auto* temp = form.findChild<QTreeWidget*>("LV_TempParam");
    auto* current = form.findChild<QLabel*>("ST_CurrentID");
    // The identifier is shown grouped with dashes as soon as the link opens, before duty.
    EXPECT_EQ(current->text(), "0123-4567-89AB");
    // Waits up to 15 s for the simulator's duty and the parameters read; the identifier then turns
    // green.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.flow().readSet() != nullptr; }, 15000));
    EXPECT_EQ(current->palette().color(QPalette::Window), QColor(0x00, 0x80, 0x00));
    // Eleven parameter rows, with the simulator's duty 15/30 in row 8.
    EXPECT_EQ(column(temp, 0).size(), 11);
    EXPECT_EQ(column(temp, 0)[2], "IP-адрес   ");
    EXPECT_EQ(column(temp, 1)[8], "15 сек./30 сек.");
    EXPECT_EQ(column(form.findChild<QTreeWidget*>("LV_NewParam"), 1)[8], "20 сек./40 сек.");
    auto* transfer = form.findChild<QPushButton*>("B_SetTempParam");
    EXPECT_TRUE(transfer->isEnabled());
    picture(form, "link-window-on-duty");

    // While the transfer runs, the progress panel is shown and the transfer button is disabled.
    transfer->click();
    auto* panel = form.findChild<QWidget*>("P_ProgressSetParam");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(transfer->isEnabled());
    // Waits for step 2 so the picture shows the transfer in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.flow().progress() >= 2; }, 10000));
    picture(form, "link-window-transfer");
    // Either end stops the wait, so a failure is caught without spending the full 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.flow().transferDone() || form.flow().failed(); }, 20000));
    EXPECT_TRUE(form.flow().transferDone());
    EXPECT_FALSE(panel->isVisible());
    ASSERT_FALSE(dialogs.asked.isEmpty());
    EXPECT_EQ(dialogs.asked.back().message, "Передача параметров в устройство выполнена успешно");
    EXPECT_EQ(dialogs.asked.back().recommendation, "Устройство работает с новыми параметрами");
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("M_Comm")->toPlainText().split('\n').size(), 6);  // gc and five steps

    // After the confirmation the transfer button is enabled again and the panel is hidden.
    EXPECT_TRUE(transfer->isEnabled());
    picture(form, "link-window-after-transfer");
    auto* log = form.debugWindow()->findChild<QTreeWidget*>("LV_LOG_");
    EXPECT_GT(log->topLevelItemCount(), 0);
    picture(*form.debugWindow(), "debug-window-traffic");

    // The link is closed before the config file is removed; the simulator is stopped when the
    // test's scope ends.
    form.closeLink();
    std::remove(config.c_str());
}

// Bytes run 0, 1, 2, and so on, so each column's hex text shows which positions of the packet it
// took.
link::T_TELVOR_MessageDebug packet(const std::string& id, int length, std::uint8_t direction = 1) {
    link::T_TELVOR_MessageDebug m;
    m.id = id;
    m.ip = "127.000.000.001";
    m.port = 10001;
    for (int i = 0; i < length; ++i) m.bytes.push_back(static_cast<std::uint8_t>(i));
    m.length = length;
    m.direction = direction;
    return m;
}

// The positions are 0..5 identifier, 6 cipher, 7..12 ciphered identifier, 13..16 tag and 17 on
// body: 17 bytes fill the tag with no body, and 19 give a two-byte body.
TEST(DebugRows, PacketBytesSpreadOverTheColumnsThatExist) {
    struct Case {
        int length;
        std::vector<int> present;  // columns from "Идентификатор" on
    };
    const Case cases[] = {{6, {link::kColIdent}},
                          {7, {link::kColIdent, link::kColCipher}},
                          {17, {link::kColIdent, link::kColCipher, link::kColIdentCipher, link::kColTag}},
                          {19, {link::kColIdent, link::kColCipher, link::kColIdentCipher, link::kColTag, link::kColBody}}};
    for (const Case& c : cases) {
        const link::DebugRow row = link::debugRow(packet("0123456789AB", c.length), "12:00:00.000");
        for (int col = link::kColIdent; col < link::kDebugColumnCount; ++col) {
            const bool expected = std::find(c.present.begin(), c.present.end(), col) != c.present.end();
            EXPECT_EQ(row.present[static_cast<std::size_t>(col)], expected) << c.length << " bytes, column " << col;
        }
        // The peer is the address as given, then a colon and the port; the length column is the
        // byte count.
        EXPECT_EQ(row.cells[link::kColPeer], "127.000.000.001:10001");
        EXPECT_EQ(row.cells[link::kColLength], std::to_string(c.length));
    }
    const link::DebugRow row = link::debugRow(packet("0123456789AB", 19), "t");
    EXPECT_EQ(row.cells[link::kColIdent], "00.01.02.03.04.05");
    EXPECT_EQ(row.cells[link::kColCipher], "06");
    EXPECT_EQ(row.cells[link::kColIdentCipher], "07.08.09.0A.0B.0C");
    EXPECT_EQ(row.cells[link::kColTag], "0D.0E.0F.10");
    EXPECT_EQ(row.cells[link::kColBody], "11.12");
}

TEST(DebugWindow, RecordsOnlyWhenShownAndFollowsTheFilterAndThePause) {
    FormDebug debug;
    auto* log = debug.findChild<QTreeWidget*>("LV_LOG_");
    debug.addTrace(packet("0123456789AB", 6));
    // Traces added before the window is first shown are not recorded.
    EXPECT_EQ(log->topLevelItemCount(), 0);  // never shown yet
    debug.resize(1100, 400);
    debug.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&debug));
    debug.addTrace(packet("0123456789AB", 20, 1));
    debug.addTrace(packet("0123456789AC", 20, 0));
    ASSERT_EQ(log->topLevelItemCount(), 2);
    // Direction 1 is drawn red and direction 0 blue in column 2.
    EXPECT_EQ(log->topLevelItem(0)->foreground(2).color(), QColor(Qt::red));
    EXPECT_EQ(log->topLevelItem(1)->foreground(2).color(), QColor(Qt::blue));

    auto* ident = debug.findChild<QLineEdit*>("E_GPRS_Ident_");
    ident->setText("0123456789AB");
    // The field shows the typed identifier grouped in fours with dashes.
    EXPECT_EQ(ident->displayText(), "0123-4567-89AB");
    QPushButton* add = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* pause = nullptr;
    // The buttons are found by their texts.
    for (auto* b : debug.findChildren<QPushButton*>()) {
        if (b->text() == "Добавить =>>") add = b;
        if (b->text() == "Удалить <<=") remove = b;
        if (b->text() == "Пауза") pause = b;
    }
    ASSERT_TRUE(add && remove && pause);
    add->click();
    add->click();  // already listed
    // A second add of the same identifier leaves one entry.
    EXPECT_EQ(debug.findChild<QListWidget*>("LB_IDENTS_")->count(), 1);
    log->clear();
    debug.addTrace(packet("0123456789AC", 20));
    debug.addTrace(packet("0123456789AB", 20));
    // With an identifier listed, only packets from listed identifiers are recorded.
    EXPECT_EQ(column(log, link::kColId), QStringList{"0123456789AB"});
    remove->click();
    // Removing the last entry disables the remove button, and with no filter every packet is
    // recorded again.
    EXPECT_FALSE(remove->isEnabled());
    debug.addTrace(packet("0123456789AC", 20));
    EXPECT_EQ(log->topLevelItemCount(), 2);
    // While paused, no trace is added.
    pause->click();
    debug.addTrace(packet("0123456789AC", 20));
    EXPECT_EQ(log->topLevelItemCount(), 2);
}

}  // namespace
}  // namespace kl40
