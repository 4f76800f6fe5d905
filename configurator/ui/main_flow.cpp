/*
 * MainFlow drives the configurator window around one edited configuration, current_, and the
 * on-screen field values, fields_. redraw copies current_ into fields_ and then into the view.
 * unload pulls the view into fields_ and then fields_ into current_. Paths that act on what the
 * user typed (save, print, link) call unload first, and paths that replace current_ call redraw
 * after. view_ may be null, so every call on it is guarded. Naming and library settings are read
 * from the store once, at construction, and written back only when the settings dialog is
 * accepted.
 */
#include "configurator/ui/main_flow.h"

#include "configurator/config/analyz.h"
#include "configurator/config/config_file.h"
#include "configurator/config/random.h"
#include "configurator/config/text_rules.h"
#include "configurator/config/validation.h"
#include "configurator/ui/file_list.h"
#include "configurator/ui/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <filesystem>

namespace kl40 {

namespace {

// Converts through QFile::encodeName, the byte form Qt uses for file names, so the path
// std::filesystem receives matches what QFileInfo checked.
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Taken when called, not once: date_ keeps this function, so each printed sheet carries the date
// of printing.
QString today() { return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat); }

}  // namespace

// The list model receives a caption reader bound to this object, so captions are read through
// readCaption and its scratch set.
MainFlow::MainFlow(SettingsStore& store, Dialogs& dialogs, const QString& defaultListFolder)
    : store_(store), dialogs_(dialogs), date_(today)
{
    naming_ = loadNamingSettings(store_, defaultListFolder);
    library_ = loadLibrarySettings(store_);
    list_ = std::make_unique<FileListModel>([this](const QString& p) { return readCaption(p); });
}

MainFlow::~MainFlow() = default;

// Loads into scratch_, never current_, so filling the file list cannot disturb the configuration
// being edited; the load result is deliberately ignored.
QString MainFlow::readCaption(const QString& path)
{
    // A file that cannot be read shows the identifier of a reset set.
    scratch_.Reset();
    LoadFile(fsPath(path), scratch_);
    return qs(identifier_grouped(scratch_.Identifier()));
}

// Order matters: the configuration goes into fields_ before the view pushes them, otherwise the
// view would show the previous values.
void MainFlow::redraw()
{
    RedrawAll(current_, fields_);
    if (view_) {
        view_->pushFields();
        view_->restorePageFocus();
    }
}

// The view is pulled into fields_ first, so UnloadAll reads what is on screen rather than stale
// field values.
void MainFlow::unload()
{
    if (view_)
        view_->pullFields();
    UnloadAll(fields_, current_);
}

// An empty name leaves the title as kTitleBase alone, which is how a reset or unsaved set is
// shown.
void MainFlow::setFileName(const QString& name)
{
    fileName_ = name;
    title_ = kTitleBase + name;
    if (view_)
        view_->setTitle(title_);
}

void MainFlow::setListStateInternal(bool list)
{
    listState_ = list;
    if (view_)
        view_->setListState(list);
}

// With no argument the file is ./config.ini in the working directory. A missing path, a directory
// or a failed load all end in a redraw of the reset set. The title is cleared before loading, so
// only a successful load names a file. Whatever happens, the flow leaves list state with its pages
// shown.
void MainFlow::start(const QString& file)
{
    current_.Reset();
    const QString path = file.isEmpty() ? QStringLiteral("./config.ini") : file;
    const QFileInfo fi(path);
    setFileName(QString());
    // A file that cannot be read leaves the reset set: after the error window the defaults are
    // drawn, as without a file.
    if (!(fi.exists() && !fi.isDir() && loadFile(path)))
        redraw();
    setListStateInternal(false);
    if (view_)
        view_->setPagesVisible(true);
}

