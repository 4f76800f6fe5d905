/*
 * Starts the configurator: it decides from the raw arguments whether any window will appear, then
 * builds the Qt application and parses the command line. With --print-pdf, a MainFlow reports
 * through ConsoleDialogs and printToPdf draws its current sheet into a PDF. Otherwise one MainFlow
 * drives the main window and the link window. With --demo, a DemoDevice simulator is also started
 * with the loaded configuration, and --pictures then makes drawDemoPictures run a transfer and
 * save PNGs. Exit codes are 0 for success, 2 when loading, printing or starting the simulator
 * fails, and 1 when the pictured transfer does not finish.
 */
#include "configurator/ui/app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPageSize>
#include <QPrinter>

#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <functional>
#include <unistd.h>

#include "configurator/ui/FormDebug.h"
#include "configurator/ui/FormLink.h"
#include "configurator/ui/FormMain.h"
#include "configurator/ui/demo_device.h"
#include "configurator/ui/library_settings.h"
#include "configurator/ui/main_flow.h"
#include "configurator/ui/printer_canvas.h"
#include "configurator/ui/qt_dialogs.h"
#include "configurator/ui/settings_store.h"

namespace kl40 {

namespace {

// Dialogs of a run without windows: every message becomes one line on the error output.
class ConsoleDialogs final : public Dialogs {
public:
    // Every error is answered as if the user confirmed it, so the flow goes on; report still marks
    // the run as failed.
    int errorGeneral(const QString& message, const QString& recommendation, bool, bool) override
    {
        report(message, recommendation);
        return kResultCorrect;
    }
    int errorValidation(const QString& message, const QString& recommendation, bool) override
    {
        report(message, recommendation);
        return kResultCorrect;
    }
    // Nobody can answer here, so confirmations come back as closed and every file, print or
    // settings request is declined.
    int confirm(const QString&, const QString&, bool) override { return kResultClosed; }
    QString openFileName(const FileDialogRequest&) override { return {}; }
    QString saveFileName(const FileDialogRequest&) override { return {}; }
    bool print(const QString&, const std::function<void(PrintCanvas&)>&) override { return false; }
    bool editSettings(LibrarySettings&, NamingSettings&) override { return false; }

    // Set by the first reported message; the PDF path checks it after MainFlow::start and then
    // exits with 2.
    bool failed = false;

private:
    void report(const QString& message, const QString& recommendation)
    {
        failed = true;
        // One line per message, in the form "kl40cfg: message (recommendation)".
        std::fprintf(stderr, "kl40cfg: %s (%s)\n", message.toLocal8Bit().constData(),
                     recommendation.toLocal8Bit().constData());
    }
};

// True when the run shows no window: --print-pdf, --help, --version.
bool runsWithoutWindow(int argc, char** argv)
{
    // Raw argv is scanned because the platform must be chosen before QApplication exists; options
    // with a value match both "--opt" and "--opt=value".
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--print-pdf" || a.startsWith("--print-pdf=") || a == "--pictures" || a.startsWith("--pictures=") || a == "--help" || a == "-h" ||
            a == "--help-all" || a == "--version" || a == "-v")
            return true;
    }
    return false;
}

// The main window, then the link window idle, on duty with both lists filled, during a transfer
// and after it, and the debug window with the traffic, as PNG files in |dir|. 0 when all were
// drawn after a successful transfer, 1 otherwise.
int drawDemoPictures(QWidget& main, FormLink& link, const LibrarySettings& library,
                     const T_DEVICE_CommandMX3& set, const QString& dir)
{
    // A failure to create the folder is not checked; the later saves then simply write nothing.
    QDir().mkpath(dir);
    // Lets pending layout and painting run so the grab shows a finished window.
    QApplication::processEvents();
    main.grab().save(dir + "/main-window.png");
    link.prepareLink(library, set);
    link.show();
    link.debugWindow()->show();  // traces are recorded only once the window was shown
    QApplication::processEvents();
    link.grab().save(dir + "/link-idle.png");
    // openLink starts the connection, and its progress is then polled through link.flow().
    link.openLink();
    // Spins the event loop in slices of at most 50 ms until done() holds or |ms| pass, then
    // evaluates done() once more, so a condition met in the last slice still counts.
    auto waitFor = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    // A set read back from the device is taken as the on-duty state with both lists filled; this
    // waits up to 30 s.
    bool ok = waitFor([&] { return link.flow().readSet() != nullptr; }, 30000);
    if (ok) {
        QApplication::processEvents();
        link.grab().save(dir + "/link-duty.png");
        link.flow().startTransfer();
        const auto finished = [&] { return link.flow().transferDone() || link.flow().failed(); };
        // Step 3 or later counts as mid-transfer, and that picture is saved only if it was reached
        // before the transfer ended; a fast transfer leaves no link-transfer.png.
        if (waitFor([&] { return link.flow().step() >= 3 || finished(); }, 60000) && !finished())
            link.grab().save(dir + "/link-transfer.png");
        // Success needs a finished transfer that reports done, not failed.
        ok = waitFor(finished, 60000) && link.flow().transferDone();
    }
    // The final pictures are drawn even after a failed wait, showing whatever state was reached.
    QApplication::processEvents();
    link.grab().save(dir + "/link-window.png");
    link.debugWindow()->grab().save(dir + "/debug-window.png");
    link.debugWindow()->hide();
    link.closeLink();
    link.hide();
    if (!ok)
        std::fprintf(stderr, "kl40cfg: --pictures: the transfer to the simulated device did not finish\n");
    return ok ? 0 : 1;
}

}  // namespace

