/*
 * Holds the default behaviour of the controller and host interfaces, and the process-wide tables
 * through which pages, exports and the command centre announce themselves. The base controller
 * works on the study's whole JSON text: a snapshot first commits pending edits, and going back or
 * checking for a change compares that text with the current one. Undo and redo pass through one
 * question when the step had sent messages. Libraries are opened by module name from the program's
 * own folder, and the functions looked up in them are handed back as raw pointers. The tables are
 * plain statics without a lock, so registration and lookup must not run at the same time on
 * different threads.
 */
#include "hzn/ui/host.h"

#include "core/files.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "hzn/store.h"
#include "hzn/ui/prompt.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>

#include <dlfcn.h>

namespace hzn::ui::host {

// ---------------------------------------------------------------- controller

Controller::Controller(QObject* parent) : QObject(parent) {}
Controller::~Controller() = default;

void Controller::flush() {
    if (flushing_) return;   // called again while a commit runs: nothing more to do
    flushing_ = true;
    // Clears the flag on every way out, also when a hook throws; otherwise each later flush would
    // return at once and pending edits would stay uncommitted.
    struct Reset { bool& f; ~Reset() { f = false; } } reset{flushing_};
    std::erase_if(hooks_, [](const Hook& h) { return !h.owner; });
    // The loop runs over this copy, so a hook added meanwhile first runs at the next flush. The
    // owner is tested again before each call because an earlier hook may have deleted it.
    auto hooks = hooks_;     // a hook may add or remove hooks
    for (auto& h : hooks)
        if (h.owner && h.fn) h.fn();
}

// The QPointer turns null when the owner is destroyed, which is how flush() knows to drop the
// hook. A hook given a null owner is dropped without ever running.
void Controller::add_flush_hook(QObject* owner, std::function<void()> hook) {
    hooks_.push_back({QPointer<QObject>(owner), std::move(hook)});
}

std::string Controller::snapshot() {
    flush();
    // Read after the flush, since a hook may put another study in place. With no study open the
    // text is empty.
    auto s = study();
    return s ? store::study_json(*s) : std::string();
}

Controller::Snapshot Controller::snapshot_of(const Records& records) {
    (void)records;
    // State 0 marks a snapshot that rests on its text alone; the records are ignored because the
    // text covers the whole study.
    return Snapshot{snapshot(), 0};
}

bool Controller::revert_edit(const Snapshot& snapshot, const Records& records) {
    (void)records;
    auto s = study();
    // The comparison comes first so that an edit that changed nothing does not replace the study
    // object and make the pages reload.
    if (!s || store::study_json(*s) == snapshot.text) return false;
    revert(snapshot.text);
    return true;
}

// Does not flush, so an edit still pending in a cell does not count as a change. Each call writes
// out the whole study's text.
bool Controller::at(const Snapshot& snapshot) {
    auto s = study();
    return s && store::study_json(*s) == snapshot.text;
}

// ---------------------------------------------------------------- undo and redo

namespace {
// The lines a question lists at most; the rest are counted.
constexpr qsizetype SENT_LINES = 12;

// With ref "REC-001" and what "the extension decision" the line is "REC-001: the extension
// decision"; without a ref it starts the sentence itself, "The extension decision".
QString sent_line(const Controller::Sent& m) {
    if (!m.ref.isEmpty()) return m.ref + QStringLiteral(": ") + m.what;
    QString what = m.what;
    if (!what.isEmpty()) what[0] = what[0].toUpper();
    return what;
}
}  // namespace

QString sent_question(const Controller::SentList& sent, bool redo) {
    QString text;
    if (sent.size() == 1) {
        text = sent_line(sent.front()) + QStringLiteral(" was already sent to Power Automate; ") +
               (redo ? QStringLiteral("redoing it here sends nothing.")
                     : QStringLiteral("undoing it here does not tell the flows."));
    } else {
        QStringList lines{QStringLiteral("These were already sent to Power Automate:")};
        const qsizetype n = qsizetype(sent.size());
        for (qsizetype i = 0; i < std::min(n, SENT_LINES); ++i) lines << sent_line(sent[size_t(i)]);
        // With 15 messages, 12 are listed and this line reads "… and 3 more"; with exactly 12 it
        // is left out.
        if (n > SENT_LINES) lines << QStringLiteral("… and ") + num::fmt_int(n - SENT_LINES) + QStringLiteral(" more");
        lines << (redo ? QStringLiteral("Redoing them here sends nothing.")
                       : QStringLiteral("Undoing them here does not tell the flows."));
        text = lines.join(QLatin1Char('\n'));
    }
    return text + (redo ? QStringLiteral("\n\nRedo anyway?") : QStringLiteral("\n\nUndo anyway?"));
}

bool undo_redo(Controller& ctl, QWidget* parent, bool redo) {
    // Must be read before the step is taken: afterwards the controller's next step is a different
    // one.
    const Controller::SentList sent = ctl.sent_by_next(redo);
    if (!sent.empty() &&
        !prompt::confirm(parent, redo ? QStringLiteral("Redo") : QStringLiteral("Undo"), sent_question(sent, redo)))
        return false;
    if (redo) ctl.redo();
    else ctl.undo();
    return true;
}

// ---------------------------------------------------------------- pages

Page::~Page() = default;

namespace {
std::vector<PageInfo>& page_registry() {
    // Built at the first call, so a registration made while another file's statics are being
    // initialised still finds the table ready.
    static std::vector<PageInfo> infos;
    return infos;
}
CommandsFactory& commands_slot() {
    static CommandsFactory f;
    return f;
}
}  // namespace

// A key registered again replaces title and factory in place and keeps its position; a new key
// goes to the end.
void register_page(const QString& key, const QString& title, PageFactory make) {
    auto& infos = page_registry();
    for (auto& s : infos)
        if (s.key == key) { s.title = title; s.make = std::move(make); return; }
    infos.push_back({key, title, std::move(make)});
}

const std::vector<PageInfo>& registered_pages() { return page_registry(); }

const std::vector<std::pair<QString, QString>>& page_keys() {
    static const std::vector<std::pair<QString, QString>> keys = {
        {"overview", "Overview"},
        {"basis", "Study basis"},
        {"team", "Team & sessions"},
        {"docs", "Drawings & documents"},
        {"nodes", "Nodes"},
        {"worksheet", "Worksheet"},
        {"markup", "P&ID markup"},
        {"lopa", "LOPA worksheet"},
        {"recs", "Action tracking"},
        {"safeguards", "Safeguard register"},
        {"registers", "Assumptions & parking lot"},
        {"profile", "Risk profile"},
        {"matrix", "Risk matrix"},
        {"qa", "QA & gaps"},
        {"history", "History & revisions"},
        {"dashboard", "Site dashboard"},
        {"columns", "Worksheet columns"},
        {"lists", "Pick-lists"},
    };
    return keys;
}

// A registered title wins over the built-in one, an empty registered title falls through to it,
// and an unknown key is shown as it is.
QString page_title(const QString& key) {
    for (const auto& s : page_registry())
        if (s.key == key && !s.title.isEmpty()) return s.title;
    for (const auto& [k, t] : page_keys())
        if (k == key) return t;
    return key;
}

// ---------------------------------------------------------------- exports

namespace {
std::vector<std::pair<QString, Exporter>>& export_registry() {
    static std::vector<std::pair<QString, Exporter>> table;
    return table;
}
}  // namespace

void register_export(const QString& kind, Exporter exporter) {
    auto& t = export_registry();
    for (auto& [k, e] : t)
        if (k == kind) { e = std::move(exporter); return; }
    t.emplace_back(kind, std::move(exporter));
}

// The pointer leads into the table's vector: registering a new kind may move the entries, so use
// it at once and don't keep it.
const Exporter* find_export(const QString& kind) {
    for (const auto& [k, e] : export_registry())
        if (k == kind) return &e;
    return nullptr;
}

QStringList export_kinds() {
    QStringList out;
    for (const auto& [k, e] : export_registry()) out << k;
    return out;
}

// ---------------------------------------------------------------- libraries loaded when first needed

namespace {
// A module name as the build gives it: lower-case letters, digits and
// underscores, nothing that could lead out of the directory.
bool module_name(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9_]*$"));
    return re.match(name).hasMatch();
}

QString load_failure(const QString& what) {
    return QStringLiteral("Zirv could not load one of its libraries: ") + what;
}

// Loads the library (flags add RTLD_NOLOAD for one that is only looked up);
// nullptr and the loader's message when it does not load.
void* open_library(const QString& name, int extra, QString* error) {
    // A refused name or an unknown folder ends here, before the loader is called.
    if (!module_name(name)) {
        *error = QStringLiteral("\"") + name + QStringLiteral("\" is not the name of a library of Zirv");
        return nullptr;
    }
    const QString file = library_file(name);
    if (file.isEmpty()) {
        *error = QStringLiteral("the folder of Zirv's libraries is not known");
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(file);
    // Clears any message left by an earlier loader call, so that the one read below belongs to
    // this dlopen.
    dlerror();
    // RTLD_NOW makes a library with an unresolved function fail here with a message, not later in
    // the middle of a call.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_GLOBAL | extra);
    if (!handle) {
        const char* why = dlerror();
        *error = why ? QString::fromLocal8Bit(why) : file + QStringLiteral(" could not be opened");
    }
    return handle;
}

void* entry_of(void* handle, const QString& name, const char* entry, QString* error) {
    dlerror();
    void* fn = dlsym(handle, entry);
    // A null address counts as missing, and the message is built from file and entry name instead
    // of the loader's text.
    if (!fn) *error = library_file(name) + QStringLiteral(" has no ") + QString::fromLatin1(entry);
    return fn;
}
}  // namespace

QString library_directory() { return files::library_folder(); }

// For "ui_markup" in a folder /opt/app/lib this gives /opt/app/lib/libzirv_ui_markup.so. A refused
// name or unknown folder gives an empty string.
QString library_file(const QString& name) {
    const QString dir = library_directory();
    if (dir.isEmpty() || !module_name(name)) return QString();
    return dir + QStringLiteral("/libzirv_") + name + QStringLiteral(".so");
}

// The handle is never closed, so the library stays loaded and the returned function remains valid.
void* library_entry(const QString& name, const char* entry) {
    QString error;
    if (void* handle = open_library(name, 0, &error))
        if (void* fn = entry_of(handle, name, entry, &error)) return fn;
    // Reached from both failures; the error text is that of the step that failed.
    throw Error(load_failure(error));
}

void* loaded_library_entry(const QString& name, const char* entry) {
    QString error;
    // With RTLD_NOLOAD dlopen gives null for a library not yet in the process. That is an ordinary
    // answer here, so the error text is dropped and nothing is thrown.
    if (void* handle = open_library(name, RTLD_NOLOAD, &error)) return entry_of(handle, name, entry, &error);
    return nullptr;
}

// ---------------------------------------------------------------- command centre

CommandCentre::~CommandCentre() = default;

void set_commands_factory(CommandsFactory factory) { commands_slot() = std::move(factory); }
const CommandsFactory& commands_factory() { return commands_slot(); }

// ---------------------------------------------------------------- host

Host::~Host() = default;

// Goes through pages(), which in a host that builds pages on demand builds every one; such a host
// should override this to build only the page asked for.
QWidget* Host::page(const QString& key) const {
    const auto& p = pages();
    auto it = p.find(key);
    return it == p.end() ? nullptr : it->second.second;
}

// This and the calls below do nothing while no command centre exists, so they may be made before
// the commands are built; ribbon_pinned() then answers false.
void Host::update_actions() { if (commands) commands->update_actions(); }
void Host::show_ribbon() { if (commands) commands->show_ribbon(); }
void Host::set_ribbon_pinned(bool flag) { if (commands) commands->set_ribbon_pinned(flag); }
bool Host::ribbon_pinned() const { return commands && commands->ribbon_pinned(); }
void Host::_collapse_if_temporary() { if (commands) commands->collapse_if_temporary(); }
void Host::collapse_if_temporary() { _collapse_if_temporary(); }

// Defining these destructors here places the classes' type information in this library, which the
// dynamic_cast to a page from a separately loaded library relies on.
MarkupCanvas::~MarkupCanvas() = default;
MarkupPage::~MarkupPage() = default;

}  // namespace hzn::ui::host