// On failure the error window is shown and neither the title nor the screen is touched. On success
// the title becomes the absolute path in native separators.
bool MainFlow::loadFile(const QString& path)
{
    FileError error;
    if (!LoadFile(fsPath(path), current_, &error)) {
        dialogs_.errorGeneral(qs(error.title), qs(error.text), true, false);
        return false;
    }
    setFileName(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    redraw();
    return true;
}

// In list mode nothing is loaded here: the list is filled from naming_.listPath, and the choice
// arrives later through openListEntry, cancelList or chooseFileManually.
void MainFlow::open()
{
    if (naming_.listMode) {
        list_->fill(naming_.listPath);
        setListStateInternal(true);
        return;
    }
    openWithDialog();
}

// A cancelled dialog returns an empty name and changes nothing.
void MainFlow::openWithDialog()
{
    FileDialogRequest req;
    req.filter = kOpenFilter;
    req.defaultSuffix = QStringLiteral("ini");
    const QString name = dialogs_.openFileName(req);
    if (!name.isEmpty())
        loadFile(name);
}

// Dialog answers map as follows: kResultContinue gives SetDefault, kResultCorrect gives Correct,
// and anything else, including closing the window, gives Closed. After a default is set, only the
// changed page is redrawn: the network page for Tab_LAN and the protocol page for every other
// page. Focus moves to the field the outcome names, if any.
bool MainFlow::checkAll()
{
    const DialogueOutcome outcome = run_validation_dialogue(
        current_,
        [this](const CheckFailure& f) {
            const int r = dialogs_.errorValidation(qs(f.title), qs(f.text), f.default_offered);
            if (r == kResultContinue)
                return ErrorAnswer::SetDefault;
            if (r == kResultCorrect)
                return ErrorAnswer::Correct;
            return ErrorAnswer::Closed;
        },
        [this](Page page) {
            if (page == Page::Tab_LAN)
                RedrawNetworkPage(current_, fields_.network);
            else
                RedrawProtocolPage(current_, fields_.protocol);
            if (view_)
                view_->pushFields();
        });
    if (outcome.focus && view_)
        view_->focusField(*outcome.focus);
    return outcome.passed;
}

// The lines are built from the validated set before the dialog, so what is written is what passed
// checkAll. In list mode the first save starts in the list folder, and saveInitialFolder_ keeps
// that value afterwards. A name with no suffix gets .ini, so "cfg" becomes "cfg.ini" while "a.txt"
// is kept as it is. A cancelled dialog returns false.
bool MainFlow::save()
{
    unload();
    if (!checkAll())
        return false;
    const std::vector<std::string> lines = WriteLines(current_);
    FileDialogRequest req;
    req.filter = kSaveFilter;
    req.defaultSuffix = QStringLiteral("ini");
    req.confirmOverwrite = true;
    if (naming_.listMode && saveInitialFolder_.isEmpty())
        saveInitialFolder_ = naming_.listPath;
    req.initialFolder = saveInitialFolder_;
    req.proposedName = proposedFileName(naming_, qs(current_.Identifier()));
    QString name = dialogs_.saveFileName(req);
    if (name.isEmpty())
        return false;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".ini");
    FileError error;
    if (!SaveLines(fsPath(name), lines, &error)) {
        dialogs_.errorGeneral(qs(error.title), qs(error.text), true, false);
        return false;
    }
    dialogs_.confirm(QStringLiteral("Операция выполнена"), QStringLiteral("Конфигурация сохранена"),
                     false);
    return true;
}

// Addresses and ports are copied for every slot from kSlotDevice to kSlotServer3 inclusive; key
// parts 1 to 4 go to indices 0 to 3.
PrintSheet MainFlow::sheetOfCurrent() const
{
    PrintSheet s;
    s.identifier = qs(current_.Identifier());
    for (int slot = kSlotDevice; slot <= kSlotServer3; ++slot) {
        s.address[slot] = qs(current_.Address(slot));
        s.port[slot] = current_.Port(slot);
    }
    for (int part = 1; part <= 4; ++part)
        s.keyPart[part - 1] = qs(current_.KeyPart(part));
    s.duty1 = current_.DutyCommand.Value1();
    s.duty2 = current_.DutyCommand.Value2();
    s.answerWait = current_.AnswerCommand.Value1();
    s.noAnswer = current_.AnswerCommand.Value2();
    s.date = date_ ? date_() : QString();
    return s;
}

namespace {

// The identifier stored grouped 4-4-4 before printing; the job title carries it.
QString prepareIdentifier(T_DEVICE_CommandMX3& set)
{
    // An empty identifier is printed as twelve zeros. The grouped form is written back into the
    // set itself, so printing changes current_.
    std::string ident = set.Identifier();
    if (ident.empty())
        ident = "000000000000";
    const std::string grouped = identifier_grouped(ident);
    set.IdentCommands[0].SetText(1, grouped);
    return QStringLiteral("Конвертор KL40(") + qs(grouped) + ')';
}

}  // namespace