// Draws the flow's current sheet into an A4 PDF at |pdfPath| and fills |error| when given.
// preparePrint is called before drawCurrent, and its result names the document.
bool printToPdf(MainFlow& flow, const QString& pdfPath, QString* error)
{
    {
        // Learn why the file cannot be written before the printer is started.
        QFile probe(pdfPath);
        // Opening for writing truncates an existing file; the probe closes at the end of the
        // block, before the printer opens the same path.
        if (!probe.open(QIODevice::WriteOnly)) {
            if (error)
                *error = QStringLiteral("cannot write %1: %2").arg(pdfPath, probe.errorString());
            return false;
        }
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(flow.preparePrint());
    printer.setCreator(QStringLiteral("kl40cfg"));
    QPainter painter;
    // begin fails when the printer cannot open its output file.
    if (!painter.begin(&printer)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(pdfPath);
        return false;
    }
    PainterCanvas canvas(painter, printer);
    flow.drawCurrent(canvas);
    // end() completes the PDF; false means the file could not be finished.
    if (!painter.end()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(pdfPath);
        return false;
    }
    return true;
}

int runConfigurator(int argc, char** argv)
{
    // QT_QPA_PLATFORM is read when QApplication is built, so it is set first; a value the user
    // already set is kept.
    const bool headless = runsWithoutWindow(argc, argv);
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Varnel"));
    QCoreApplication::setApplicationName(QStringLiteral("kl40cfg"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.2.1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KL40 converter configurator"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption pdf(QStringLiteral("print-pdf"),
                           QStringLiteral("Print the configuration sheet of FILE to OUT.pdf and exit."),
                           QStringLiteral("OUT.pdf"));
    parser.addOption(pdf);
    QCommandLineOption demo(QStringLiteral("demo"),
                            QStringLiteral("Run a simulated device (kl40sim) with FILE's parameters on 127.0.0.1."));
    parser.addOption(demo);
    QCommandLineOption pictures(QStringLiteral("pictures"),
                                QStringLiteral("With --demo: draw the main window and the link window after a "
                                               "transfer to the simulated device into DIR (PNG), then exit."),
                                QStringLiteral("DIR"));
    parser.addOption(pictures);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Configuration file to open (default ./config.ini)."),
                                 QStringLiteral("[FILE]"));
    // For --help, --version or an unknown option, process ends the program itself.
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    // Only the first positional argument is used; with none, an empty name is passed to
    // MainFlow::start.
    const QString file = args.isEmpty() ? QString() : args.first();

    QtSettingsStore store;

    // Nothing is shown on this path: any message while loading, or a failed print, gives exit code
    // 2.
    if (parser.isSet(pdf)) {
        ConsoleDialogs console;
        MainFlow flow(store, console, programFolder());
        flow.start(file);
        if (console.failed)
            return 2;
        QString error;
        if (!printToPdf(flow, parser.value(pdf), &error)) {
            std::fprintf(stderr, "kl40cfg: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
        return 0;
    }

    QtDialogs dialogs;
    MainFlow flow(store, dialogs, programFolder());
    // Pictures are drawn without anyone to answer a window: messages go to the error output.
    ConsoleDialogs quietDialogs;
    // For pictures, the link form reports through console dialogs so that no modal window stalls
    // the transfer.
    FormLink linkForm(parser.isSet(pictures) ? static_cast<Dialogs&>(quietDialogs) : dialogs);
    FormLinkWindow linkWindow(linkForm);
    // The flow gets the link window before start, and the main window is built on the same flow.
    flow.setLinkWindow(&linkWindow);
    FormMain window(flow);
    // Qt dialogs are parented to the main window; the owner is cleared after exec, before the
    // window is destroyed at scope end.
    dialogs.setOwner(&window);
    window.show();
    flow.start(file);

    // Declared outside the branch so the simulator keeps running through app.exec; its destructor
    // stops the child when this function returns.
    DemoDevice device;
    if (parser.isSet(demo)) {
        // In the build tree the library is not beside the program.
        const QString built = programFolder() + "/../../telvor/api/libtelvor.so";
        // Only when the user has not set the variable and the build-tree library exists, and the
        // path is made canonical.
        if (qEnvironmentVariableIsEmpty("KL40_TELVOR_LIBRARY") && QFile::exists(built))
            qputenv("KL40_TELVOR_LIBRARY", QFileInfo(built).canonicalFilePath().toLocal8Bit());
        const LibrarySettings library = loadLibrarySettings(store);
        // The first configured port is trimmed and converted, so " 10002 " gives 10002; without
        // any ports, the default is used.
        const int port = library.ports.isEmpty() ? 10001 : library.ports.first().trimmed().toInt();
        std::string error;
        // The process id keeps folders of concurrent demos apart.
        const std::string folder = QDir::tempPath().toStdString() + "/kl40cfg-demo-" + std::to_string(getpid());
        // The configuration loaded by flow.start is what the simulator receives.
        if (!device.start(DemoDevice::findSimulator(programFolder().toStdString()), flow.current(), port, folder,
                          error)) {
            std::fprintf(stderr, "kl40cfg: --demo: %s\n", error.c_str());
            return 2;
        }
        // --pictures takes effect only together with --demo.
        if (parser.isSet(pictures))
            return drawDemoPictures(window, linkForm, loadLibrarySettings(store), flow.current(),
                                    parser.value(pictures));
    }
    const int rc = app.exec();
    dialogs.setOwner(nullptr);
    return rc;
}

}  // namespace kl40