// unload comes first so the printed sheet matches the screen, not the last redraw.
QString MainFlow::preparePrint()
{
    unload();
    return prepareIdentifier(current_);
}

void MainFlow::drawCurrent(PrintCanvas& canvas) { drawSheet(canvas, sheetOfCurrent()); }

// Draws straight onto the given canvas with no print dialog, after the same preparation as print.
QString MainFlow::printTo(PrintCanvas& canvas)
{
    const QString title = preparePrint();
    drawCurrent(canvas);
    return title;
}

// The sheet is built after preparePrint so it carries the grouped identifier. The lambda holds it
// by reference, which is valid only while dialogs_.print runs.
bool MainFlow::print()
{
    const QString title = preparePrint();
    const PrintSheet sheet = sheetOfCurrent();
    return dialogs_.print(title, [&sheet](PrintCanvas& c) { drawSheet(c, sheet); });
}

// Any answer but kResultContinue cancels. The pages are hidden while the set is reset and redrawn,
// and the title is cleared because the screen no longer matches a file.
void MainFlow::resetToDefaults()
{
    const int r = dialogs_.confirm(
        QStringLiteral("Вы хотите \"сбросить\" настройки в значение \"по-умолчанию\"?"),
        QStringLiteral("(все введённые значения параметров будут потеряны)"), true);
    if (r != kResultContinue)
        return;
    if (view_)
        view_->setPagesVisible(false);
    current_.Reset();
    redraw();
    setFileName(QString());
    if (view_)
        view_->setPagesVisible(true);
}

// The dialog edits copies, so a cancelled dialog leaves both settings untouched. Both are saved
// before a single flush.
void MainFlow::editSettings()
{
    LibrarySettings library = library_;
    NamingSettings naming = naming_;
    if (!dialogs_.editSettings(library, naming))
        return;
    library_ = library;
    naming_ = naming;
    saveLibrarySettings(store_, library_);
    saveNamingSettings(store_, naming_);
    store_.flush();
}

// Linking needs a set that passed validation. Without link_ the call stops after validation.
void MainFlow::link()
{
    unload();
    if (!checkAll())
        return;
    if (!link_)
        return;
    link_->prepareLink(library_, current_);
    link_->exec();
    switch (link_->linkResult()) {
    // Result 1 means the device key changed. The fetched parameters replace current_ only after
    // the user confirms, and declining keeps the edited set.
    case 1:
        if (dialogs_.confirm(QStringLiteral("Ключ шифрации был изменён"),
                             QStringLiteral("Подтвердите сохранение нового ключа"),
                             true) != kResultContinue)
            return;
        link_->fetchParameters(current_);
        redraw();
        break;
    // Result 2 fetches the parameters without asking; any other result leaves current_ as it was.
    case 2:
        link_->fetchParameters(current_);
        redraw();
        break;
    default:
        break;
    }
}

// The fields are pulled first so values typed on other fields survive the push. Only fields_
// changes here; current_ takes the new identifier at the next unload.
void MainFlow::generateIdentifier()
{
    if (view_)
        view_->pullFields();
    GenerateIdentField(fields_.protocol, program_random());
    if (view_)
        view_->pushFields();
}

// Same pull, change and push as generateIdentifier, applied to the key fields of the protocol
// page.
void MainFlow::generateKey()
{
    if (view_)
        view_->pullFields();
    GenerateKeyFields(fields_.protocol);
    if (view_)
        view_->pushFields();
}

void MainFlow::clearKey()
{
    if (view_)
        view_->pullFields();
    ClearKeyFields(fields_.protocol);
    if (view_)
        view_->pushFields();
}

// An out-of-range row returns false. A failed load also returns false and keeps the list shown, so
// the user can pick again.
bool MainFlow::openListEntry(int row)
{
    if (row < 0 || row >= list_->rowCount())
        return false;
    if (!loadFile(list_->fullPath(row)))
        return false;
    setListStateInternal(false);
    return true;
}

void MainFlow::cancelList() { setListStateInternal(false); }

// List state is left before the dialog, so cancelling it returns to the pages, not the list.
void MainFlow::chooseFileManually()
{
    setListStateInternal(false);
    openWithDialog();
}

}  // namespace kl40
